#pragma once

#include "device/camera_service.h"
#include "device/imobiledevice/afc_link.h"

#include <QList>
#include <QString>
#include <QStringList>

/// A media file found in one folder of the phone, with the sidecars that travel with it.
struct AfcListedFile {
    QString path;
    QStringList sidecarPaths;
    CameraFileAttributes attributes;
};

/// The media files among the entries of one folder: hidden entries and names that could leave the folder
/// are skipped, sidecars (".AAE") go with the file of the same stem, files of one stem (a Live Photo's
/// photo and video) share a group that stays the same at every connection. The file service's birth time
/// is the file's creation date and its modification time the file's modification date, both in UTC.
QList<AfcListedFile> mediaFilesOfFolder(const QString& folder, const QList<AfcEntry>& entries);

/// A time in nanoseconds since 1970 as the file service gives it; absent for 0.
std::optional<QDateTime> dateFromNanoseconds(qint64 nanoseconds);

/// What the catalogue says of the media files it found outside DCIM, which it does not show.
QString outsideMediaNote(qsizetype count);
