#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

/// The thumbnail a JPEG carries in its EXIF block, decoded, scaled down to `maxPixelSize` and turned as
/// the photo's orientation says; absent when `head` (the file's first bytes) holds none or it is smaller
/// than `maxPixelSize` on its longer side.
std::optional<QImage> exifThumbnail(const QByteArray& head, int maxPixelSize);
