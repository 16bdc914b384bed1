/*
 * Creates and opens folders, measures files and handles temporary files directly through POSIX
 * calls, mostly with a descriptor for each folder, so that a step acts on the folder already
 * opened rather than on a path looked up again. Making folders and walking below a root go one
 * level at a time, each level opened relative to the one before. createLockedTemporary() and
 * removeStaleTemporaries() work as a pair: the flock on a temporary file is the only sign that a
 * writer is still alive. Failures come back as values, either an Error built from errno or an
 * empty result.
 */
#include "files/folders.h"

#include "files/error.h"

#include <QDir>
#include <QFile>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

/// A descriptor closed when it goes out of scope.
struct Fd {
    int value = -1;
    explicit Fd(int fd) : value(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (value >= 0) {
            ::close(value);
        }
    }
    // Hands the descriptor over and leaves -1 behind, so that the destructor closes nothing.
    int release() { return std::exchange(value, -1); }
};

/// Makes `name` in the open folder `parent`, flushing `parent` when it was made; answers the errno
/// of a failure, 0 when the folder is there (made now or before).
int makeFolderIn(int parent, const QByteArray& name) {
    if (::mkdirat(parent, name.constData(), 0755) == 0) {
        return ::fsync(parent) == 0 ? 0 : errno;
    }
    // EEXIST says only that the name is taken, perhaps by a file or a link. openFolderBelow()
    // finds that out when it opens the name with O_DIRECTORY.
    return errno == EEXIST ? 0 : errno;
}

} // namespace

std::optional<Error> createFolderWithParents(const QString& path) {
    // Absolute and cleaned, the path has no doubled or trailing slash, so each "/" met below parts
    // exactly two levels.
    const QByteArray encoded = QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    if (encoded.isEmpty()) {
        return posixError(ENOENT);
    }
    // The deepest folder that exists is found first; only the levels below it are made.
    qsizetype end = encoded.size();
    // End offsets of the missing prefixes, shallowest first. For "/a/b/c" with only "/a" there,
    // the search tries the ends 6, 4 and 2 and leaves 4 and 6 here.
    QList<qsizetype> missing;
    for (;;) {
        struct stat info {};
        const QByteArray prefix = encoded.left(end);
        // The prefix is empty once the search has reached the leading slash, which stands for the
        // root folder.
        if (::stat(prefix.isEmpty() ? "/" : prefix.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return posixError(ENOTDIR);
            }
            break;
        }
        // Only a missing item sends the search one level up; a refused permission or a file in the
        // middle of the path ends it at once.
        if (errno != ENOENT) {
            return posixError(errno);
        }
        missing.prepend(end);
        end = encoded.lastIndexOf('/', end - 1);
        if (end < 0) {
            return posixError(ENOENT);
        }
    }
    for (const qsizetype made : missing) {
        // With "/a/b/c" and the end 4, the slash is at 2: the parent is "/a" and the name "b". The
        // next pass opens "/a/b", which exists by then, hence the order from the top down.
        const qsizetype slash = encoded.lastIndexOf('/', made - 1);
        const QByteArray parentPath = slash <= 0 ? QByteArray("/") : encoded.left(slash);
        const Fd parent(::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.value < 0) {
            return posixError(errno);
        }
        if (const int error = makeFolderIn(parent.value, encoded.mid(slash + 1, made - slash - 1))) {
            return posixError(error);
        }
    }
    return std::nullopt;
}

Error linkBelowDestinationError(const QString& path) {
    return Error{QStringLiteral("QuelmarImporter"), 21,
                 QStringLiteral("«%1» es un enlace simbólico; las copias nunca siguen enlaces dentro del "
                                "destino")
                     .arg(path)};
}

