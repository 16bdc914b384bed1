#include "device/content_digest.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <functional>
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

// Large reads keep a disk busy and the digest, much faster than any disk, out of the way.
constexpr size_t kPieceBytes = size_t(1) << 20;
// What the disk is asked for ahead of the digest: enough requests at once to keep it streaming,
// little enough memory for any machine.
constexpr off_t kReadAheadBytes = off_t(64) << 20;

std::optional<QString> digestFrom(int fd, std::vector<char>& buffer, const std::function<void(off_t)>& afterPiece) {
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
        if (afterPiece) {
            afterPiece(got);
        }
    }
    return digest.text();
}

} // namespace

std::optional<QString> digestOfFile(int fd, bool fromDisk) {
    if (fromDisk) {
        return DiskReadBack(std::vector<int>{fd}).digestNext();
    }
    std::vector<char> buffer(kPieceBytes);
    return digestFrom(fd, buffer, {});
}

DiskReadBack::DiskReadBack() : buffer_(kPieceBytes) {}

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

void DiskReadBack::askAhead() {
    while (askedFile_ < fds_.size() && asked_ - consumed_ < kReadAheadBytes) {
        const off_t length = std::min<off_t>(off_t(kPieceBytes) * 4, sizes_[askedFile_] - askedOffset_);
        if (length <= 0) {
            ++askedFile_;
            askedOffset_ = 0;
            continue;
        }
        ::posix_fadvise(fds_[askedFile_], askedOffset_, length, POSIX_FADV_WILLNEED);
        askedOffset_ += length;
        asked_ += length;
    }
}

std::optional<QString> DiskReadBack::digestNext() {
    if (next_ >= fds_.size()) {
        errno = EINVAL;
        return std::nullopt;
    }
    const size_t file = next_++;
    // The file's bytes count as read, whatever it holds now: the asking stays in step with the list.
    const off_t consumedAfter = consumed_ + sizes_[file];
    askAhead();
    const std::optional<QString> digest = digestFrom(fds_[file], buffer_, [this](off_t got) {
        consumed_ += got;
        askAhead();
    });
    consumed_ = std::max(consumed_, consumedAfter);
    if (askedFile_ < next_) {
        askedFile_ = next_;
        askedOffset_ = 0;
        asked_ = consumed_;
    }
    ::posix_fadvise(fds_[file], 0, 0, POSIX_FADV_DONTNEED);
    return digest;
}
