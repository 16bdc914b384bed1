#include "device/content_digest.h"

#include <xxhash.h>

#include <cerrno>
#include <fcntl.h>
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

std::optional<QString> digestOfFile(int fd, bool fromDisk) {
    if (fromDisk) {
        // Clean pages only: the flush before this one made them so.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    ContentDigest digest;
    // Large reads keep a disk busy and the digest, much faster than any disk, out of the way.
    std::vector<char> buffer(1 << 20);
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
    if (fromDisk) {
        // What was read to check it is not worth keeping in memory.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    return digest.text();
}
