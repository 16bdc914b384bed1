/*
 * Turns the bytes of phone.json into a PhoneDescription, strict about the JSON as a whole but
 * lenient about its single keys. The small typed readers answer an empty optional for a missing
 * key or a value of another type, and the two parse functions then either keep that absence or put
 * a default in its place. Only text that does not parse, or a root that is not an object, makes
 * the whole result absent.
 */
#include "device/simulated/phone_description.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {

std::optional<QString> text(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<bool> flag(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    if (!value.isBool()) {
        return std::nullopt;
    }
    return value.toBool();
}

std::optional<double> number(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    // Infinite and NaN values are dropped here too, so integer() can compare and round without
    // meeting them.
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        return std::nullopt;
    }
    return value.toDouble();
}

std::optional<qint64> integer(const QJsonObject& object, QLatin1String key) {
    const std::optional<double> value = number(object, key);
    // Beyond 2^63 the conversion would be undefined; such a value counts as absent.
    if (!value || *value >= 9.2e18 || *value <= -9.2e18) {
        return std::nullopt;
    }
    // Fractions are rounded, halves away from zero: 1536.5 becomes 1537.
    return static_cast<qint64>(std::llround(*value));
}

std::optional<QDateTime> date(const QJsonObject& object, QLatin1String key) {
    const std::optional<QString> value = text(object, key);
    if (!value) {
        return std::nullopt;
    }
    // Milliseconds are optional in this format, and a text without a UTC offset is taken as local
    // time.
    QDateTime parsed = QDateTime::fromString(*value, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    return parsed;
}

FileEntry parseEntry(const QJsonObject& object) {
    FileEntry entry;
    // Kept whole, with the keys that the readers below ignore or reject, so a change in one of
    // those still makes two entries differ.
    entry.source = object;
    entry.attributes.originalFilename = text(object, QLatin1String("originalFilename"));
    entry.attributes.name = text(object, QLatin1String("name"));
    entry.attributes.groupUUID = text(object, QLatin1String("groupUUID"));
    entry.attributes.creationDate = date(object, QLatin1String("creationDate"));
    entry.attributes.exifCreationDate = date(object, QLatin1String("exifCreationDate"));
    entry.attributes.fileCreationDate = date(object, QLatin1String("fileCreationDate"));
    entry.attributes.modificationDate = date(object, QLatin1String("modificationDate"));
    entry.attributes.fileModificationDate = date(object, QLatin1String("fileModificationDate"));
    entry.attributes.duration = number(object, QLatin1String("duration")).value_or(0);
    entry.reportedSize = integer(object, QLatin1String("reportedSize"));
    entry.downloadError = text(object, QLatin1String("downloadError"));
    entry.truncateDownloadTo = integer(object, QLatin1String("truncateDownloadTo"));
    // A negative cut becomes 0, which performDownload() carries out as an empty copy.
    if (entry.truncateDownloadTo && *entry.truncateDownloadTo < 0) {
        entry.truncateDownloadTo = 0;
    }
    entry.thumbnailError = text(object, QLatin1String("thumbnailError"));
    entry.refuseDelete = flag(object, QLatin1String("refuseDelete")).value_or(false);
    return entry;
}

} // namespace

std::optional<PhoneDescription> parsePhoneDescription(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject root = document.object();

    PhoneDescription description;
    description.connected = flag(root, QLatin1String("connected")).value_or(true);
    description.name = text(root, QLatin1String("name"));
    description.persistentID = text(root, QLatin1String("persistentID"));
    description.serialNumber = text(root, QLatin1String("serialNumber"));
    description.locked = flag(root, QLatin1String("locked")).value_or(false);
    // null stands for a phone that does not tell, as a real connection may not.
    const QJsonValue iCloud = root.value(QLatin1String("iCloudPhotos"));
    // A missing key gives an undefined value, not a null one, so it ends as Off, as do false and
    // any value of another type; only a written null gives Unknown.
    description.iCloudPhotos = iCloud.isNull()                      ? ICloudPhotos::Unknown
                               : iCloud.isBool() && iCloud.toBool() ? ICloudPhotos::On
                                                                    : ICloudPhotos::Off;
    description.supportsHEIF = flag(root, QLatin1String("supportsHEIF")).value_or(true);
    const qint64 delay = integer(root, QLatin1String("delayMsPerMB")).value_or(0);
    // Clamped while still 64 bits wide, since a value such as 5000000000 would not fit an int: it
    // becomes 60000, and -1 becomes 0.
    description.delayMsPerMB = static_cast<int>(std::clamp<qint64>(delay, 0, 60'000));

    // A missing or mistyped "files" gives an empty object here, so the loop does not run.
    const QJsonObject files = root.value(QLatin1String("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        // An entry that is not an object is skipped, which leaves its file as one without any
        // entry.
        if (it.value().isObject()) {
            description.files.insert(it.key(), parseEntry(it.value().toObject()));
        }
    }
    return description;
}
