#pragma once

// The simulated phone's description file, phone.json (format in device/simulated/README.md).

#include "device/camera_service.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

/// What phone.json says about one media file, keyed by its path relative to the phone's folder.
/// Keys left out of an entry are absent: the phone reports no such attribute (a file without any entry
/// is described by its own name and modification time instead, see FileFacts).
struct FileEntry {
    /// Names, dates, group and duration as the phone reports them; the size is `reportedSize`.
    CameraFileAttributes attributes;
    std::optional<qint64> reportedSize;
    // Faults to inject.
    std::optional<QString> downloadError;
    std::optional<qint64> truncateDownloadTo;
    std::optional<QString> thumbnailError;
    bool refuseDelete = false;

    /// The entry as written; two entries that read the same describe the same file.
    QJsonObject source;
};

struct PhoneDescription {
    bool connected = true;
    std::optional<QString> name;
    std::optional<QString> persistentID;
    std::optional<QString> serialNumber;
    bool locked = false;
    ICloudPhotos iCloudPhotos = ICloudPhotos::Off;
    bool supportsHEIF = true;
    int delayMsPerMB = 0;
    QHash<QString, FileEntry> files;
};

/// Reads phone.json. Absent when the text is not a JSON object (a malformed file, or one caught half
/// written); a key of the wrong type, or a date that does not read as ISO 8601, counts as absent.
std::optional<PhoneDescription> parsePhoneDescription(const QByteArray& json);
