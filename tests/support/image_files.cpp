/*
 * Draws a colour gradient and stores it as JPEG through Qt or as HEIC through libheif. Both
 * writers are void because ASSERT macros return from the function they stand in; a failure ends
 * the writer, not the test that called it.
 */
#include "tests/support/image_files.h"

#include "tests/support/test_files.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace {

struct HeifEncoderDeleter {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct HeifContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

QImage gradient(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Red grows with x and green with y, so a flipped or turned picture can be told apart.
            // With a width of 4, red takes 0, 63, 127 and 191.
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), 128));
        }
    }
    return image;
}

} // namespace

void writeJpeg(const QString& path, QSize size) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(gradient(size).save(&buffer, "JPEG", 90));
    writeFile(path, bytes);
}

void writeHeic(const QString& path, QSize size, int thumbnailSide) {
    // RGB888 has the three bytes per pixel of libheif's interleaved RGB, so rows can be copied as
    // they are.
    const QImage source = gradient(size).convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code,
              heif_error_Ok);
    // Owned at once, so that a failed assertion further down still releases it.
    const std::unique_ptr<heif_encoder, HeifEncoderDeleter> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), 50);
    heif_image* rawImage = nullptr;
    ASSERT_EQ(heif_image_create(size.width(), size.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                &rawImage)
                  .code,
              heif_error_Ok);
    const std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
    ASSERT_EQ(
        heif_image_add_plane(image.get(), heif_channel_interleaved, size.width(), size.height(), 8).code,
        heif_error_Ok);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int row = 0; row < size.height(); ++row) {
        // Copied row by row because both sides may pad their rows: QImage aligns to 4 bytes, so 5
        // pixels take 15 bytes in a row of 16.
        std::memcpy(plane + row * stride, source.constScanLine(row), static_cast<size_t>(size.width()) * 3);
    }
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &handle).code,
              heif_error_Ok);
    heif_image_handle* thumbnail = nullptr;
    // Needs the handle of the encoded main image, to which the thumbnail is attached.
    ASSERT_EQ(heif_context_encode_thumbnail(context.get(), image.get(), handle, encoder.get(), nullptr,
                                            thumbnailSide, &thumbnail)
                  .code,
              heif_error_Ok);
    // The context keeps the encoded images, so the handles can go before the file is written.
    heif_image_handle_release(thumbnail);
    heif_image_handle_release(handle);
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_EQ(heif_context_write_to_file(context.get(), QFile::encodeName(path).constData()).code,
              heif_error_Ok);
}
