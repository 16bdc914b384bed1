#include "files/download_target.h"

#include "files/file_names.h"
#include "files/folders.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QString kTemporaryPrefix = QStringLiteral(".quelmar-descarga-");

/// How much of a long download may wait in memory before it is sent to the disk.
constexpr qint64 kSentToDiskEvery = 8 * 1024 * 1024;
/// A download smaller than this is left for its group's flush to write.
constexpr qint64 kSentToDiskFrom = 1024 * 1024;

/// Clears what a crash left in `directory` the first time this process writes there: once is
/// enough, since what this process leaves behind it also removes. A held folder's path names
/// whichever folder its descriptor holds at the moment, so the folder is known by where it is.
void removeStaleDownloadsOnce(const QString& directory) {
    static std::mutex mutex;
    static std::set<QString> cleaned;
    QString where = directory;
    if (directory.startsWith(QLatin1String("/proc/self/fd/"))) {
        where = QFile::symLinkTarget(directory);
    }
    {
        const std::lock_guard lock(mutex);
        if (!cleaned.insert(where).second) {
            return;
        }
    }
    removeStaleTemporaries(directory, kTemporaryPrefix);
}

/// A file without a name is named through its /proc link; without /proc mounted it cannot be.
bool canNameUnnamedFiles() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

} // namespace

std::variant<DownloadTarget, Error> DownloadTarget::create(const QString& directory, Kind kind) {
    removeStaleDownloadsOnce(directory);
    if (kind == Kind::Unnamed && canNameUnnamedFiles()) {
        const int fd = ::open(QFile::encodeName(directory).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Copies are ordinary files, readable by everyone, whatever the umask.
            ::fchmod(fd, 0644);
            return DownloadTarget(directory, QString(), fd);
        }
        // FAT and exFAT cannot make such a file: a named one stands in, and any other failure shows
        // again, with its own description, when that one is made.
    }
    std::variant<LockedTemporary, Error> created = createLockedTemporary(directory, kTemporaryPrefix);
    if (Error* error = std::get_if<Error>(&created)) {
        return *error;
    }
    LockedTemporary& temporary = std::get<LockedTemporary>(created);
    return DownloadTarget(directory, temporary.path, temporary.fd);
}

DownloadTarget::DownloadTarget(QString directory, QString temporaryPath, int fd)
    : directory_(std::move(directory)), temporaryPath_(std::move(temporaryPath)), fd_(fd) {}

DownloadTarget::DownloadTarget(DownloadTarget&& other) noexcept
    : directory_(std::move(other.directory_)), temporaryPath_(std::move(other.temporaryPath_)),
      fd_(other.fd_), written_(other.written_), sentToDisk_(other.sentToDisk_), digest_(std::move(other.digest_)),
      committedSize_(other.committedSize_), writeFailure_(std::move(other.writeFailure_)) {
    other.fd_ = -1;
    other.temporaryPath_.clear();
}

DownloadTarget::~DownloadTarget() {
    discard();
}

void DownloadTarget::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporaryPath_.isEmpty()) {
        ::unlink(QFile::encodeName(temporaryPath_).constData());
        temporaryPath_.clear();
    }
}

std::optional<Error> DownloadTarget::write(const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (!writeFailure_) {
                writeFailure_ = posixError(errno);
            }
            return writeFailure_;
        }
        digest_.add(data, written);
        data += written;
        size -= written;
        written_ += written;
    }
    // A long file goes to the disk while it arrives, not all at once when it is whole.
    if (written_ - sentToDisk_ >= kSentToDiskEvery) {
        ::sync_file_range(fd_, sentToDisk_, written_ - sentToDisk_, SYNC_FILE_RANGE_WRITE);
        sentToDisk_ = written_;
    }
    return std::nullopt;
}

namespace {

bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

std::variant<QString, Error> DownloadTarget::commit(const QString& wantedName) {
    if (!isPlainFileName(wantedName)) {
        return Error{QStringLiteral("QuelmarImporter"), 20,
                     QStringLiteral("Nombre de archivo no válido: «%1»").arg(wantedName)};
    }
    // Durability is the import run's, a group of copies at a time (their receipts wait for it). The
    // disk can start on a large file's bytes now, while the next file is fetched; small files go
    // together with their group, in fewer and larger requests.
    if (written_ >= kSentToDiskFrom) {
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // A named file's descriptor stays open, and so locked, until the temporary name is gone: another
    // instance cleaning this folder must not take it for a crash's leftover.
    const MoveResult moved = temporaryPath_.isEmpty()
                                 ? linkToFreeName(fd_, directory_, wantedName)
                                 : moveToFreeName(temporaryPath_, directory_, wantedName);
    if (moved.error != 0) {
        return posixError(moved.error);
    }
    temporaryPath_.clear();
    struct stat status {};
    committedSize_ = ::fstat(fd_, &status) == 0 ? qint64(status.st_size) : -1;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        return posixError(errno);
    }
    return moved.name;
}

QString DownloadTarget::digest() const {
    return committedSize_ == written_ ? digest_.text() : QString();
}

std::variant<CopiedFile, CopyFailure> copyInto(const QString& directory, const QString& name,
                                               const DownloadReader& read) {
    std::variant<DownloadTarget, Error> created = DownloadTarget::create(directory);
    if (Error* error = std::get_if<Error>(&created)) {
        return CopyFailure{CopyFailure::Side::Folder, std::move(*error)};
    }
    DownloadTarget& target = std::get<DownloadTarget>(created);
    std::optional<Error> readFailure = read(target);
    if (target.writeFailure()) {
        return CopyFailure{CopyFailure::Side::Folder, *target.writeFailure()};
    }
    if (readFailure) {
        return CopyFailure{CopyFailure::Side::Reader, std::move(*readFailure)};
    }
    std::variant<QString, Error> committed = target.commit(name);
    if (Error* error = std::get_if<Error>(&committed)) {
        return CopyFailure{CopyFailure::Side::Folder, std::move(*error)};
    }
    return CopiedFile{std::get<QString>(std::move(committed)), target.digest()};
}
