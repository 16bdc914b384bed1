#include "files/content_digest.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct ContentDigest::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

ContentDigest::ContentDigest() : state_(std::make_unique<State>()) {
    XXH3_128bits_reset(state_->xxh);
}

ContentDigest::~ContentDigest() = default;
ContentDigest::ContentDigest(ContentDigest&&) noexcept = default;
ContentDigest& ContentDigest::operator=(ContentDigest&&) noexcept = default;

void ContentDigest::add(const void* data, qint64 size) {
    if (size > 0) {
        XXH3_128bits_update(state_->xxh, data, size_t(size));
    }
}

QString ContentDigest::text() const {
    const XXH128_hash_t hash = XXH3_128bits_digest(state_->xxh);
    return QStringLiteral("xxh3-128:%1%2")
        .arg(quint64(hash.high64), 16, 16, QLatin1Char('0'))
        .arg(quint64(hash.low64), 16, 16, QLatin1Char('0'));
}

namespace {

// Reads of this size let the kernel's own read-ahead run ahead of them; reads larger than its window
// each wait for the disk, and measured at less than half the speed. 64 KiB is also what xxh128sum
// reads, the yardstick a destination's check is measured against.
constexpr size_t kPieceBytes = size_t(64) << 10;
// A small file is asked for whole, ahead of its turn, since the kernel reads ahead within a file only;
// of a large one, only the start is asked for copies just flushed, and nothing for old copies, whose
// large files the kernel reads faster alone. Both figures as measured on a disk reading back a
// destination of 100 KiB and of 2 MiB files.
constexpr off_t kSmallFileBytes = off_t(512) << 10;
constexpr off_t kReadAheadBytes = off_t(16) << 20;

std::optional<QString> digestFrom(int fd, std::vector<char>& buffer) {
    ContentDigest digest;
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        digest.add(buffer.data(), got);
        offset += got;
    }
    return digest.text();
}

} // namespace

std::optional<QString> digestOfFile(int fd, bool fromDisk) {
    if (fromDisk) {
        return DiskReadBack(std::vector<int>{fd}).digestNext();
    }
    std::vector<char> buffer(kPieceBytes);
    return digestFrom(fd, buffer);
}

DiskReadBack::DiskReadBack(Copies copies) : copies_(copies), buffer_(kPieceBytes) {}

DiskReadBack::DiskReadBack(const std::vector<int>& fds) : DiskReadBack() {
    for (const int fd : fds) {
        add(fd);
    }
}

void DiskReadBack::add(int fd) {
    struct stat status {};
    sizes_.push_back(::fstat(fd, &status) == 0 ? status.st_size : 0);
    fds_.push_back(fd);
    // Clean pages only: the flush before this one made them so.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

off_t DiskReadBack::bytesAskedAhead(size_t file) const {
    if (sizes_[file] <= kSmallFileBytes) {
        return sizes_[file];
    }
    // No more than the window: a video asked for whole could be pushed out of memory again before
    // its turn. The kernel's read-ahead takes over from there.
    return copies_ == Copies::JustFlushed ? std::min(sizes_[file], kReadAheadBytes) : 0;
}

void DiskReadBack::askAhead() {
    askedFile_ = std::max(askedFile_, next_);
    while (askedFile_ < fds_.size() && asked_ - consumed_ < kReadAheadBytes) {
        if (const off_t bytes = bytesAskedAhead(askedFile_); bytes > 0) {
            ::posix_fadvise(fds_[askedFile_], 0, bytes, POSIX_FADV_WILLNEED);
            asked_ += bytes;
        }
        ++askedFile_;
    }
}

std::optional<QString> DiskReadBack::digestNext() {
    if (next_ >= fds_.size()) {
        errno = EINVAL;
        return std::nullopt;
    }
    const size_t file = next_++;
    askAhead();
    const std::optional<QString> digest = digestFrom(fds_[file], buffer_);
    consumed_ += bytesAskedAhead(file);
    if (copies_ == Copies::Old) {
        ::posix_fadvise(fds_[file], 0, 0, POSIX_FADV_DONTNEED);
    }
    return digest;
}
