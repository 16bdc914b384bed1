#pragma once

#include "device/metadata/media_metadata.h"
#include "files/error.h"

#include <QImage>

#include <memory>
#include <variant>

/// The most a poster frame reads of a video: the movie box and one key frame of a phone's video take a
/// fraction of it, and a list of videos must not read whole files.
inline constexpr qint64 posterFrameReadLimit = 8LL << 20;

struct AVCodecParameters;
struct AVPacket;

/// The first key frame of a video's track as the file stores it, and how it is to be shown: what
/// readFirstKeyFrame takes from the phone, for decodeKeyFrame to turn into a picture on any thread.
struct EncodedKeyFrame {
    QString fileName;
    std::shared_ptr<AVCodecParameters> parameters;
    std::shared_ptr<AVPacket> packet;
    int rotation = 0; ///< clockwise degrees, a multiple of 90, that make the picture upright
};

/// Reads the movie box and the first key frame of a QuickTime or MP4 video through `read`, at most
/// posterFrameReadLimit bytes in all. A failed read, a damaged file, a file without a video track, or a
/// first frame past the limit give an Error (domain "libav") whose description says which in Spanish.
std::variant<EncodedKeyFrame, Error> readFirstKeyFrame(const QString& fileName, qint64 fileSize,
                                                       const RangeReader& read);

/// The key frame decoded, turned upright and scaled down to fit `maxPixelSize` on its longer side (never
/// up); an Error (domain "libav") when it does not decode. Reads nothing; safe on any thread.
std::variant<QImage, Error> decodeKeyFrame(const EncodedKeyFrame& keyFrame, int maxPixelSize);

/// Both of the above: the poster frame of a video, on the thread that may read it. Never throws.
std::variant<QImage, Error> videoPosterFrame(const QString& fileName, qint64 fileSize,
                                             const RangeReader& read, int maxPixelSize);
