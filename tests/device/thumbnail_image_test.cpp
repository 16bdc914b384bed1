/*
 * Checks the two directions of thumbnail handling: bytes decoded into an image that fits a given
 * size, and an image encoded back into bytes. Inputs are made in memory by filling an image with
 * one colour and encoding it, except for HEIC, which is written to a temporary folder and read
 * back. Sizes are compared exactly, and data that is no picture must give an empty optional.
 */
#include "device/thumbnail_image.h"

#include "tests/support/image_files.h"
#include "tests/support/test_files.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A failed write is reported without stopping the test, so the caller still gets whatever bytes
// reached the buffer.
QByteArray encoded(const QImage& image, const char* format,
                   QImageIOHandler::Transformations transformation = {}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QImage filled(QSize size, QImage::Format format, QColor color) {
    QImage image(size, format);
    image.fill(color);
    return image;
}

TEST(ThumbnailImage, ImagesAreOrientedAndScaledToFitButNeverEnlarged) {
    struct Case {
        const char* what;
        QByteArray data;
        int maxPixelSize;
        QSize expected;
    };
    const QImage landscape = filled(QSize(800, 400), QImage::Format_RGB32, Qt::darkGreen);
    // The longer side decides the scale: 800 to 160 is a factor of 0.2, so 400 becomes 80.
    // Rotation swaps the sides to 400x800 first, which gives 80x160. The limit of 1200 exceeds
    // 800, so that picture keeps its size.
    const Case cases[] = {
        {"JPEG scaled down", encoded(landscape, "JPEG"), 160, QSize(160, 80)},
        {"PNG scaled down", encoded(landscape, "PNG"), 200, QSize(200, 100)},
        {"small image kept", encoded(landscape, "JPEG"), 1200, QSize(800, 400)},
        {"EXIF rotation applied", encoded(landscape, "JPEG", QImageIOHandler::TransformationRotate90), 160,
         QSize(80, 160)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QImage> image = decodeThumbnailImage(c.data, c.maxPixelSize);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), c.expected);
    }
}

TEST(ThumbnailImage, DataThatIsNoImageGivesNothing) {
    EXPECT_FALSE(decodeThumbnailImage(QByteArray(), 160).has_value());
    EXPECT_FALSE(decodeThumbnailImage(QByteArray(4096, 'x'), 160).has_value());
    // A HEIF header over garbage must fail cleanly in libheif, not crash.
    QByteArray brokenHeif("\0\0\0\x18"
                          "ftypheic\0\0\0\0mif1heic",
                          24);
    // The length of 24 is passed explicitly because the header starts with a zero byte, where a
    // plain C string would end.
    brokenHeif.append(QByteArray(512, '\x7f'));
    // Being recognised as HEIF shows that the failure below comes from decoding and not from the
    // format check.
    EXPECT_TRUE(isHeifData(brokenHeif));
    EXPECT_FALSE(decodeThumbnailImage(brokenHeif, 1200).has_value());
}

class HeicThumbnail : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QByteArray heic() {
        const QString path = folder.filePath(QStringLiteral("IMG_0001.HEIC"));
        writeHeic(path, QSize(1024, 768), 320);
        return readFile(path);
    }
};

TEST_F(HeicThumbnail, SmallSizesComeFromTheEmbeddedThumbnailLargeOnesFromThePicture) {
    const QByteArray data = heic();
    ASSERT_TRUE(isHeifData(data));
    const std::optional<QImage> small = decodeThumbnailImage(data, 160);
    ASSERT_TRUE(small.has_value());
    // 1024 to 160 is a factor of 0.15625, which takes 768 to 120.
    EXPECT_EQ(small->size(), QSize(160, 120));
    const std::optional<QImage> large = decodeThumbnailImage(data, 1200);
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->size(), QSize(1024, 768));
    EXPECT_FALSE(isHeifData(encoded(*large, "JPEG")));
}

TEST(ThumbnailImage, TransparencyIsKeptAsPngOtherwiseJpeg) {
    const QByteArray opaque = encodeThumbnailImage(filled(QSize(10, 10), QImage::Format_RGB32, Qt::red));
    const QByteArray clear =
        encodeThumbnailImage(filled(QSize(10, 10), QImage::Format_ARGB32, Qt::transparent));
    EXPECT_TRUE(opaque.startsWith("\xff\xd8"));
    // These are the opening bytes of the PNG format, as FF D8 are those of JPEG.
    EXPECT_TRUE(clear.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(clear).pixelColor(0, 0).alpha(), 0);
}

} // namespace
