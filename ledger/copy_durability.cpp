// Making a group's copies durable and reading them back from the disk: the half of the record's
// work that waits on the disk, and may run on any thread while the store is used elsewhere.

#include "ledger/record_store.h"

#include "files/content_digest.h"
#include "files/file_names.h"
#include "files/folders.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <vector>

namespace {

QString describe(int errnoValue) { return QString::fromLocal8Bit(std::strerror(errnoValue)); }

/// Bytes the kernel still has to write to any disk, dirty or under way, as /proc/meminfo counts
/// them; nothing when that cannot be read.
std::optional<quint64> bytesAwaitingWriteback() {
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char text[8192];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) {
        return std::nullopt;
    }
    text[length] = '\0';
    quint64 total = 0;
    int found = 0;
    for (const char* field : {"\nDirty:", "\nWriteback:"}) {
        if (const char* at = std::strstr(text, field)) {
            total += std::strtoull(at + std::strlen(field), nullptr, 10) * 1024;
            ++found;
        }
    }
    return found == 2 ? std::optional(total) : std::nullopt;
}

/// How much besides a group's own copies may be waiting to be written for one flush of the whole
/// file system to be cheaper than a flush per copy: each flush of a copy costs a flush of the disk's
/// cache, one of the file system costs one, but it writes all of what others left waiting too.
constexpr quint64 kOthersBytesForOneFlush = 8 * 1024 * 1024;

/// Descriptors closed when they go out of scope.
struct Descriptors {
    std::vector<int> fds;
    Descriptors() = default;
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors() {
        for (const int fd : fds) {
            ::close(fd);
        }
    }
};

} // namespace

bool isLocalJournallingFileSystem(unsigned long type) {
    // ext2/3/4 share their magic number; ext2 has no journal but orders nothing a flush skips.
    constexpr unsigned long kExt = 0xEF53;
    constexpr unsigned long kXfs = 0x58465342;
    constexpr unsigned long kBtrfs = 0x9123683E;
    return type == kExt || type == kXfs || type == kBtrfs;
}

bool flushWholeFileSystem(unsigned long type, std::optional<quint64> awaitingWriteback, quint64 groupBytes) {
    return isLocalJournallingFileSystem(type) && awaitingWriteback &&
           *awaitingWriteback <= groupBytes + kOthersBytesForOneFlush;
}

