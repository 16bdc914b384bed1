#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

/// What a photo or video says about itself in its own header.
struct MediaMetadata {
    /// An absolute instant (EXIF DateTimeOriginal with OffsetTimeOriginal, or the QuickTime creation
    /// time); absent when the header has none. A DateTimeOriginal without an offset is read in the
    /// computer's time zone at the time of reading and kept with that offset.
    std::optional<QDateTime> captureDate;
    double duration = 0; ///< seconds; videos only
    /// EXIF SubSecTimeOriginal, in milliseconds: kept apart from captureDate, whose whole seconds take
    /// part in a file's identity, and used only to tell two photos of the same second apart.
    std::optional<int> captureMilliseconds = {};

    bool operator==(const MediaMetadata&) const = default;
};

/// Reads `length` bytes at `offset` of the file; nullopt when the read fails. Called on the backend's
/// thread. A read that reaches past the end of the file may answer fewer bytes.
using RangeReader = std::function<std::optional<QByteArray>(qint64 offset, qint64 length)>;

/// Reads only what it needs (the first tens of KiB, the `moov` box wherever it lies). The kind of file is
/// told by its first bytes, not by its name. Never throws, never asserts on hostile input; unknown types,
/// failed reads and damaged headers give an empty MediaMetadata.
MediaMetadata readMediaMetadata(const QString& fileName, qint64 fileSize, const RangeReader& read);
