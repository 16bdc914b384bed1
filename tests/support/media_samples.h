#pragma once

// Small photos and videos made on the spot, with the header fields a phone writes, for the tests of
// whatever reads capture dates.

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

/// A plain picture of `size` in `format` ("PNG", "JPEG"), as Qt writes it.
QByteArray encodedImage(const QSize& size, const char* format);

struct ExifFields {
    std::optional<QString> dateTimeOriginal;   ///< "yyyy:MM:dd HH:mm:ss"
    std::optional<QString> offsetTimeOriginal; ///< "+01:00"
    std::optional<QString> subSecTimeOriginal = {}; ///< "12": 0.12 s
};

/// The EXIF block as a JPEG carries it in APP1, starting with "Exif\0\0".
QByteArray exifBlock(const ExifFields& fields);

/// A small real JPEG; with `exif`, its EXIF block comes first after the start marker.
QByteArray jpegSample(const std::optional<ExifFields>& exif);

/// A small real HEIC encoded by libheif with `exif` attached to its primary image; empty when this
/// libheif has no HEVC encoder.
QByteArray heicSample(const ExifFields& exif);

struct MovieFields {
    quint32 creationSecsSince1904 = 0; ///< the movie header's creation time (0: unknown)
    quint32 timescale = 600;
    quint32 duration = 0;         ///< in `timescale` units
    QByteArray appleCreationDate; ///< com.apple.quicktime.creationdate, as the phone writes it
    qint64 mediaDataSize = 16;    ///< bytes of the `mdat` box's content
    bool movieBoxFirst = false;   ///< `moov` before `mdat` (otherwise after it, as phones write)
};

/// A QuickTime file with just the boxes a header reader looks at.
QByteArray quickTimeSample(const MovieFields& fields);
