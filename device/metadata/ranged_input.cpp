/*
 * Lets parsers that read a few bytes at a time work over a slow remote file. ChunkedSource answers
 * from one buffered chunk and asks the RangeReader for more when a request is not wholly inside
 * it. QuickTimeInput plugs that source into libavformat through its read and seek callbacks, which
 * share one file position.
 */
#include "device/metadata/ranged_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

std::optional<QByteArray> ChunkedSource::bytes(qint64 offset, qint64 length) {
    // Outside the file the answer is empty rather than nullopt, which is kept for a failed read.
    if (offset < 0 || length < 0 || offset >= fileSize_) {
        return QByteArray();
    }
    length = std::min(length, fileSize_ - offset);
    if (offset >= chunkStart_ && offset + length <= chunkStart_ + chunk_.size()) {
        return chunk_.mid(offset - chunkStart_, length);
    }
    // Large requests bypass the chunk and leave it in place for the small reads that follow.
    if (length >= chunkSize) {
        return readExactly(offset, length);
    }
    // The chunk starts at the requested offset, without alignment, so a request that straddles the
    // old chunk's end is wholly inside the new one.
    auto chunk = readExactly(offset, std::min(chunkSize, fileSize_ - offset));
    if (!chunk) {
        return std::nullopt;
    }
    chunk_ = std::move(*chunk);
    chunkStart_ = offset;
    return chunk_.left(length);
}

std::optional<QByteArray> ChunkedSource::readExactly(qint64 offset, qint64 length) {
    auto answer = read_(offset, length);
    // The callers have clipped `length` to the file, so a short answer is a failure, not the end
    // of the file.
    if (!answer || answer->size() < length) {
        return std::nullopt;
    }
    answer->truncate(length);
    return answer;
}

QuickTimeInput::QuickTimeInput(ChunkedSource& source) : position_{source} {
    static constexpr int bufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer) {
        openError_ = AVERROR(ENOMEM);
        return;
    }
    // The context keeps the address of position_, so this object must stay where it is; its copies
    // are deleted.
    io_ = avio_alloc_context(buffer, bufferSize, 0, &position_, &QuickTimeInput::read, nullptr,
                             &QuickTimeInput::seek);
    if (!io_) {
        av_free(buffer);
        openError_ = AVERROR(ENOMEM);
        return;
    }
    AVFormatContext* format = avformat_alloc_context();
    if (!format) {
        openError_ = AVERROR(ENOMEM);
        return;
    }
    // Tells libavformat that the I/O context is the caller's, so closing the input leaves it for
    // the destructor.
    format->pb = io_;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context itself.
    openError_ = avformat_open_input(&format, nullptr, av_find_input_format("mov"), nullptr);
    if (openError_ >= 0) {
        format_ = format;
        openError_ = 0;
    }
}

QuickTimeInput::~QuickTimeInput() {
    // The container goes first because it still refers to io_. The buffer is then freed through
    // io_, since libavformat may have replaced the one allocated at the start.
    if (format_) {
        avformat_close_input(&format_);
    }
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

int QuickTimeInput::read(void* opaque, uint8_t* buffer, int size) {
    auto* position = static_cast<Position*>(opaque);
    const qint64 left = position->source.size() - position->offset;
    if (left <= 0) {
        return AVERROR_EOF;
    }
    const auto bytes = position->source.bytes(position->offset, std::min<qint64>(size, left));
    if (!bytes) {
        return AVERROR(EIO);
    }
    if (bytes->isEmpty()) {
        return AVERROR_EOF;
    }
    std::memcpy(buffer, bytes->constData(), size_t(bytes->size()));
    position->offset += bytes->size();
    return int(bytes->size());
}

int64_t QuickTimeInput::seek(void* opaque, int64_t offset, int whence) {
    auto* position = static_cast<Position*>(opaque);
    const qint64 size = position->source.size();
    qint64 target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    // A question about the size, not a move: the position stays.
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = position->offset + offset;
        break;
    case SEEK_END:
        target = size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // The end itself is a valid target; the next read there reports end of file.
    if (target < 0 || target > size) {
        return AVERROR(EINVAL);
    }
    position->offset = target;
    return target;
}
