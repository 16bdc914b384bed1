#include "ledger/file_identity.h"

#include "files/file_names.h"

#include <cstdio>

QString displayNameOfFile(const CameraFile& file) {
    const std::optional<QString>& taken = file.originalFilename() ? file.originalFilename() : file.name();
    // A name is a single path component: whatever a phone puts before the last "/" (or a bare "." or
    // "..") would otherwise steer the copy into another folder.
    const QString component = withXmlSafeCharacters(lastPathComponent(taken.value_or(QString())));
    return component.isEmpty() ? QStringLiteral("archivo") : component;
}

std::optional<QDateTime> dateOfFile(const CameraFile& file) {
    for (const std::optional<QDateTime>* date :
         {&file.creationDate(), &file.exifCreationDate(), &file.fileCreationDate(), &file.modificationDate(),
          &file.fileModificationDate()}) {
        if (date->has_value()) {
            return **date;
        }
    }
    return std::nullopt;
}

QString fileKey(const CameraFile& file, const CameraDevice* device) {
    QString deviceIdentifier = QStringLiteral("dispositivo");
    if (device) {
        if (auto id = device->persistentIDString()) {
            deviceIdentifier = *id;
        } else if (auto serial = device->serialNumberString()) {
            deviceIdentifier = *serial;
        } else if (auto name = device->name()) {
            deviceIdentifier = *name;
        }
    }
    const std::optional<QDateTime> date = dateOfFile(file);
    const double seconds = date ? double(date->toMSecsSinceEpoch()) / 1000.0 : 0.0;
    // printf's "%.0f" rounds halves to even; records written so far depend on exactly that.
    char secondsText[400];
    std::snprintf(secondsText, sizeof secondsText, "%.0f", seconds);
    return withXmlSafeCharacters(deviceIdentifier + QLatin1Char('|') + displayNameOfFile(file) +
                                 QLatin1Char('|') + QString::number(file.fileSize()) + QLatin1Char('|') +
                                 QLatin1String(secondsText) + QLatin1Char('|') +
                                 file.groupUUID().value_or(QString()));
}
