#pragma once

#include "files/error.h"
#include "files/open_folder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

/// Creates the folder with its missing parents; an existing folder is no error. The failure carries
/// the system's own description. The parent of each folder created is flushed, so that a power cut
/// cannot take the folder back from under what is later written and recorded in it.
std::optional<Error> createFolderWithParents(const QString& path);

/// Opens `root` (a symbolic link there is followed: the user chose it) and, below it, each of
/// `components` in turn, creating those that are missing, with their parents flushed as above. A
/// symbolic link at any level below `root` is never followed: it fails with a description that
/// names it; anything else that is not a folder fails with the system's description. What is answered is the last folder, held open.
std::variant<std::shared_ptr<OpenFolder>, Error> openFolderBelow(const QString& root,
                                                                 const QStringList& components);

/// Size of the regular file at `path`, reached from `root` without following a symbolic link at any
/// level below it; nullopt when there is no such file, `path` is not below `root`, or a link or
/// something else stands in the way. A path below no root (`root` empty) is looked at as
/// sizeOnDisk() does.
std::optional<quint64> sizeBelow(const QString& root, const QString& path);

/// The regular file at `path`, reached from `root` as sizeBelow() reaches it, opened for reading;
/// -1 when it cannot be.
int openBelow(const QString& root, const QString& path);

/// Size of the regular file `name` in the open folder `folderFd`, not following a link; nullopt
/// when there is none.
std::optional<quint64> sizeIn(int folderFd, const QString& name);

/// Size of the item at `path` as the file system reports it, not following a final symbolic link;
/// 0 when there is no such item or it cannot be read.
quint64 sizeOnDisk(const QString& path);

/// A hidden temporary file of the program's own, created from `pattern` (ending in "XXXXXX") and
/// locked (flock) for as long as `fd` stays open, so that removeStaleTemporaries() can tell it from
/// one a crash left behind.
struct LockedTemporary {
    int fd = -1;
    QString path;
};
/// Creates the file readable by everyone (0644). Fails with the system's description.
std::variant<LockedTemporary, Error> createLockedTemporary(const QString& directory, const QString& prefix);

/// Removes from `directory` the temporary files of the pattern `prefix` + six letters or digits
/// that no process holds locked: files a crashed run left. Nothing else is touched.
void removeStaleTemporaries(const QString& directory, const QString& prefix);

/// The whole of an open file, read from its start, in a buffer with `room` bytes to spare; nullopt
/// with errno set on failure.
std::optional<QByteArray> readWholeFile(int fd, qsizetype room = 0);

/// Flushes the folder's entries (names created, renamed, removed) to disk.
std::optional<Error> syncFolder(const QString& path);

/// The error of a symbolic link found below the destination.
Error linkBelowDestinationError(const QString& path);