namespace {

/// Opens a staged copy, or one of its companions, for flushing: through its held folder, not
/// following a link, when it has one.
int openForFlush(const StagedReceipt& entry, const QString& path) {
    if (entry.folder) {
        return ::openat(entry.folder->fd(), QFile::encodeName(QFileInfo(path).fileName()).constData(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace

std::function<void(const QString& copyPath)> RecordStore::beforeReadBack;

DurableCopies RecordStore::makeCopiesDurable(const QList<StagedReceipt>& staged) {
    const auto failure = [](int value) {
        return DurableCopies{SaveFailure{SaveFailureKind::NotWritten, describe(value)}, {}, {}};
    };
    quint64 groupBytes = 0;
    for (const StagedReceipt& entry : staged) {
        groupBytes += entry.receipt.tamano.value_or(0);
    }
    // Each file stays open until its bytes are known to be on disk: a failed write shows on it.
    Descriptors files;
    std::vector<int> copyFds;
    std::vector<size_t> copyPositions; ///< where each copy is in `files`
    QList<StagedReceipt> written;
    for (const StagedReceipt& entry : staged) {
        const int fd = openForFlush(entry, entry.copyPath);
        if (fd < 0 && errno == ENOENT) {
            // Removed behind the program's back since it was verified: nothing to record.
            continue;
        }
        if (fd < 0) {
            return failure(errno);
        }
        copyPositions.push_back(files.fds.size());
        files.fds.push_back(fd);
        copyFds.push_back(fd);
        written.append(entry);
        // A phone that wrote the file without digesting it: its bytes are digested as they are in
        // memory now, before the flush, to be checked against what the disk gives back after it.
        if (!written.last().receipt.huella || written.last().receipt.huella->isEmpty()) {
            const std::optional<QString> digest = digestOfFile(fd, false);
            if (!digest) {
                return failure(errno);
            }
            written.last().receipt.huella = *digest;
        }
        const QString folder = QFileInfo(entry.copyPath).absolutePath();
        for (const QString& companion : entry.companions) {
            const int companionFd = openForFlush(entry, folder + QLatin1Char('/') + companion);
            if (companionFd >= 0) {
                files.fds.push_back(companionFd);
            } else if (errno != ENOENT) {
                return failure(errno);
            }
        }
    }
    // What the disk gives back, not what is still in memory, must be what the phone sent: a disk or
    // a cable that drops writes it acknowledged shows here, before any receipt vouches for the copy.
    // Each copy is read back as soon as its flush answers, while the flush of the next ones goes on.
    std::mutex lock;
    std::condition_variable changed;
    size_t flushedFds = 0;
    bool flushEnded = false;
    std::vector<std::optional<QString>> onDisk(copyFds.size());
    int readError = 0;
    std::unique_ptr<QThread> reader(QThread::create([&] {
        DiskReadBack readBack(DiskReadBack::Copies::JustFlushed);
        size_t added = 0;
        for (size_t i = 0; i < copyFds.size(); ++i) {
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return flushEnded || flushedFds > copyPositions[i]; });
                if (flushedFds <= copyPositions[i]) {
                    return;
                }
                while (added < copyFds.size() && flushedFds > copyPositions[added]) {
                    readBack.add(copyFds[added++]);
                }
            }
            if (beforeReadBack) {
                beforeReadBack(written[qsizetype(i)].copyPath);
            }
            onDisk[i] = readBack.digestNext();
            if (!onDisk[i]) {
                readError = errno;
                return;
            }
        }
    }));
    reader->setObjectName(QStringLiteral("copy-read-back"));
    reader->start();
    const std::optional<int> flushError = flushFiles(files.fds, written, groupBytes, [&](size_t flushed) {
        const std::lock_guard<std::mutex> held(lock);
        flushedFds = flushed;
        changed.notify_one();
    });
    {
        const std::lock_guard<std::mutex> held(lock);
        flushEnded = true;
        changed.notify_one();
    }
    reader->wait();
    if (flushError) {
        return failure(*flushError);
    }
    if (readError != 0) {
        return failure(readError);
    }
    DurableCopies result;
    for (qsizetype i = 0; i < written.size(); ++i) {
        (*onDisk[size_t(i)] == *written[i].receipt.huella ? result.durable : result.mismatched).append(written[i]);
    }
    return result;
}

std::optional<int> RecordStore::flushFiles(const std::vector<int>& fds, const QList<StagedReceipt>& written,
                                           quint64 groupBytes, const std::function<void(size_t)>& flushed) {
    // One flush of the file system stands for a flush of each file only where it is local and
    // journalled, and when little else waits to be written. FAT, exFAT, FUSE and network file
    // systems get a flush of each file and folder.
    bool flushFileSystems = !fds.empty();
    const std::optional<quint64> awaiting = bytesAwaitingWriteback();
    for (const int fd : fds) {
        struct statfs info {};
        if (!flushFileSystems) {
            break;
        }
        flushFileSystems = ::fstatfs(fd, &info) == 0 &&
                           flushWholeFileSystem(static_cast<unsigned long>(info.f_type), awaiting, groupBytes);
    }
    if (flushFileSystems) {
        // Each file's data first, so that it can be read back while the next ones are written; then
        // one flush per file system, a file of each standing for it, for the folders' entries and
        // the files' sizes. The wait on each file reports its own write error, which a flush of the
        // file system does not always.
        for (const int fd : fds) {
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (::sync_file_range(fds[i], 0, 0,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
                return errno;
            }
            flushed(i + 1);
        }
        QSet<dev_t> flushedDevices;
        for (const int fd : fds) {
            struct stat info {};
            if (::fstat(fd, &info) != 0) {
                return errno;
            }
            if (!flushedDevices.contains(info.st_dev)) {
                flushedDevices.insert(info.st_dev);
                if (::syncfs(fd) != 0) {
                    return errno;
                }
            }
        }
        return std::nullopt;
    }
    // Every file's writing starts before the first wait, so that the disk gets them together rather
    // than one flush at a time.
    for (const int fd : fds) {
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        if (::fsync(fds[i]) != 0) {
            return errno;
        }
        flushed(i + 1);
    }
    QSet<const OpenFolder*> heldFolders;
    QSet<QString> folders;
    for (const StagedReceipt& entry : written) {
        if (entry.folder) {
            if (!heldFolders.contains(entry.folder.get())) {
                heldFolders.insert(entry.folder.get());
                if (::fsync(entry.folder->fd()) != 0) {
                    return errno;
                }
            }
        } else {
            folders.insert(QFileInfo(entry.copyPath).absolutePath());
        }
    }
    for (const QString& folder : folders) {
        if (std::optional<Error> error = syncFolder(folder)) {
            return error->code;
        }
    }
    return std::nullopt;
}

