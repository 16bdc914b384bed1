/*
 * Takes a snapshot of the phone's folder: first its description, then a recursive walk that
 * gathers media and folders. The walk does not use the description, so a malformed one still
 * leaves the full media list. Matching media to entries is left to the caller.
 */
#include "device/simulated/phone_folder.h"

#include "files/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Far larger than any description a person writes; a bigger file is not read at all.
constexpr qint64 maxDescriptionBytes = 256LL * 1024 * 1024;

void walk(const QString& directory, const QString& relativePrefix, FolderSnapshot& snapshot) {
    // Added before the listing, so a folder without media is recorded too.
    snapshot.directories.append(directory);
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith(QLatin1Char('.'))) {
            continue;
        }
        const QString relative = relativePrefix.isEmpty() ? name : relativePrefix + QLatin1Char('/') + name;
        if (entry.isDir()) {
            if (!entry.isSymLink()) {
                walk(entry.absoluteFilePath(), relative, snapshot);
            }
            continue;
        }
        // A link to a file passes isFile(), so linked media is listed with the size and time of
        // its target.
        if (!entry.isFile() || !isMediaFileName(name)) {
            continue;
        }
        snapshot.media.append(
            MediaOnDisk{relative, entry.absoluteFilePath(), entry.size(), entry.lastModified()});
    }
}

} // namespace

FolderSnapshot scanPhoneFolder(const QString& folder) {
    FolderSnapshot snapshot;
    const QFileInfo root(folder);
    if (!root.isDir()) {
        return snapshot;
    }
    snapshot.exists = true;

    QFile description(folder + QLatin1Char('/') + phoneDescriptionFileName());
    if (description.exists()) {
        // Assumed malformed until proven valid: a file too large, unreadable or unparsable keeps
        // this state.
        snapshot.descriptionState = DescriptionState::Malformed;
        if (description.size() <= maxDescriptionBytes && description.open(QIODevice::ReadOnly)) {
            if (std::optional<PhoneDescription> parsed = parsePhoneDescription(description.readAll())) {
                snapshot.description = std::move(*parsed);
                snapshot.descriptionState = DescriptionState::Valid;
            }
        }
    }

    walk(root.absoluteFilePath(), QString(), snapshot);
    // The listing is unsorted, so this gives the order: "IMG_10" comes before "IMG_9".
    std::sort(snapshot.media.begin(), snapshot.media.end(),
              [](const MediaOnDisk& a, const MediaOnDisk& b) { return a.relativePath < b.relativePath; });
    return snapshot;
}
