#pragma once

#include <QString>

#include <memory>
#include <optional>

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
