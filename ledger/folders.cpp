#include "ledger/folders.h"

#include "device/download_target.h"

#include <QFile>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<Error> createFolderWithParents(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (!error) {
        return std::nullopt;
    }
    return posixError(error.value());
}

quint64 sizeOnDisk(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return quint64(info.st_size);
}

std::variant<LockedTemporary, Error> createLockedTemporary(const QString& directory, const QString& prefix) {
    for (;;) {
        QByteArray pattern = QFile::encodeName(directory + QLatin1Char('/') + prefix) + "XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            return posixError(errno);
        }
        // mkostemp makes the file private to its owner; copies and records are ordinary files.
        ::fchmod(fd, 0644);
        if (::flock(fd, LOCK_EX) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(pattern.constData());
            return posixError(error);
        }
        // Another process cleaning up may have taken the file for stale in the moment before it was
        // locked; then the name no longer leads to it, and a new one is made.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && ::lstat(pattern.constData(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
            return LockedTemporary{fd, QFile::decodeName(pattern)};
        }
        ::close(fd);
    }
}

namespace {

bool isTemporarySuffix(const char* suffix) {
    for (int i = 0; i < 6; ++i) {
        if (!std::isalnum(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return suffix[6] == '\0';
}

} // namespace

void removeStaleTemporaries(const QString& directory, const QString& prefix) {
    const QByteArray encodedPrefix = QFile::encodeName(prefix);
    const int dirFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, encodedPrefix.constData(), size_t(encodedPrefix.size())) != 0 ||
            !isTemporarySuffix(entry->d_name + encodedPrefix.size())) {
            continue;
        }
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        // Held locked by a live writer, or not a plain file: not ours to remove.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

std::optional<QByteArray> readWholeFile(int fd, qsizetype room) {
    QByteArray bytes;
    // Grown a read at a time, a file of 30 MB would take a third of a second.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        bytes.reserve(qsizetype(status.st_size) + room);
    }
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, got);
        offset += got;
    }
}

std::optional<Error> syncFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return posixError(errno);
    }
    const int result = ::fsync(fd);
    const int value = errno;
    ::close(fd);
    return result == 0 ? std::nullopt : std::optional<Error>(posixError(value));
}
