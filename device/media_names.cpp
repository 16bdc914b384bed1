#include "device/media_names.h"

#include "ledger/file_names.h"

#include <QStringList>

namespace {

QString extensionOf(const QString& name) {
    return splitStemAndExtension(name).extension.toLower();
}

} // namespace

bool isMediaFileName(const QString& name) {
    static const QStringList extensions = {
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("hif"), QStringLiteral("avif"), QStringLiteral("png"),  QStringLiteral("gif"),
        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("dng"),  QStringLiteral("webp"),
        QStringLiteral("bmp"), QStringLiteral("mov"),  QStringLiteral("mp4"),  QStringLiteral("m4v"),
        QStringLiteral("avi"), QStringLiteral("3gp"),  QStringLiteral("mkv"),
    };
    return extensions.contains(extensionOf(name));
}

bool isVideoFileName(const QString& name) {
    static const QStringList extensions = {QStringLiteral("mov"), QStringLiteral("mp4"),
                                           QStringLiteral("m4v"), QStringLiteral("avi"),
                                           QStringLiteral("3gp"), QStringLiteral("mkv")};
    return extensions.contains(extensionOf(name));
}
