/*
 * Turns image bytes into a thumbnail of limited size, and a thumbnail into JPEG or PNG bytes. The
 * leading bytes choose the decoder, libheif for HEIF and QImageReader for the rest, and both end
 * in the same scaling step, so the size limit holds whichever ran. A still image that fails gives
 * nullopt with no reason attached. A video key frame takes another path: a pool thread decodes and
 * encodes it, and the completion gets the bytes or the error.
 */
#include "device/thumbnail_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QThreadPool>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

QImage scaledToFit(const QImage& image, int maxPixelSize) {
    // A limit of zero or less means no limit. With 512, a 4032x3024 picture becomes 512x384 and a
    // 300x200 one is returned as it is.
    if (image.isNull() || maxPixelSize <= 0 || std::max(image.width(), image.height()) <= maxPixelSize) {
        return image;
    }
    return image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::optional<QImage> decodeWithQt(const QByteArray& data, int maxPixelSize) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // An invalid size means the format cannot tell it before decoding: the image is then read
    // whole and scaled at the end.
    const QSize size = reader.size();
    // Decoders that can (JPEG) skip most of the work when told the final size; a rotation by the EXIF
    // orientation only swaps the sides, so scaling by the longer side stays right.
    if (size.isValid() && maxPixelSize > 0 && std::max(size.width(), size.height()) > maxPixelSize) {
        reader.setScaledSize(size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio));
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return std::nullopt;
    }
    return scaledToFit(image, maxPixelSize);
}

// libheif hands out C objects, each with its own release call; these deleters let every early
// return free them.
struct HeifContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;

// The embedded thumbnail when it is at least as large as asked for: decoding it takes a few
// milliseconds, the full 12-megapixel picture about a second.
HeifHandle handleToDecode(HeifHandle primary, int maxPixelSize) {
    heif_item_id thumbnailId = 0;
    // Only one ID is requested, so the first thumbnail alone is considered.
    if (maxPixelSize <= 0 ||
        heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), &thumbnailId, 1) < 1) {
        return primary;
    }
    heif_image_handle* thumbnail = nullptr;
    if (heif_image_handle_get_thumbnail(primary.get(), thumbnailId, &thumbnail).code != heif_error_Ok) {
        return primary;
    }
    HeifHandle candidate(thumbnail);
    const int longerSide =
        std::max(heif_image_handle_get_width(candidate.get()), heif_image_handle_get_height(candidate.get()));
    // A 320x240 thumbnail serves a limit of 256 but not 512. The handle not returned is released
    // here.
    return longerSide >= maxPixelSize ? std::move(candidate) : std::move(primary);
}

std::optional<QImage> decodeWithHeif(const QByteArray& data, int maxPixelSize) {
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    // The context reads straight from `data`, which must stay alive and unchanged until decoding
    // ends.
    if (!context || heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                               static_cast<size_t>(data.size()), nullptr)
                            .code != heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok) {
        return std::nullopt;
    }
    const HeifHandle handle = handleToDecode(HeifHandle(primary), maxPixelSize);
    heif_image* decoded = nullptr;
    // With null options libheif applies the file's own rotation and mirroring. This layout has
    // three bytes per pixel and no alpha.
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok) {
        return std::nullopt;
    }
    const std::unique_ptr<heif_image, HeifImageDeleter> image(decoded);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    QImage copy(width, height, QImage::Format_RGB888);
    if (copy.isNull()) {
        return std::nullopt;
    }
    // Rows are copied singly because the strides may differ: QImage pads rows to four bytes, so
    // 101 pixels take 303 bytes in a 304-byte row.
    for (int row = 0; row < height; ++row) {
        std::memcpy(copy.scanLine(row), plane + static_cast<qsizetype>(row) * stride,
                    static_cast<size_t>(width) * 3);
    }
    return scaledToFit(copy, maxPixelSize);
}

} // namespace

bool isHeifData(const QByteArray& data) {
    const heif_filetype_result type =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(data.constData()),
                            static_cast<int>(std::min<qsizetype>(data.size(), 64)));
    // An unsupported HEIF variant still counts, so it goes to libheif and never to Qt.
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

std::optional<QImage> decodeThumbnailImage(const QByteArray& data, int maxPixelSize) {
    if (data.isEmpty()) {
        return std::nullopt;
    }
    if (isHeifData(data)) {
        return decodeWithHeif(data, maxPixelSize);
    }
    return decodeWithQt(data, maxPixelSize);
}

QByteArray encodeThumbnailImage(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The pixel format decides, not the pixels: an opaque picture in an alpha format still becomes
    // PNG.
    if (image.hasAlphaChannel()) {
        image.save(&buffer, "PNG");
    } else {
        image.save(&buffer, "JPEG", 85);
    }
    return bytes;
}

void decodePosterElsewhere(EncodedKeyFrame keyFrame, int maxPixelSize, ThumbnailCompletion completion) {
    // The completion runs on the pool thread, after this function may have returned, so the job
    // owns everything it needs.
    QThreadPool::globalInstance()->start(
        [keyFrame = std::move(keyFrame), maxPixelSize, completion = std::move(completion)] {
            auto poster = decodeKeyFrame(keyFrame, maxPixelSize);
            if (const Error* error = std::get_if<Error>(&poster)) {
                completion(std::nullopt, *error);
            } else {
                completion(encodeThumbnailImage(std::get<QImage>(poster)), std::nullopt);
            }
        });
}
