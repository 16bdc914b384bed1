#pragma once

#include "device/camera_service.h"

#include <QString>

#include <optional>

/// Creates the folder with its missing parents; an existing folder is no error. The failure carries
/// the system's own description.
std::optional<Error> createFolderWithParents(const QString& path);

/// Size of the item at `path` as the file system reports it, not following a final symbolic link;
/// 0 when there is no such item or it cannot be read.
quint64 sizeOnDisk(const QString& path);

/// Whether anything stands at `path`: a file, a folder, a dangling symbolic link.
bool itemExists(const QString& path);
