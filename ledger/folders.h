#pragma once

#include "device/camera_service.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

/// Creates the folder with its missing parents; an existing folder is no error. The failure carries
/// the system's own description.
std::optional<Error> createFolderWithParents(const QString& path);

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
