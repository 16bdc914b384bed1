/*
 * Turns the raw entries of one phone folder into media file records, with their times converted to
 * dates, and words the note about media outside DCIM. mediaFilesOfFolder goes through the entries
 * twice: first to collect the sidecars, then to build a record for each media file with its
 * sidecars attached.
 */
#include "device/imobiledevice/afc_catalogue.h"

#include "device/catalogue.h"

QList<AfcListedFile> mediaFilesOfFolder(const QString& folder, const QList<AfcEntry>& entries) {
    // Only the folder's sidecars can go with a file: looking for them among a thousand photos for each
    // photo would cost a million comparisons per folder.
    QStringList sidecars;
    // This pass must finish before the next one starts, since a sidecar may be listed after the
    // photo it belongs to.
    for (const AfcEntry& entry : entries) {
        if (!entry.folder && isUsableEntryName(entry.name) && !entry.name.startsWith(QLatin1Char('.')) &&
            isSidecarName(entry.name))
            sidecars.append(entry.name);
    }
    QList<AfcListedFile> files;
    for (const AfcEntry& entry : entries) {
        if (entry.folder || !isMediaName(entry.name))
            continue;
        AfcListedFile file;
        file.path = childPath(folder, entry.name);
        for (const QString& sidecar : sidecarsOf(entry.name, sidecars))
            file.sidecarPaths.append(childPath(folder, sidecar));
        file.attributes.originalFilename = entry.name;
        file.attributes.name = entry.name;
        file.attributes.groupUUID = groupIdentifier(folder, entry.name);
        file.attributes.editedFromGroupUUID = editedFromGroup(folder, entry.name);
        file.attributes.fileSize = entry.size;
        file.attributes.fileCreationDate = dateFromNanoseconds(entry.birthTimeNs);
        file.attributes.fileModificationDate = dateFromNanoseconds(entry.modificationTimeNs);
        files.append(file);
    }
    return files;
}

std::optional<QDateTime> dateFromNanoseconds(qint64 nanoseconds) {
    if (nanoseconds == 0)
        return std::nullopt;
    // The integer division drops what is below a millisecond: 1,700,000,000,123,456,789 ns becomes
    // 1,700,000,000,123 ms.
    return QDateTime::fromMSecsSinceEpoch(nanoseconds / 1000000, Qt::UTC);
}

QString outsideMediaNote(qsizetype count) {
    const QString files =
        count == 1 ? QStringLiteral("1 foto o video") : QStringLiteral("%1 fotos o videos").arg(count);
    return QStringLiteral(
               "Además hay %1 fuera de la carpeta DCIM del iPhone que esta importación no muestra: "
               "son copias y ediciones que Fotos de iCloud guarda aparte.")
        .arg(files);
}
