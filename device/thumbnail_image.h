#pragma once

#include "device/camera_service.h"
#include "device/metadata/video_poster.h"

#include <QByteArray>
#include <QImage>

#include <optional>

/// The largest original read whole into memory to make a thumbnail of it; a larger one shows the phone's own
/// preview, or none.
inline constexpr qint64 largestDecodedOriginal = 200LL * 1024 * 1024;

/// Decodes an image a phone sent (JPEG, PNG and whatever else Qt reads, or HEIC/HEIF through libheif),
/// oriented as the file says and scaled down to fit `maxPixelSize` on its longer side (never up).
/// Absent when the data is not an image either can read. Safe on any thread.
std::optional<QImage> decodeThumbnailImage(const QByteArray& data, int maxPixelSize);

/// `image` encoded for the importer: PNG when it has transparency, JPEG otherwise.
QByteArray encodeThumbnailImage(const QImage& image);

/// Whether `data` starts like a HEIF file (HEIC photos of an iPhone).
bool isHeifData(const QByteArray& data);

/// Decodes a video's key frame on Qt's thread pool and hands `completion` the thumbnail or the reason:
/// a 4K key frame takes about half a second, which must not hold up the phone's queue.
void decodePosterElsewhere(EncodedKeyFrame keyFrame, int maxPixelSize, ThumbnailCompletion completion);
