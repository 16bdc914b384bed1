#pragma once

#include "device/camera_service.h"
#include "device/metadata/media_metadata.h"

#include <QImage>

#include <variant>

/// The most a poster frame reads of a video: the movie box and one key frame of a phone's video take a
/// fraction of it, and a list of videos must not read whole files.
inline constexpr qint64 posterFrameReadLimit = 8LL << 20;

/// The first key frame of a QuickTime or MP4 video, turned upright as the video's display matrix says and
/// scaled down to fit `maxPixelSize` on its longer side (never up). Reads the movie box and that one
/// frame through `read`, at most posterFrameReadLimit bytes in all. A failed read, a damaged file, a file
/// without a decodable video track, or a first frame past the limit give an Error (domain "libav") whose
/// description says which in Spanish. Never throws; safe on any thread.
std::variant<QImage, Error> videoPosterFrame(const QString& fileName, qint64 fileSize,
                                             const RangeReader& read, int maxPixelSize);
