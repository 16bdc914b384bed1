/*
 * Takes the small preview embedded in a JPEG's EXIF data, so that a picture can be shown from the
 * head of its file alone. The preview is decoded, rejected if too small, scaled down if too large,
 * and finally turned upright. Each failure gives nullopt.
 */
#include "device/imobiledevice/afc_thumbnail.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <QTransform>

#include <algorithm>

#include <memory>

namespace {

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// The thumbnail is stored as the sensor saw it; the main image's orientation tag says how to show it.
QImage oriented(const QImage& image, int orientation) {
    const auto rotated = [](const QImage& source, qreal degrees) {
        return source.transformed(QTransform().rotate(degrees));
    };
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return rotated(image, 180);
    case 4:
        return image.mirrored(false, true);
    // Positive degrees turn clockwise, so mirroring first and then turning by 270 swaps rows and
    // columns.
    case 5:
        return rotated(image.mirrored(true, false), 270);
    case 6:
        return rotated(image, 90);
    case 7:
        return rotated(image.mirrored(true, false), 90);
    case 8:
        return rotated(image, 270);
    default:
        return image;
    }
}

// Reads IFD 0, which describes the main image. A missing or oddly typed tag counts as 1, meaning
// upright.
int orientationOf(ExifData* exif) {
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1)
        return 1;
    return exif_get_short(entry->data, exif_data_get_byte_order(exif));
}

} // namespace

std::optional<QImage> exifThumbnail(const QByteArray& head, int maxPixelSize) {
    if (head.size() < 4 || static_cast<unsigned char>(head[0]) != 0xFF ||
        static_cast<unsigned char>(head[1]) != 0xD8)
        return std::nullopt;
    const std::unique_ptr<ExifData, ExifDataDeleter> exif(exif_data_new_from_data(
        reinterpret_cast<const unsigned char*>(head.constData()), static_cast<unsigned int>(head.size())));
    if (!exif || !exif->data || exif->size == 0)
        return std::nullopt;
    QImage image;
    if (!image.loadFromData(exif->data, static_cast<int>(exif->size)) ||
        std::max(image.width(), image.height()) < maxPixelSize)
        return std::nullopt;
    // Scaling comes first, so fewer pixels are turned; the limit is square, so turning cannot
    // exceed it. For a limit of 120, 160x120 becomes 120x90, and orientation 6 makes it 90x120.
    if (std::max(image.width(), image.height()) > maxPixelSize)
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return oriented(image, orientationOf(exif.get()));
}
