// The record's files on disk: read whole, written atomically beside the old one, set aside when
// unreadable.

#include "ledger/import_record.h"

#include "files/file_names.h"
#include "files/folders.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Missing means nothing stands at the path; Unreadable covers a failed open, a failed read and
// content that does not decode. RecordStore::save sets an unreadable file aside before writing, so
// moving a case from one outcome to the other changes what happens to the user's file.
RecordReadResult readImportRecord(const QString& path, QByteArray* contentRead) {
    RecordReadResult result;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        result.outcome = RecordReadOutcome::Missing;
        return result;
    }
    // The default from here on: each early return below carries it, and only a successful decode
    // replaces it. A file that was read but does not decode leaves with `problem` unset.
    result.outcome = RecordReadOutcome::Unreadable;
    if (fd < 0) {
        result.problem = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    struct stat info {};
    // open() accepts a folder when reading only, so one standing at the path is caught here.
    int failure = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    QByteArray content;
    if (failure == 0) {
        // Room for the receipts of the coming runs: the record is saved by adding them at its end.
        std::optional<QByteArray> read = readWholeFile(fd, qsizetype(info.st_size) / 8 + 64 * 1024);
        // errno is kept before close(), which may overwrite it.
        failure = read ? 0 : errno;
        content = std::move(read).value_or(QByteArray());
    }
    ::close(fd);
    if (failure != 0) {
        result.problem = QString::fromLocal8Bit(std::strerror(failure));
        return result;
    }
    if (std::optional<ImportRecord> record = ImportRecordCodec::decode(content)) {
        result.record = std::move(*record);
        result.outcome = RecordReadOutcome::Read;
    }
    // Handed over even when decoding failed, so callers look at the outcome before using it.
    if (contentRead) {
        *contentRead = std::move(content);
    }
    return result;
}

namespace {

QString describeErrno(int value) {
    return QString::fromLocal8Bit(std::strerror(value));
}

} // namespace

// For importados.plist this gives ".importados.plist.". The store removes leftovers by this same
// prefix.
QString temporaryPrefixFor(const QString& fileName) {
    return QLatin1Char('.') + fileName + QLatin1Char('.');
}

namespace {} // namespace

// Answers nullopt on success, otherwise the error's text. Until the rename, a failure leaves the
// old file untouched.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& content) {
    const QFileInfo info(path);
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    std::variant<LockedTemporary, Error> created =
        createLockedTemporary(info.absolutePath(), temporaryPrefixFor(info.fileName()));
    if (const Error* error = std::get_if<Error>(&created)) {
        return error->description;
    }
    const int fd = std::get<LockedTemporary>(created).fd;
    const QByteArray temporary = QFile::encodeName(std::get<LockedTemporary>(created).path);
    // `value` is errno copied at the call, before close() and unlink() can change it.
    const auto fail = [&](int value) {
        ::close(fd);
        ::unlink(temporary.constData());
        return std::optional<QString>(describeErrno(value));
    };
    const char* data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        // A write may take fewer bytes than asked: 10 of 25 leaves 15 for the next turn.
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        data += written;
        left -= written;
    }
    // Flushed before the rename, or a power cut could leave the final name on incomplete content.
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        return fail(errno);
    }
    // The new content already stands under `path` and the temporary name is gone, so `fail` no
    // longer applies.
    if (::close(fd) != 0) {
        return describeErrno(errno);
    }
    // The rename itself lives in the folder: flush it too, so that a power cut cannot bring back the
    // old record.
    if (const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

SetAsideResult setAsideUnreadableFile(const QString& path) {
    const QFileInfo info(path);
    // importados.plist asks for importados-ilegible.plist, in the same folder.
    const MoveResult moved = moveToFreeName(
        path, info.absolutePath(), info.completeBaseName() + QStringLiteral("-ilegible.") + info.suffix());
    if (moved.error != 0) {
        return {std::nullopt, describeErrno(moved.error)};
    }
    return {info.absolutePath() + QLatin1Char('/') + moved.name, std::nullopt};
}

