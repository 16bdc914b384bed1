#pragma once

// What the header reader and the poster-frame reader share: reads from a phone answered a chunk at a
// time, and a QuickTime container opened by libavformat over them.

#include "device/metadata/media_metadata.h"

struct AVFormatContext;
struct AVIOContext;

/// Every read from a phone is a round trip, and the parsers ask for a few bytes at a time: this answers
/// them from one chunk held here and goes back to the phone only past it.
class ChunkedSource {
public:
    static constexpr qint64 chunkSize = 64 * 1024;

    /// `read` must outlive this source.
    ChunkedSource(qint64 fileSize, const RangeReader& read) : fileSize_(fileSize), read_(read) {}

    qint64 size() const { return fileSize_; }

    /// Up to `length` bytes at `offset`, fewer at the end of the file; nullopt when the phone fails.
    std::optional<QByteArray> bytes(qint64 offset, qint64 length);

private:
    std::optional<QByteArray> readExactly(qint64 offset, qint64 length);

    qint64 fileSize_;
    const RangeReader& read_;
    QByteArray chunk_;
    qint64 chunkStart_ = 0;
};

/// A QuickTime or MP4 file opened by libavformat's QuickTime demuxer, reading through a ChunkedSource.
class QuickTimeInput {
public:
    /// `source` must outlive this input.
    explicit QuickTimeInput(ChunkedSource& source);
    ~QuickTimeInput();
    QuickTimeInput(const QuickTimeInput&) = delete;
    QuickTimeInput& operator=(const QuickTimeInput&) = delete;

    /// The opened container; null when it could not be opened, and then openError() says why.
    AVFormatContext* format() const { return format_; }
    /// libavformat's error code (an AVERROR) when the file could not be opened.
    int openError() const { return openError_; }

private:
    struct Position {
        ChunkedSource& source;
        qint64 offset = 0;
    };
    static int read(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    Position position_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    int openError_ = 0;
};
