/*
 * Keeps the metadata of one phone's files in a hash backed by one JSON file. The constructor loads
 * everything at once, find and insert then work in memory alone, and nothing reaches the disk
 * until save() is called. insert and save share changed_, which lets a session without news leave
 * the file alone. On loading, an unusable entry is dropped by itself, while a wrong version
 * discards the whole file.
 */
#include "device/metadata/media_metadata_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

// A file with another version is ignored, so a change in the order or meaning of an entry's fields
// needs a new number here.
constexpr int formatVersion = 1;
const QString errorDomain = QStringLiteral("MediaMetadataCache");

// One array per file keeps 30,000 entries small and quick to parse:
// [size, modification seconds, capture date (ISO 8601 with its offset) or null, duration], and the
// capture's milliseconds after them when the header had them.
QJsonArray encodeEntry(qint64 size, qint64 modificationSecs, const MediaMetadata& metadata) {
    // The constructor reads these fields by index, so both places must change together.
    QJsonArray entry{size, modificationSecs,
                     metadata.captureDate ? QJsonValue(metadata.captureDate->toString(Qt::ISODateWithMs))
                                          : QJsonValue(QJsonValue::Null),
                     metadata.duration};
    if (metadata.captureMilliseconds)
        entry.append(*metadata.captureMilliseconds);
    return entry;
}

} // namespace

QString MediaMetadataCache::locationForPhone(const QString& phoneId) {
    // Percent-encoding leaves only letters, digits, '-', '_', '~' and '%' (the dot too is encoded, so
    // no id reads as "." or ".."); the empty id gets a name no other id can produce.
    const QByteArray encoded = QUrl::toPercentEncoding(phoneId, {}, ".");
    // A percent sign alone cannot come out of the encoding, which always puts two hex digits after
    // it: "a.b" becomes "a%2Eb".
    const QString name = encoded.isEmpty() ? QStringLiteral("%") : QString::fromLatin1(encoded);
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Quelmar Importer/") + name + QStringLiteral(".json");
}

MediaMetadataCache::MediaMetadataCache(QString filePath) : filePath_(std::move(filePath)) {
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // Corrupt JSON gives an empty object, whose missing version reads as 0, so it leaves here too.
    if (root.value(QStringLiteral("version")).toInt() != formatVersion) {
        return;
    }
    const QJsonObject files = root.value(QStringLiteral("files")).toObject();
    entries_.reserve(files.size());
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QJsonArray fields = it.value().toArray();
        if ((fields.size() != 4 && fields.size() != 5) || !fields[0].isDouble() || !fields[1].isDouble() || !fields[3].isDouble()) {
            continue;
        }
        Entry entry{qint64(fields[0].toDouble()), qint64(fields[1].toDouble()), {}};
        if (fields[2].isString()) {
            const QDateTime date = QDateTime::fromString(fields[2].toString(), Qt::ISODateWithMs);
            // Dropping the entry makes find() miss, so the file's header can be read again;
            // keeping it without a date would pass for a header that has none.
            if (!date.isValid()) {
                continue;
            }
            entry.metadata.captureDate = date;
        } else if (!fields[2].isNull()) {
            continue;
        }
        entry.metadata.duration = fields[3].toDouble();
        if (fields.size() == 5) {
            // The same range that captureMillisecondsFromExif produces.
            if (!fields[4].isDouble() || fields[4].toDouble() < 0 || fields[4].toDouble() > 999) {
                continue;
            }
            entry.metadata.captureMilliseconds = int(fields[4].toDouble());
        }
        entries_.insert(it.key(), entry);
    }
}

std::optional<MediaMetadata> MediaMetadataCache::find(const QString& path, qint64 size,
                                                      qint64 modificationSecs) const {
    const auto it = entries_.constFind(path);
    // A stale entry is only passed over here; it stays until insert() replaces it. An entry with
    // empty metadata is still a hit, which differs from nullopt: the file was read and had nothing
    // to tell.
    if (it == entries_.constEnd() || it->size != size || it->modificationSecs != modificationSecs) {
        return std::nullopt;
    }
    return it->metadata;
}

void MediaMetadataCache::insert(const QString& path, qint64 size, qint64 modificationSecs,
                                const MediaMetadata& metadata) {
    // A missing or stale entry gives nullopt, which equals no metadata, so it goes on to be
    // stored. An identical one leaves changed_ alone and spares a rewrite.
    if (find(path, size, modificationSecs) == metadata) {
        return;
    }
    entries_.insert(path, Entry{size, modificationSecs, metadata});
    changed_ = true;
}

MaybeError MediaMetadataCache::save() {
    if (!changed_) {
        return std::nullopt;
    }
    QJsonObject files;
    for (auto it = entries_.constBegin(); it != entries_.constEnd(); ++it) {
        files.insert(it.key(), encodeEntry(it->size, it->modificationSecs, it->metadata));
    }
    const QJsonObject root{{QStringLiteral("version"), formatVersion}, {QStringLiteral("files"), files}};

    if (!QDir().mkpath(QFileInfo(filePath_).absolutePath())) {
        return Error{errorDomain, 0, QStringLiteral("No se pudo crear la carpeta de ") + filePath_};
    }
    QSaveFile file(filePath_);
    // The data goes to a temporary file until commit() succeeds, so a failure on the way leaves
    // the previous cache in place.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        return Error{errorDomain, int(file.error()), file.errorString()};
    }
    // Cleared only after the commit, so a failed save is tried again by the next call.
    changed_ = false;
    return std::nullopt;
}
