#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

/// A digest of a file's bytes, taken as they pass: XXH3-128, written "xxh3-128:" and 32 hexadecimal
/// digits. It tells a copy that changed on the disk from the bytes the phone sent; it is no seal
/// against someone who means to forge a copy, which the disk's owner can do anyway.
class ContentDigest {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(ContentDigest&&) noexcept;
    ContentDigest& operator=(ContentDigest&&) noexcept;
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void add(const void* data, qint64 size);
    /// The digest of everything added so far.
    QString text() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The digest of the open file `fd` from its start, read in large pieces. With `fromDisk`, its cached
/// pages are dropped first, so that what is read is what the disk holds, not what is still in memory
/// (the file must have been flushed). nullopt, with errno set, when it cannot be read.
std::optional<QString> digestOfFile(int fd, bool fromDisk);

/// Reads a list of flushed files back from the disk, one after the other, while the disk is asked
/// for the files ahead: a file at a time, a disk waits on each request in turn and reads at a
/// fraction of its speed. Every file's cached pages are dropped first, so what is read is what the
/// disk holds.
class DiskReadBack {
public:
    /// Which copies are read back; they are read best in different ways.
    enum class Copies {
        /// Copies made before, checked one after another: their pages are dropped again once read,
        /// so that a check of many copies does not push everything else out of memory. Only small
        /// files are asked ahead; the kernel's own read-ahead reads a large one faster alone.
        Old,
        /// Copies just flushed, read back while the next ones are written: their pages are kept, as
        /// the copies were in memory before the read-back too (a drop of pages read a moment ago can
        /// find some still on another core's list, and the kernel then makes every core hand its list
        /// over, which held up the phone's next copies by a fifth with files of 100 KiB). The start of a
        /// large file is asked ahead too: between the writes the disk serves, the kernel's read-ahead
        /// of one file at a time left it idle, and an import of 2 MiB files took 7% longer.
        JustFlushed,
    };

    explicit DiskReadBack(Copies copies = Copies::Old);
    explicit DiskReadBack(const std::vector<int>& fds);
    DiskReadBack(const DiskReadBack&) = delete;
    DiskReadBack& operator=(const DiskReadBack&) = delete;

    /// Adds a file to the end of the list, once it is flushed: the disk may be asked for it from now on.
    void add(int fd);
    /// The digest of the next file of the list; nullopt, with errno set, when it cannot be read or
    /// none is left.
    std::optional<QString> digestNext();

private:
    off_t bytesAskedAhead(size_t file) const;
    void askAhead();

    std::vector<int> fds_;
    std::vector<off_t> sizes_;
    size_t next_ = 0;
    size_t askedFile_ = 0; ///< the first file not yet considered for asking ahead
    off_t asked_ = 0;
    off_t consumed_ = 0;
    Copies copies_;
    std::vector<char> buffer_;
};