std::variant<std::shared_ptr<OpenFolder>, Error> openFolderBelow(const QString& root,
                                                                 const QStringList& components) {
    if (std::optional<Error> error = createFolderWithParents(root)) {
        return *error;
    }
    Fd folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.value < 0) {
        return posixError(errno);
    }
    QString path = root;
    for (const QString& component : components) {
        const QByteArray name = QFile::encodeName(component);
        path += QLatin1Char('/') + component;
        // O_NOFOLLOW guards only the last part of what is opened, so a component has to be one
        // plain name. A "/" inside it could lead through a link, and ".." would climb out of the
        // root.
        if (name.isEmpty() || name.contains('/') || name == "." || name == "..") {
            return linkBelowDestinationError(path);
        }
        if (const int error = makeFolderIn(folder.value, name)) {
            return posixError(error);
        }
        Fd next(::openat(folder.value, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.value < 0) {
            const int error = errno;
            struct stat item {};
            // With O_DIRECTORY also set, Linux reports a link as ENOTDIR rather than ELOOP, so the
            // item itself is looked at. The errno of the open is kept first because fstatat may
            // overwrite it.
            if (error == ELOOP || (::fstatat(folder.value, name.constData(), &item, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   S_ISLNK(item.st_mode))) {
                return linkBelowDestinationError(path);
            }
            return posixError(error);
        }
        // The new level becomes the current folder; `next` now holds the level above and closes it
        // at the end of the pass.
        std::swap(folder.value, next.value);
    }
    return std::make_shared<OpenFolder>(folder.release(), path);
}

std::optional<quint64> sizeIn(int folderFd, const QString& name) {
    struct stat info {};
    if (::fstatat(folderFd, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return quint64(info.st_size);
}

int openBelow(const QString& root, const QString& path) {
    if (root.isEmpty()) {
        return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    // The added slash keeps a sibling out: "/r2/a.jpg" does not count as below "/r". Cleaning has
    // already resolved any "..", so "/r/../x" fails here too.
    if (!cleanPath.startsWith(cleanRoot + QLatin1Char('/'))) {
        return -1;
    }
    // For the root "/r" and the path "/r/2024/a.jpg" this leaves "2024" as the folder to walk
    // through and "a.jpg" as the file.
    QStringList components = cleanPath.mid(cleanRoot.size() + 1).split(QLatin1Char('/'));
    const QString fileName = components.takeLast();
    Fd folder(::open(QFile::encodeName(cleanRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QString& component : components) {
        if (folder.value < 0) {
            return -1;
        }
        Fd next(::openat(folder.value, QFile::encodeName(component).constData(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A failed open puts -1 in `folder`, which the next pass, or the test after the loop,
        // answers.
        std::swap(folder.value, next.value);
    }
    if (folder.value < 0) {
        return -1;
    }
    // Not blocking: a pipe left under a copy's name must not hold the check up.
    return ::openat(folder.value, QFile::encodeName(fileName).constData(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

std::optional<quint64> sizeBelow(const QString& root, const QString& path) {
    const Fd file(openBelow(root, path));
    struct stat info {};
    // The kind and size are read from the open descriptor, so they belong to the very item that
    // was opened, even if its name is given to another one meanwhile.
    if (file.value < 0 || ::fstat(file.value, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return quint64(info.st_size);
}

// No kind is tested here: a symbolic link counts with its own size, not that of its target.
quint64 sizeOnDisk(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return quint64(info.st_size);
}

// The caller takes over the descriptor: LockedTemporary does not close it, and the lock lasts
// until it is closed.
std::variant<LockedTemporary, Error> createLockedTemporary(const QString& directory, const QString& prefix) {
    for (;;) {
        // Built anew in each pass, since mkostemp writes the chosen name over the X's.
        QByteArray pattern = QFile::encodeName(directory + QLatin1Char('/') + prefix) + "XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            return posixError(errno);
        }
        // mkostemp makes the file private to its owner; copies and records are ordinary files.
        ::fchmod(fd, 0644);
        // Waits if a cleanup holds the lock at that moment; the comparison below then shows
        // whether the name survived it.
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

// Stops at the first character that does not fit, the terminating zero included, so a shorter name
// is never read past its end: "ab12C" fails at its sixth place, "ab12Cde" at the final test.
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
    // From here on the stream owns `dirFd`, and closedir() closes it; the calls in the loop only
    // borrow it.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // The prefix is compared first: only a match proves the name long enough for the pointer
        // to the suffix to lie within it.
        if (std::strncmp(entry->d_name, encodedPrefix.constData(), size_t(encodedPrefix.size())) != 0 ||
            !isTemporarySuffix(entry->d_name + encodedPrefix.size())) {
            continue;
        }
        // Without O_NONBLOCK, opening a pipe with a matching name would wait for a writer.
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
        // Only a hint: reading goes on to the real end even if the file has grown. The room lets a
        // caller append that much without the buffer being moved.
        bytes.reserve(qsizetype(status.st_size) + room);
    }
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so reading starts at the beginning wherever the descriptor
        // stands and leaves its position unchanged.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            // An empty file gives an empty array, which is distinct from the nullopt of a failure.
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
    // Kept before close(), which may set errno itself; it has a meaning only when fsync failed.
    const int value = errno;
    ::close(fd);
    return result == 0 ? std::nullopt : std::optional<Error>(posixError(value));
}
