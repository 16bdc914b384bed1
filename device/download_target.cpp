/*
 * Collects a download in a temporary file inside the destination folder and gives it its final
 * name only once it is complete. The order is create(), any number of write() calls, then
 * commit(); a target destroyed before a successful commit removes its file. An open descriptor and
 * a non-empty temporary path mark what is still owned.
 */
#include "device/download_target.h"

#include "ledger/file_names.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

Error posixError(int errnoValue) {
    return Error{QStringLiteral("POSIX"), errnoValue, QString::fromLocal8Bit(std::strerror(errnoValue))};
}

std::variant<DownloadTarget, Error> DownloadTarget::create(const QString& directory) {
    // mkostemp writes the chosen name over the X's in place, so this must be a writable buffer,
    // and it holds the real path afterwards.
    QByteArray pattern = QFile::encodeName(directory) + "/.quelmar-descarga-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return posixError(errno);
    }
    // mkostemp creates the file private to its owner; a copy is an ordinary file.
    ::fchmod(fd, 0644);
    return DownloadTarget(directory, QFile::decodeName(pattern), fd);
}

DownloadTarget::DownloadTarget(QString directory, QString temporaryPath, int fd)
    : directory_(std::move(directory)), temporaryPath_(std::move(temporaryPath)), fd_(fd) {}

DownloadTarget::DownloadTarget(DownloadTarget&& other) noexcept
    : directory_(std::move(other.directory_)), temporaryPath_(std::move(other.temporaryPath_)), fd_(other.fd_) {
    // Without this, destroying the moved-from target would close and delete the file its successor
    // now owns.
    other.fd_ = -1;
    other.temporaryPath_.clear();
}

DownloadTarget::~DownloadTarget() { discard(); }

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
            return posixError(errno);
        }
        // write() may take only part: of 1000 bytes with 600 taken, the next round starts 600
        // further on with 400 left.
        data += written;
        size -= written;
    }
    return std::nullopt;
}

namespace {

bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

}  // namespace

std::variant<QString, Error> DownloadTarget::commit(const QString& wantedName) {
    if (!isPlainFileName(wantedName)) {
        return Error{QStringLiteral("QuelmarImporter"), 20,
                     QStringLiteral("Nombre de archivo no válido: «%1»").arg(wantedName)};
    }
    if (::fsync(fd_) != 0) {
        return posixError(errno);
    }
    if (::close(fd_) != 0) {
        // The descriptor counts as gone even after a failed close; closing its number again could
        // hit a file opened meanwhile.
        fd_ = -1;
        return posixError(errno);
    }
    fd_ = -1;

    const MoveResult moved = moveToFreeName(temporaryPath_, directory_, wantedName);
    if (moved.error != 0) {
        return posixError(moved.error);
    }
    // Cleared only after the move succeeded, so after a failed one the destructor still removes
    // the temporary file.
    temporaryPath_.clear();
    return moved.name;
}
