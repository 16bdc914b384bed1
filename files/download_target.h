#pragma once

#include "files/content_digest.h"
#include "files/error.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>

/// A download on its way into a folder: bytes go to a file without a name in that folder (or, where the
/// file system cannot make one, a hidden temporary file), and commit() gives it its final name. A
/// crash leaves nothing under any name. Whatever happens, an existing item is never replaced: when the
/// name asked for has been taken in the meantime (another run, another program), the file lands under
/// the next free name ("IMG_0001-2.HEIC", ...). Not thread-safe; one target per download.
class DownloadTarget {
public:
    enum class Kind { Unnamed, Named };

    /// Creates the file, without a name when the folder's file system allows, or else (or when
    /// `kind` asks for it) under a hidden temporary name. Fails with the system's description when
    /// the folder cannot be written.
    static std::variant<DownloadTarget, Error> create(const QString& directory, Kind kind = Kind::Unnamed);

    DownloadTarget(DownloadTarget&& other) noexcept;
    DownloadTarget& operator=(DownloadTarget&&) = delete;
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;
    /// Removes the temporary file when it was not committed.
    ~DownloadTarget();

    /// Descriptor of the file, open for reading and writing.
    int fd() const { return fd_; }

    /// Writes all of `size` bytes, retrying short writes. The first failure is kept: see writeFailure().
    std::optional<Error> write(const char* data, qint64 size);
    /// The first failure of write(), if any: the folder's failure, whoever passed it on.
    const std::optional<Error>& writeFailure() const { return writeFailure_; }

    /// Links the file under `wantedName` or the next free variant of it, or, when a file of the same
    /// bytes is already there under one of those names, drops the download and answers that name.
    /// `wantedName` must be a plain file name: a path, ".", ".." or an empty name is refused. Answers
    /// the name used. The copy is not flushed to disk: whoever records it does that first.
    std::variant<QString, Error> commit(const QString& wantedName);

    /// The digest of the bytes written through write(), as they arrived; empty when the file also
    /// received bytes some other way (through fd()), which only a read of the file can digest.
    QString digest() const;

private:
    DownloadTarget(QString directory, QString temporaryPath, int fd);
    void discard();

    QString directory_;
    QString temporaryPath_;
    int fd_ = -1;
    /// Bytes written through write(), and how many of them were sent to the disk already.
    qint64 written_ = 0;
    qint64 sentToDisk_ = 0;
    ContentDigest digest_;
    /// The file's size when it was committed.
    qint64 committedSize_ = -1;
    std::optional<Error> writeFailure_;
};

/// What copyInto() made of a download.
struct CopiedFile {
    QString name;   ///< the name the file landed under
    QString digest; ///< of the bytes as they arrived; empty when the reader wrote through the descriptor
};

/// Why copyInto() failed, and where: the folder (making, writing or naming the file) or the reader (the
/// phone, or whatever stopped the reading). Each backend tells the user the two in its own words.
struct CopyFailure {
    enum class Side { Folder, Reader };
    Side side;
    Error error;
};

/// Reads the bytes of one file into `target`: through write(), as they arrive, or through its descriptor
/// for a library that writes a file itself. Answers the reader's own failure; once a write() has failed,
/// whatever it answers, the copy fails as the folder's.
using DownloadReader = std::function<std::optional<Error>(DownloadTarget& target)>;

/// The one way a download reaches a folder. The bytes go to a file without a name in `directory`, which
/// is given `name` (a plain file name) or the next free variant of it only once the reader is done, as
/// commit() does (a copy of the same bytes already there is answered instead): an existing item is never
/// replaced, and a failure at any point leaves nothing under any name. The copy is not flushed: the
/// import run flushes a group of copies at a time.
std::variant<CopiedFile, CopyFailure> copyInto(const QString& directory, const QString& name,
                                               const DownloadReader& read);
