/*
 * Turns the names and folders of a listing into what the importer works with, by string rules
 * alone and without touching the device. Related files and edited versions are tied together by
 * computing equal identifiers from folder and stem, so no lookup table is kept. Sidecars are left
 * out as media, then found again by stem and renamed to fit the downloaded copy.
 */
#include "device/catalogue.h"

#include "device/media_names.h"
#include "files/file_names.h"

#include <QRegularExpression>
#include <QUuid>

namespace {

// Fixed so that group identifiers stay the same across versions of the program.
const QUuid groupNamespace(0x6f1c2a54, 0x3b7e, 0x4d2a, 0x9c, 0x41, 0x52, 0x8e, 0x0b, 0x77, 0xd3, 0x19);

} // namespace

bool isUsableEntryName(const QString& name) {
    // A NUL would end the name early once it is passed on as a C string, and so denote another
    // entry.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool isSidecarName(const QString& name) {
    return mediaKindOf(name) == MediaKind::Companion;
}

bool isMediaName(const QString& name) {
    return isUsableEntryName(name) && !name.startsWith(QLatin1Char('.')) && !isSidecarName(name);
}

QString childPath(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/'))) {
        return folder + name;
    }
    return folder + QLatin1Char('/') + name;
}

QString storageRelativeFolder(const QString& folder) {
    static const QRegularExpression storagePrefix(QStringLiteral("^/store_[0-9A-Fa-f]{8}(?=/|$)"));
    QString relative = folder;
    // Only exactly eight hexadecimal digits count, and the lookahead leaves the slash after them
    // in place. "/store_00010001" alone becomes empty, hence the root returned below.
    relative.remove(storagePrefix);
    return relative.isEmpty() ? QStringLiteral("/") : relative;
}

QString groupIdentifier(const QString& folder, const QString& name) {
    const QString stem = splitStemAndExtension(name).stem;
    // For img_1234.mov in "/store_00010001/DCIM/100APPLE" the seed is "/DCIM/100APPLE", a newline
    // and "IMG_1234". Changing how it is built changes the identifiers already given out.
    const QString seed = storageRelativeFolder(folder) + QLatin1Char('\n') + stem.toUpper();
    return QUuid::createUuidV5(groupNamespace, seed).toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> editedFromGroup(const QString& folder, const QString& name) {
    static const QRegularExpression edited(QStringLiteral("^([A-Za-z]+_)[Ee](\\d+)$"));
    const QRegularExpressionMatch match = edited.match(splitStemAndExtension(name).stem);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // "IMG_E1234" is captured as "IMG_" and "1234"; joined, they give the original's stem, which
    // is all the identifier needs of a name.
    return groupIdentifier(folder, match.captured(1) + match.captured(2));
}

CameraFileAttributes listedFileAttributes(const QString& folder, const QString& name, qint64 size,
                                          qint64 mtime, const MediaMetadata& header) {
    CameraFileAttributes attributes;
    attributes.originalFilename = name;
    attributes.name = name;
    attributes.groupUUID = groupIdentifier(folder, name);
    attributes.editedFromGroupUUID = editedFromGroup(folder, name);
    if (mtime != 0) {
        attributes.fileModificationDate = QDateTime::fromSecsSinceEpoch(mtime, Qt::UTC);
    }
    attributes.exifCreationDate = header.captureDate;
    attributes.captureMilliseconds = header.captureMilliseconds;
    attributes.duration = header.duration;
    attributes.fileSize = size;
    return attributes;
}

QStringList sidecarsOf(const QString& name, const QStringList& namesInFolder) {
    const QString stem = splitStemAndExtension(name).stem;
    QStringList sidecars;
    for (const QString& candidate : namesInFolder) {
        if (isSidecarName(candidate) && isUsableEntryName(candidate) &&
            splitStemAndExtension(candidate).stem.compare(stem, Qt::CaseInsensitive) == 0) {
            sidecars.append(candidate);
        }
    }
    return sidecars;
}

QString sidecarNameFor(const QString& downloadedName, const QString& sidecarName) {
    return splitStemAndExtension(downloadedName).stem + QLatin1Char('.') +
           splitStemAndExtension(sidecarName).extension;
}

bool looksLikeVideo(const QString& name, const QString& mimeType) {
    // The name decides when the phone gave no MIME type or one that is not a video's.
    return mimeType.startsWith(QLatin1String("video/")) || isVideoFileName(name);
}
