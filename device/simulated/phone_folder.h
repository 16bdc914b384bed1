#pragma once

// Reading the simulated phone's folder: which media it holds and what its description says.

#include "device/media_names.h"
#include "device/simulated/phone_description.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

/// A media file of the phone's folder as the disk shows it.
struct MediaOnDisk {
    QString relativePath; ///< "/"-separated, relative to the phone's folder: the key of phone.json
    QString absolutePath;
    qint64 size = 0;
    QDateTime modified;
};

enum class DescriptionState { Missing, Valid, Malformed };

/// The phone's folder at one moment.
struct FolderSnapshot {
    bool exists = false;
    DescriptionState descriptionState = DescriptionState::Missing;
    PhoneDescription description; ///< meaningful when descriptionState is Valid
    QList<MediaOnDisk> media;     ///< sorted by relativePath, compared code unit by code unit
    QStringList directories;      ///< the folder and each folder below it that was read, absolute
};

/// Walks the folder at every depth. Dot-files and dot-folders are skipped, and so are phone.json at
/// the root, sidecars and other files that are not media; a folder reached through a symbolic link
/// is not entered (it could lead back up). Never fails: an unreadable or missing folder reads empty.
FolderSnapshot scanPhoneFolder(const QString& folder);

/// The name of the description file at the root of the phone's folder.
inline QString phoneDescriptionFileName() {
    return QStringLiteral("phone.json");
}
