/*
 * Mounts a pass-through file system over a folder and keeps, beside the folder's real content, a
 * record of what would survive a power cut. Operations that change something first go through one
 * gate, which counts them and, from a chosen number on, holds them without carrying them out. Once
 * mounted, only a flush updates the record: flushing a file stores its bytes, flushing a folder
 * stores its names, each under an identity of its own. Playing out the cut means unmounting,
 * emptying the folder and writing the record back. The loop's thread and the test's threads share
 * the counters, flags and record under one mutex.
 */
#include "tests/support/power_cut_fs.h"

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <QProcess>
#include <QString>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/// "/a/b" as a path below the folder's own descriptor: "a/b"; "/" is ".".
std::string below(const char* path) {
    if (!path) {
        return std::string(); // an item removed while open: reached only through its descriptor
    }
    // A path that still began with a slash would make the *at calls ignore the folder's
    // descriptor.
    while (*path == '/') {
        ++path;
    }
    return *path ? std::string(path) : std::string(".");
}

// Turns a system call's result into what libfuse expects: a negated errno on failure, otherwise
// the result, such as a byte count. No other call may come between, as it could change errno.
int answer(int result) {
    return result < 0 ? -errno : result;
}

/// The whole of an open file.
std::optional<std::string> readAll(int fd) {
    std::string bytes;
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        // Reads at an explicit offset, so the position of the caller's descriptor does not move. A
        // short read just leads to another round; zero bytes mean the end.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, size_t(got));
        offset += got;
    }
}

