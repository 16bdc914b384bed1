#include "tests/device/imobiledevice/standin_fixture.h"
#include "tests/support/movie_samples.h"

#include <QBuffer>

#include <libexif/exif-data.h>

#include <cstdlib>

namespace {

// The buffer writes straight into the byte array, so the encoded file is complete once save()
// returns. JPEG is lossy, which is why the tests compare colours with a margin.
QByteArray jpegOf(const QSize& size, Qt::GlobalColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

/// A JPEG of `size` in red whose EXIF block carries a blue 160×120 thumbnail, as a phone's camera writes.
QByteArray jpegWithExifThumbnail(const QSize& size) {
    const QByteArray thumbnail = jpegOf(QSize(160, 120), Qt::blue);
    ExifData* exif = exif_data_new();
    // The EXIF object takes ownership of this memory and releases it with free() when it is
    // unreferenced, so it has to come from malloc() and not from the QByteArray.
    exif->data = static_cast<unsigned char*>(std::malloc(thumbnail.size()));
    std::memcpy(exif->data, thumbnail.constData(), thumbnail.size());
    exif->size = static_cast<unsigned int>(thumbnail.size());
    unsigned char* block = nullptr;
    unsigned int blockSize = 0;
    // Serialises the EXIF data, thumbnail included, into a block that libexif allocates. The block
    // belongs to the caller and outlives the object released next; it is freed below once copied.
    exif_data_save_data(exif, &block, &blockSize);
    exif_data_unref(exif);
    const QByteArray main = jpegOf(size, Qt::red);
    QByteArray app1("\xFF\xE1", 2);
    // The segment length is big-endian and counts its own two bytes but not the marker. A block of
    // 1000 bytes gives 1002, written as 03 EA. Two bytes hold at most 65535, so the block may not
    // exceed 65533.
    app1.append(char((blockSize + 2) >> 8)).append(char((blockSize + 2) & 0xFF));
    app1.append(reinterpret_cast<const char*>(block), blockSize);
    std::free(block);
    // A JPEG starts with a two-byte start marker, and the EXIF segment goes right behind it, ahead
    // of the remaining segments.
    return main.left(2) + app1 + main.mid(2);
}

class AfcThumbnailTest : public StandInFixture {};

// The first photo is blue in its thumbnail and red in its original: blue at 160 proves that the
// embedded image was used, red at 1200 that the original was decoded. The second photo has no
// thumbnail, so even the small size must come from the original, scaled from 800×600 to 160×120.
TEST_F(AfcThumbnailTest, ListUsesTheEmbeddedThumbnailAndThePreviewDecodesTheOriginal) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")),
              jpegWithExifThumbnail(QSize(1600, 1200)));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), jpegOf(QSize(800, 600), Qt::green));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    struct Case {
        const char* name;
        int maxPixelSize;
        QRgb color;
        int longerSide;
    };
    for (const Case& c :
         {Case{"IMG_0001.JPG", 160, qRgb(0, 0, 255), 160}, Case{"IMG_0001.JPG", 1200, qRgb(255, 0, 0), 1200},
          Case{"IMG_0002.JPG", 160, qRgb(0, 255, 0), 160}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.maxPixelSize));
        const ThumbnailOutcome outcome = thumbnailNow(mediaFile(QLatin1String(c.name)), c.maxPixelSize);
        ASSERT_FALSE(outcome.error);
        ASSERT_TRUE(outcome.data);
        const QImage image = imageFrom(*outcome.data);
        EXPECT_EQ(std::max(image.width(), image.height()), c.longerSide);
        const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
        // The margin of 40 absorbs JPEG loss and scaling, yet stays far below the 255 that
        // separates the colours.
        EXPECT_NEAR(qRed(centre), qRed(c.color), 40);
        EXPECT_NEAR(qGreen(centre), qGreen(c.color), 40);
        EXPECT_NEAR(qBlue(centre), qBlue(c.color), 40);
    }
}

// The good movie is stored lying down and marked with a 90° rotation, so the poster must come out
// upright. The other file is 4096 equal bytes under a movie's name.
TEST_F(AfcThumbnailTest, AVideoShowsItsFirstFrameReadInRangesFromThePhone) {
    MovieRecipe upright;
    upright.rotation = 90;
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0003.MOV")), movieSample(upright));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0004.MOV")), QByteArray(4096, '\x5A'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());

    const ThumbnailOutcome poster = thumbnailNow(mediaFile(QStringLiteral("IMG_0003.MOV")), 160);
    ASSERT_FALSE(poster.error) << qPrintable(poster.error->description);
    ASSERT_TRUE(poster.data);
    const QImage image = imageFrom(*poster.data);
    // The limit of 160 applies to the longer side, which is the height after the rotation. Of the
    // 90 columns, 60 lies in the right half and 30 in the left, where the two colours are probed.
    EXPECT_EQ(image.size(), QSize(90, 160));
    EXPECT_GT(qRed(image.pixel(60, 120)), 200) << "the top of the stored frame shows on the right";
    EXPECT_GT(qBlue(image.pixel(30, 40)), 200);

    // A file that can't be decoded gives an error naming it and no image, rather than a blank
    // picture.
    const ThumbnailOutcome damaged = thumbnailNow(mediaFile(QStringLiteral("IMG_0004.MOV")), 160);
    EXPECT_FALSE(damaged.data);
    ASSERT_TRUE(damaged.error);
    EXPECT_TRUE(damaged.error->description.contains(QStringLiteral("IMG_0004.MOV")));
}

} // namespace
