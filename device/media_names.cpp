/*
 * Sorts file names into photo, video, companion or other by looking up the extension in fixed
 * lists. The two yes-or-no functions build on mediaKindOf, so a new format is added in its lists
 * alone.
 */
#include "device/media_names.h"

#include "files/file_names.h"

#include <QStringList>

MediaKind mediaKindOf(const QString& name) {
    static const QStringList photos = {
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("hif"), QStringLiteral("avif"), QStringLiteral("png"),  QStringLiteral("gif"),
        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("dng"),  QStringLiteral("webp"),
        QStringLiteral("bmp"),
    };
    static const QStringList videos = {QStringLiteral("mov"), QStringLiteral("mp4"),
                                       QStringLiteral("m4v"), QStringLiteral("avi"),
                                       QStringLiteral("3gp"), QStringLiteral("mkv")};
    static const QStringList companions = {QStringLiteral("aae"), QStringLiteral("xmp")};
    // The lists hold lower case and contains() compares case exactly, so "IMG_0001.HEIC" is looked
    // up as "heic" and found among the photos.
    const QString extension = splitStemAndExtension(name).extension.toLower();
    if (photos.contains(extension))
        return MediaKind::Photo;
    if (videos.contains(extension))
        return MediaKind::Video;
    if (companions.contains(extension))
        return MediaKind::Companion;
    // An extension in none of the lists, an empty one included, ends here, and matchOverPtp then
    // refuses the file.
    return MediaKind::Other;
}

bool isMediaFileName(const QString& name) {
    const MediaKind kind = mediaKindOf(name);
    return kind == MediaKind::Photo || kind == MediaKind::Video;
}

bool isVideoFileName(const QString& name) {
    return mediaKindOf(name) == MediaKind::Video;
}