/// The names in a folder but "." and "..".
std::vector<std::string> namesIn(int parent, const std::string& relative) {
    std::vector<std::string> names;
    // Opened anew instead of duplicated, so that each listing starts at the first entry. Once
    // fdopendir succeeds, closedir closes this descriptor too; only after its failure is it closed
    // by hand.
    const int fd = ::openat(parent, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) {
            ::close(fd);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

} // namespace

// The descriptor and the hook are set before the loop's thread starts and only read while it runs.
// What follows the mutex is shared between threads and needs it from then on.
struct PowerCutFileSystem::Impl {
    int folderFd = -1;
    RemoveHook beforeRemove;
    fuse* session = nullptr;
    std::thread loop;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;
    bool callersKilled = false;
    // Counts up to and including the operation that cuts the power, then stands still.
    std::uint64_t operations = 0;
    // Zero means no cut, as the count is at least 1 when the two are compared.
    std::uint64_t cutAt = 0;
    bool cut = false;
    /// The items as the folder underneath numbers them, with the identities given them here: a
    /// number the folder gives again, after the item is gone, is a new item.
    std::map<ino_t, std::uint64_t> identities;
    std::uint64_t nextIdentity = 1;
    DurableState durable;

    // The caller holds the mutex once the loop runs. A number seen before keeps its identity; a
    // new one takes the next, and only then does the counter move.
    std::uint64_t identityOf(ino_t inode) {
        const auto [at, added] = identities.try_emplace(inode, nextIdentity);
        nextIdentity += added ? 1 : 0;
        return at->second;
    }

    /// An item just created underneath: whatever had its number before is another item.
    void created(const std::string& relative) {
        struct stat info {};
        if (::fstatat(folderFd, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            const std::lock_guard lock(mutex);
            // Overwrites instead of looking up. If inode 77 was item 5 and is given again, it
            // becomes, say, item 9, and flushed names that lead to 5 still find the old bytes.
            identities[info.st_ino] = nextIdentity++;
        }
    }

    /// Counts a changing operation. Once the power is out, holds it until its caller is killed and
    /// answers false: it is not to be carried out.
    bool arrive() {
        // With the cut at 3, operations 1 and 2 are carried out; the third sets the flag and is
        // held, as is every later one.
        std::unique_lock lock(mutex);
        if (!cut && ++operations == cutAt) {
            cut = true;
        }
        if (cut) {
            // A dark machine answers nothing. The caller waits until it is being killed, and the
            // answer finds it dying (a request already handed over waits for its answer even in a
            // killed process).
            released.wait(lock, [this] { return stopping || callersKilled; });
            return false;
        }
        return true;
    }

    /// The names of the folder open as `folder`, as they are now, each leading to its item, become
    /// its flushed names.
    void flushNames(int folder) {
        struct stat self {};
        if (::fstat(folder, &self) != 0) {
            return;
        }
        // Collected afresh, so that names removed or renamed away since the last flush disappear
        // from the record too.
        std::map<std::string, DurableState::Name> names;
        for (const std::string& name : namesIn(folder, ".")) {
            struct stat info {};
            // Symbolic links and special files are left out, so they do not come back after a cut.
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
                continue;
            }
            // Locked for each name by itself, which keeps the system calls outside the lock. The
            // mutex is not recursive, so it must be free again before the lock below.
            const std::lock_guard lock(mutex);
            names[name] = DurableState::Name{identityOf(info.st_ino), S_ISDIR(info.st_mode)};
        }
        const std::lock_guard lock(mutex);
        // Only the names are replaced. A file named here gets no bytes from this: those need a
        // flush of the file itself.
        durable.items[identityOf(self.st_ino)].names = std::move(names);
    }

    /// The file's bytes as they are now become its flushed bytes.
    int flushBytes(int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return -errno;
        }
        std::optional<std::string> bytes = readAll(fd);
        if (!bytes) {
            return -errno;
        }
        const std::lock_guard lock(mutex);
        // The bytes are never altered in place: a later flush puts a new string here, so copies of
        // the record can share the old one.
        durable.items[identityOf(info.st_ino)].bytes = std::make_shared<const std::string>(std::move(*bytes));
        return 0;
    }

    /// Everything below `relative` as it is, taken as flushed: the state at mounting.
    void takeAsFlushed(const std::string& relative) {
        // Goes down into folders before recording the names of the folder itself. What cannot be
        // examined or opened is passed over.
        for (const std::string& name : namesIn(folderFd, relative)) {
            const std::string path = relative + "/" + name;
            struct stat info {};
            if (::fstatat(folderFd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                takeAsFlushed(path);
            } else if (S_ISREG(info.st_mode)) {
                const int fd = ::openat(folderFd, path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    flushBytes(fd);
                    ::close(fd);
                }
            }
        }
        const int folder = ::openat(folderFd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            flushNames(folder);
            ::close(folder);
        }
    }

    // Works only inside a callback, where libfuse knows the pointer that was given to fuse_new.
    static Impl& current() { return *static_cast<Impl*>(fuse_get_context()->private_data); }
};

namespace {

using Impl = PowerCutFileSystem::Impl;

/// Descriptors are opened readable too, so that a flush can read what it makes durable.
int readable(int flags) {
    // Replaces just the access mode: O_WRONLY | O_APPEND becomes O_RDWR | O_APPEND.
    return (flags & O_ACCMODE) == O_WRONLY ? (flags & ~O_ACCMODE) | O_RDWR : flags;
}

// What this returns becomes the private data of later callbacks, so the pointer has to be passed
// on.
void* initialise(fuse_conn_info*, fuse_config* config) {
    // Callers see the inode numbers of the folder underneath instead of ones made up by libfuse.
    config->use_ino = 1;
    // A removed file that is still open is gone from the folder at once, not renamed aside.
    config->hard_remove = 1;
    // Callbacks that have a descriptor may get a null path, so they must look at the descriptor
    // first.
    config->nullpath_ok = 1;
    return fuse_get_context()->private_data;
}

int getAttributes(const char* path, struct stat* info, fuse_file_info* file) {
    if (file) {
        return answer(::fstat(int(file->fh), info));
    }
    return answer(::fstatat(Impl::current().folderFd, below(path).c_str(), info, AT_SYMLINK_NOFOLLOW));
}

int checkAccess(const char* path, int mask) {
    return answer(::faccessat(Impl::current().folderFd, below(path).c_str(), mask, 0));
}

int readLink(const char* path, char* buffer, size_t size) {
    // readlinkat adds no terminator, so one byte is kept for it; a longer target is cut short.
    const ssize_t length = ::readlinkat(Impl::current().folderFd, below(path).c_str(), buffer, size - 1);
    if (length < 0) {
        return -errno;
    }
    buffer[length] = '\0';
    return 0;
}

// Paths are given only where no descriptor is (libfuse's nullpath_ok): a folder is opened too.
int openFolder(const char* path, fuse_file_info* folder) {
    const int fd =
        ::openat(Impl::current().folderFd, below(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    folder->fh = uint64_t(fd);
    return 0;
}

int releaseFolder(const char*, fuse_file_info* folder) {
    ::close(int(folder->fh));
    return 0;
}

// Offsets of zero tell libfuse that the whole listing comes in one go, so the offset asked for can
// be ignored.
int readFolder(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* folder,
               fuse_readdir_flags) {
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const std::string& name : namesIn(int(folder->fh), ".")) {
        fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

int makeFolder(const char* path, mode_t mode) {
    Impl& self = Impl::current();
    if (!self.arrive()) {
        return -EIO;
    }
    if (::mkdirat(self.folderFd, below(path).c_str(), mode) != 0) {
        return -errno;
    }
    // Only after success, and before any flush can see the new folder under an old identity.
    self.created(below(path));
    return 0;
}

int removeFile(const char* path) {
    Impl& self = Impl::current();
    if (!self.arrive()) {
        return -EIO;
    }
    // The hook runs after the operation is counted and while the file still exists, with the path
    // relative to the folder. It runs on the loop's thread, so it must not wait for a request to
    // this mount: nobody else would answer it.
    if (self.beforeRemove) {
        self.beforeRemove(below(path));
    }
    return answer(::unlinkat(self.folderFd, below(path).c_str(), 0));
}

int removeFolder(const char* path) {
    Impl& self = Impl::current();
    return self.arrive() ? answer(::unlinkat(self.folderFd, below(path).c_str(), AT_REMOVEDIR)) : -EIO;
}

int symbolicLink(const char* target, const char* path) {
    Impl& self = Impl::current();
    if (!self.arrive()) {
        return -EIO;
    }
    if (::symlinkat(target, self.folderFd, below(path).c_str()) != 0) {
        return -errno;
    }
    self.created(below(path));
    return 0;
}

// The item keeps its inode and so its identity. The record keeps the old name until the folders
// concerned are flushed: after flushing only the target's folder, a moved file is found under both
// names.
int renameItem(const char* from, const char* to, unsigned int flags) {
    Impl& self = Impl::current();
    return self.arrive() ? answer(::renameat2(self.folderFd, below(from).c_str(), self.folderFd,
                                              below(to).c_str(), flags))
                         : -EIO;
}

// A second name for the same inode, hence no new identity; writeTo joins such names again.
int linkItem(const char* from, const char* to) {
    Impl& self = Impl::current();
    return self.arrive()
               ? answer(::linkat(self.folderFd, below(from).c_str(), self.folderFd, below(to).c_str(), 0))
               : -EIO;
}

// Counted like other changes, but the record has no place for it: writeTo brings back names and
// bytes only.
int changeMode(const char* path, mode_t mode, fuse_file_info* file) {
    Impl& self = Impl::current();
    if (!self.arrive()) {
        return -EIO;
    }
    return answer(file ? ::fchmod(int(file->fh), mode)
                       : ::fchmodat(self.folderFd, below(path).c_str(), mode, 0));
}

int changeOwner(const char* path, uid_t owner, gid_t group, fuse_file_info* file) {
    Impl& self = Impl::current();
    if (!self.arrive()) {
        return -EIO;
    }
    return answer(file ? ::fchown(int(file->fh), owner, group)
                       : ::fchownat(self.folderFd, below(path).c_str(), owner, group, AT_SYMLINK_NOFOLLOW));
}

int truncateFile(const char* path, off_t size, fuse_file_info* file) {
    Impl& self = Impl::current();
    if (!self.arrive()) {
        return -EIO;
    }
    if (file) {
        return answer(::ftruncate(int(file->fh), size));
    }
    // Without a descriptor the file is opened just for this call, and closed after the result has
    // been taken, so that errno is still the right one.
    const int fd = ::openat(self.folderFd, below(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    const int result = answer(::ftruncate(fd, size));
    ::close(fd);
    return result;
}

int setTimes(const char* path, const timespec times[2], fuse_file_info* file) {
    Impl& self = Impl::current();
    if (!self.arrive()) {
        return -EIO;
    }
    return answer(file ? ::futimens(int(file->fh), times)
                       : ::utimensat(self.folderFd, below(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int createFile(const char* path, mode_t mode, fuse_file_info* file) {
    Impl& self = Impl::current();
    if (!self.arrive()) {
        return -EIO;
    }
    const int fd = ::openat(self.folderFd, below(path).c_str(), readable(file->flags) | O_CREAT, mode);
    if (fd < 0) {
        return -errno;
    }
    file->fh = uint64_t(fd);
    // The new file has an identity but no flushed name or bytes yet; a cut now leaves no trace of
    // it.
    self.created(below(path));
    return 0;
}

int openFile(const char* path, fuse_file_info* file) {
    Impl& self = Impl::current();
    // Opening counts as a change only if it empties the file.
    if ((file->flags & O_TRUNC) && !self.arrive()) {
        return -EIO;
    }
    const int fd = ::openat(self.folderFd, below(path).c_str(), readable(file->flags));
    if (fd < 0) {
        return -errno;
    }
    file->fh = uint64_t(fd);
    return 0;
}

int readBytes(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    return int(answer(int(::pread(int(file->fh), buffer, size, offset))));
}

// Reaches the folder underneath at once but not the record: "new" written over a flushed "old" is
// "old" again after a cut without a flush.
int writeBytes(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    return Impl::current().arrive() ? answer(int(::pwrite(int(file->fh), buffer, size, offset))) : -EIO;
}

int fileSystemStatus(const char*, struct statvfs* status) {
    return answer(::fstatvfs(Impl::current().folderFd, status));
}

// Closing is not counted and makes nothing durable.
int release(const char*, fuse_file_info* file) {
    ::close(int(file->fh));
    return 0;
}

// Takes the bytes into the record instead of forcing them to the disk. The flag for flushing data
// alone makes no difference here.
int flushFile(const char*, int, fuse_file_info* file) {
    Impl& self = Impl::current();
    return self.arrive() ? self.flushBytes(int(file->fh)) : -EIO;
}

int flushFolder(const char*, int, fuse_file_info* folder) {
    Impl& self = Impl::current();
    if (!self.arrive()) {
        return -EIO;
    }
    self.flushNames(int(folder->fh));
    return 0;
}

int allocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* file) {
    return Impl::current().arrive() ? answer(::fallocate(int(file->fh), mode, offset, length)) : -EIO;
}

// Entries not set stay null, and libfuse deals with those requests without this code.
fuse_operations passThrough() {
    fuse_operations ops{};
    ops.init = initialise;
    ops.getattr = getAttributes;
    ops.access = checkAccess;
    ops.readlink = readLink;
    ops.opendir = openFolder;
    ops.readdir = readFolder;
    ops.releasedir = releaseFolder;
    ops.mkdir = makeFolder;
    ops.unlink = removeFile;
    ops.rmdir = removeFolder;
    ops.symlink = symbolicLink;
    ops.rename = renameItem;
    ops.link = linkItem;
    ops.chmod = changeMode;
    ops.chown = changeOwner;
    ops.truncate = truncateFile;
    ops.utimens = setTimes;
    ops.create = createFile;
    ops.open = openFile;
    ops.read = readBytes;
    ops.write = writeBytes;
    ops.statfs = fileSystemStatus;
    ops.release = release;
    ops.fsync = flushFile;
    ops.fsyncdir = flushFolder;
    ops.fallocate = allocate;
    return ops;
}

} // namespace

std::optional<DurableState::Name> DurableState::find(const std::string& relativePath) const {
    Name at{root, true};
    // An empty path is the root itself. For "a/b" the parts are [0, 1) and [2, 3); then start is
    // 4, past the size of 3, and the walk ends.
    for (std::size_t start = 0; !relativePath.empty() && start <= relativePath.size();) {
        const std::size_t slash = std::min(relativePath.find('/', start), relativePath.size());
        const auto item = items.find(at.item);
        // A folder whose own names were never flushed has no entry, so nothing below it is found.
        if (!at.folder || item == items.end()) {
            return std::nullopt;
        }
        const auto name = item->second.names.find(relativePath.substr(start, slash - start));
        if (name == item->second.names.end()) {
            return std::nullopt;
        }
        at = name->second;
        start = slash + 1;
    }
    return at;
}

std::optional<std::string> DurableState::fileAt(const std::string& relativePath) const {
    const std::optional<Name> found = find(relativePath);
    if (!found || found->folder) {
        return std::nullopt;
    }
    const auto file = items.find(found->item);
    // Tells two cases apart: a name that did not survive gives nothing, while one that did,
    // without flushed bytes, gives an empty file.
    return file != items.end() && file->second.bytes ? *file->second.bytes : std::string();
}

// Expects `target` to exist and to hold none of the names about to be written.
void DurableState::writeTo(const std::string& target, const std::string& relativeFolder) const {
    const std::optional<Name> top = find(relativeFolder);
    if (!top || !top->folder) {
        return;
    }
    // An item under several names is written once and linked under the others.
    std::map<std::uint64_t, std::string> written;
    const std::function<void(std::uint64_t, const std::string&)> writeFolder = [&](std::uint64_t folder,
                                                                                   const std::string& path) {
        const auto item = items.find(folder);
        if (item == items.end()) {
            return;
        }
        for (const auto& [name, entry] : item->second.names) {
            const std::string itemPath = path + "/" + name;
            // Only files are entered in the map, so a link is never attempted for a folder.
            if (const auto already = written.find(entry.item); already != written.end()) {
                std::filesystem::create_hard_link(already->second, itemPath);
            } else if (entry.folder) {
                std::filesystem::create_directory(itemPath);
                writeFolder(entry.item, itemPath);
            } else {
                const auto file = items.find(entry.item);
                // Creates the file even when there are no bytes to write, as its name was flushed.
                std::ofstream out(itemPath, std::ios::binary);
                if (file != items.end() && file->second.bytes) {
                    out.write(file->second.bytes->data(), std::streamsize(file->second.bytes->size()));
                }
                written.emplace(entry.item, itemPath);
            }
        }
    };
    writeFolder(top->item, target);
}

// On failure it leaves a message in `error_` and no session, so unmounting later does nothing.
PowerCutFileSystem::PowerCutFileSystem(const std::string& folder, RemoveHook beforeRemove)
    : folder_(folder), impl_(std::make_unique<Impl>()) {
    impl_->beforeRemove = std::move(beforeRemove);
    // The folder underneath stays reachable through this descriptor once the mount covers it.
    impl_->folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (impl_->folderFd < 0) {
        error_ = folder + ": " + std::strerror(errno);
        return;
    }
    struct stat root {};
    ::fstat(impl_->folderFd, &root);
    // Done before mounting, so that no caller can change the folder while it is being recorded.
    impl_->takeAsFlushed(".");
    // The walk has already numbered the root, so this finds the same identity again.
    impl_->durable.root = impl_->identityOf(root.st_ino);

    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        error_ = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    const char* arguments[] = {"quelmar-power-cut-fs", "-o", "fsname=quelmar-power-cut"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
    const fuse_operations ops = passThrough();
    impl_->session = fuse_new(&args, &ops, sizeof ops, impl_.get());
    if (!impl_->session) {
        error_ = "fuse_new failed";
        return;
    }
    if (fuse_mount(impl_->session, folder.c_str()) != 0) {
        error_ = "fuse_mount failed on " + folder + " (see the message above)";
        // The session is cleared as well, or the destructor would unmount and join a thread that
        // never started.
        fuse_destroy(impl_->session);
        impl_->session = nullptr;
        return;
    }
    // This loop serves one request at a time, so a held operation holds up all later requests,
    // reads included.
    impl_->loop = std::thread([session = impl_->session] { fuse_loop(session); });
}

PowerCutFileSystem::~PowerCutFileSystem() {
    // Comes first, because the loop's callbacks use the descriptor closed below.
    unmount();
    if (impl_->folderFd >= 0) {
        ::close(impl_->folderFd);
    }
}

// The number counts from mounting, not from this call: after 5 operations, 6 cuts at the next one,
// and 5 or less no longer cuts.
void PowerCutFileSystem::cutPowerAt(std::uint64_t operation) {
    const std::lock_guard lock(impl_->mutex);
    impl_->cutAt = operation;
}

bool PowerCutFileSystem::powerIsCut() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->cut;
}

std::uint64_t PowerCutFileSystem::operations() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->operations;
}

void PowerCutFileSystem::callersKilled() {
    {
        const std::lock_guard lock(impl_->mutex);
        // Set under the mutex, so that a thread about to wait cannot miss it. It stays set: later
        // operations are refused without waiting.
        impl_->callersKilled = true;
    }
    impl_->released.notify_all();
}

DurableState PowerCutFileSystem::durableState() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->durable;
}

void PowerCutFileSystem::unmount() {
    if (!impl_->session) {
        return;
    }
    {
        const std::lock_guard lock(impl_->mutex);
        // A held operation would keep the loop from ending, and the join below would wait forever.
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    // Unmounting ends the loop's wait for requests; then libfuse only closes its side.
    if (::umount2(folder_.c_str(), MNT_DETACH) != 0) {
        QProcess::execute(QStringLiteral("fusermount3"),
                          {QStringLiteral("-u"), QStringLiteral("-z"), QString::fromStdString(folder_)});
    }
    // The loop uses the session until it returns, so the session may be destroyed only after this.
    impl_->loop.join();
    fuse_unmount(impl_->session);
    fuse_destroy(impl_->session);
    impl_->session = nullptr;
}

void PowerCutFileSystem::cutPower() {
    // Until the mount is gone, the paths below would lead back into it rather than to the folder
    // underneath.
    unmount();
    const DurableState state = durableState();
    // Everything goes, flushed or not; the record then restores only what was flushed.
    for (const std::string& name : namesIn(impl_->folderFd, ".")) {
        std::filesystem::remove_all(folder_ + "/" + name);
    }
    state.writeTo(folder_);
}
