#pragma once

// A file system for tests that forgets, when the power is cut, whatever was not flushed.
//
// Mounted with FUSE over a folder, it passes every operation through to that same folder underneath
// and keeps apart, in memory, the state as of each item's last flush, as ext4 promises it at worst:
//
//  - a file's bytes (and so its size) are durable as of its last fsync or fdatasync;
//  - a folder's names, and which item each name leads to, are durable as of the folder's own fsync;
//    a file's fsync does not make its name durable, nor a folder's fsync its name in its parent;
//  - nothing else flushes. The kernel sends syncfs and sync to no FUSE file system but virtiofs, so
//    here, as on sshfs or exfat-fuse, they flush nothing.
//
// cutPower() unmounts it and rewrites the folder as those flushed states describe it: a file whose
// bytes were never flushed is empty, a name never flushed is gone, a rename not yet flushed is undone
// (between two folders of which only one was flushed, the item is left under both names, as hard
// links, or under neither). What the folder held when mounted counts as flushed. Only files and
// folders are kept; times, modes and owners are not modelled.
//
// The program's files without a name (O_TMPFILE) cannot be made here (libfuse's high-level interface
// has no such operation), so it falls back to named temporaries; flock is the kernel's own, local.
//
// The power can be cut at the n-th operation that changes something (a write, a flush, a name
// created, removed or renamed): that operation and every later one are not carried out, as on a
// machine that went dark; they wait, unanswered, until callersKilled(), cutPower() or unmount().

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

/// What a power cut would leave: each item's flushed state, by an identity of the test file system's own.
struct DurableState {
    struct Name {
        std::uint64_t item = 0;
        bool folder = false;
    };
    struct Item {
        std::shared_ptr<const std::string> bytes; ///< a file's, as last flushed; null when never
        std::map<std::string, Name> names;        ///< a folder's, as last flushed
    };
    std::uint64_t root = 0;
    std::map<std::uint64_t, Item> items;

    /// The flushed bytes of the file at `relativePath` ("a/b/c"), as a power cut would leave them;
    /// nullopt when no such file would be there.
    std::optional<std::string> fileAt(const std::string& relativePath) const;
    /// Writes the tree under `relativeFolder` ("" for all of it) into the existing folder `target`.
    void writeTo(const std::string& target, const std::string& relativeFolder = std::string()) const;

private:
    /// The item a power cut would leave at `relativePath` ("" for the root).
    std::optional<Name> find(const std::string& relativePath) const;
};

class PowerCutFileSystem {
public:
    /// Called with the path, relative to the mounted folder, of a file about to be removed.
    using RemoveHook = std::function<void(const std::string& relativePath)>;

    /// Mounts over `folder`, which must exist; error() says why when it could not. `beforeRemove`
    /// runs on the file system's own thread, before the removal.
    explicit PowerCutFileSystem(const std::string& folder, RemoveHook beforeRemove = {});
    /// Unmounts, keeping everything, when still mounted.
    ~PowerCutFileSystem();
    PowerCutFileSystem(const PowerCutFileSystem&) = delete;
    PowerCutFileSystem& operator=(const PowerCutFileSystem&) = delete;

    /// Empty when mounted.
    const std::string& error() const { return error_; }

    /// Cuts the power when the `operation`-th changing operation arrives (counted from 1; 0, as at
    /// mounting, never).
    void cutPowerAt(std::uint64_t operation);
    /// Whether the power is out: the operation chosen by cutPowerAt() has arrived.
    bool powerIsCut() const;
    /// Answers, with an error, the operations held since the power went out: call it once their
    /// callers have been sent SIGKILL, which the answers then find pending.
    void callersKilled();
    /// Changing operations that arrived so far.
    std::uint64_t operations() const;

    /// What a power cut now would leave (or, once the power is out, leaves).
    DurableState durableState() const;

    /// Unmounts and leaves in the folder only the flushed state.
    void cutPower();
    /// Unmounts and leaves the folder as it is, everything in it.
    void unmount();

    struct Impl;

private:
    std::string folder_;
    std::string error_;
    std::unique_ptr<Impl> impl_;
};
