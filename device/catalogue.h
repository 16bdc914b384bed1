#pragma once

#include "device/camera_service.h"
#include "device/metadata/media_metadata.h"

#include <QString>
#include <QStringList>

#include <optional>

// What a phone's listing means, whichever way it was read and independent of threads: which entries are
// media, how related files are tied together, and which companions travel with a file.

/// A name a phone listed that can be asked for again and never denotes a folder other than the one
/// listed ("", ".", ".." and names holding "/" or NUL are not).
bool isUsableEntryName(const QString& name);

/// Hidden entries and edit sidecars (".AAE", ".XMP") are not media: they are not listed in the catalogue,
/// and sidecars travel with the media file of the same stem.
bool isSidecarName(const QString& name);
bool isMediaName(const QString& name);

/// Joins a camera folder and an entry of it ("/" + "DCIM" gives "/DCIM").
QString childPath(const QString& folder, const QString& name);

/// The folder without the storage it sits on: the storage's id changes between connections, the
/// folders below it do not ("/store_00010001/DCIM/100APPLE" gives "/DCIM/100APPLE").
QString storageRelativeFolder(const QString& folder);

/// The group of related files (IMG_1234.HEIC, IMG_1234.MOV, IMG_1234.AAE) of one folder: a UUID derived
/// from the folder and the stem, so the same file belongs to the same group at every connection.
QString groupIdentifier(const QString& folder, const QString& name);

/// For an edited version ("IMG_E1234.HEIC"), the group of the original it was made from ("IMG_1234.*" of
/// the same folder); absent for any other name.
std::optional<QString> editedFromGroup(const QString& folder, const QString& name);

/// Attributes of a listed file: the phone's name, its size, its modification time as the file's
/// modification date (`mtime` 0 means the phone gave none), and the capture date and duration its
/// header gave (PTP itself has no capture date).
CameraFileAttributes listedFileAttributes(const QString& folder, const QString& name, qint64 size,
                                          qint64 mtime, const MediaMetadata& header = {});

/// The sidecars among `namesInFolder` that belong to the media file `name` (same stem, any case).
QStringList sidecarsOf(const QString& name, const QStringList& namesInFolder);

/// A sidecar's name beside a downloaded file: the downloaded file's stem and the sidecar's extension
/// ("IMG_0001-2.HEIC" and "IMG_0001.AAE" give "IMG_0001-2.AAE").
QString sidecarNameFor(const QString& downloadedName, const QString& sidecarName);

/// Videos get the phone's own preview: their originals can be gigabytes and do not decode as images.
bool looksLikeVideo(const QString& name, const QString& mimeType);
