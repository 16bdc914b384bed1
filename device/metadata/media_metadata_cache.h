#pragma once

#include "device/metadata/media_metadata.h"
#include "files/error.h"

#include <QHash>
#include <QString>

#include <optional>

/// What was read, kept on disk per phone, so a second connection reads no header again and a file's
/// date (and so its key) never changes between connections or with the computer's time zone. An entry
/// holds for one path with one size and one modification time; a file that changed is read again.
/// Not thread-safe: use it from one backend thread at a time.
class MediaMetadataCache {
public:
    /// A file under QStandardPaths::GenericCacheLocation/"Quelmar Importer"/, one per phone id. The id
    /// is percent-encoded, so that no id names a file outside that folder or the file of another id.
    static QString locationForPhone(const QString& phoneId);

    /// Loads the file if present; a missing or corrupt file counts as empty.
    explicit MediaMetadataCache(QString filePath);

    std::optional<MediaMetadata> find(const QString& path, qint64 size, qint64 modificationSecs) const;
    /// Replaces what was known of `path`.
    void insert(const QString& path, qint64 size, qint64 modificationSecs, const MediaMetadata& metadata);
    /// Atomic (temporary file, fsync, rename), creating the folder; a no-op when nothing changed.
    MaybeError save();

    const QString& filePath() const { return filePath_; }

private:
    struct Entry {
        qint64 size = 0;
        qint64 modificationSecs = 0;
        MediaMetadata metadata;
    };

    QString filePath_;
    QHash<QString, Entry> entries_;
    bool changed_ = false;
};
