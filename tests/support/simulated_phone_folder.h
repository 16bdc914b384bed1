#pragma once

// A simulated phone's folder as a test builds it: photos dated in March 2024 and their phone.json.

#include "tests/support/test_files.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

struct SimulatedPhoneFolder {
    explicit SimulatedPhoneFolder(QString path) : folder(std::move(path)) {}

    /// Puts a photo on the phone: `bytes` long, dated `day` of March 2024 at noon UTC, with extra
    /// description keys.
    void addPhoto(const QString& name, int bytes, int day, QJsonObject extra = {}) {
        QByteArray content(bytes, '\0');
        for (int i = 0; i < bytes; ++i) {
            content[i] = char((i * 31 + day) & 0xff);
        }
        writeFile(photoPath(name), content);
        extra.insert(QStringLiteral("originalFilename"), name);
        extra.insert(QStringLiteral("name"), name);
        extra.insert(QStringLiteral("creationDate"), dayOf(day).toString(Qt::ISODate));
        entries.insert(QStringLiteral("DCIM/100APPLE/") + name, extra);
    }

    /// Writes phone.json: the phone "Mi iPhone" (unless `phone` names it) with `phone`'s keys and
    /// every photo's entry.
    void writeDescription(QJsonObject phone = {}) {
        if (!phone.contains(QStringLiteral("name"))) {
            phone.insert(QStringLiteral("name"), QStringLiteral("Mi iPhone"));
        }
        phone.insert(QStringLiteral("persistentID"), QStringLiteral("00008120-001A45813E9B401E"));
        phone.insert(QStringLiteral("files"), entries);
        writeFile(folder + QStringLiteral("/phone.json"), QJsonDocument(phone).toJson());
    }

    QString photoPath(const QString& name) const { return folder + QStringLiteral("/DCIM/100APPLE/") + name; }
    bool onPhone(const QString& name) const { return QFileInfo::exists(photoPath(name)); }

    /// Where the importer copies the photo of `day` under `destination`.
    static QString copyPath(const QString& destination, int day, const QString& name) {
        const QString date = dayOf(day).date().toString(QStringLiteral("yyyy-MM-dd"));
        return destination + QStringLiteral("/Importaciones iPhone/Mi iPhone/2024/") + date +
               QLatin1Char('/') + name;
    }

    static QDateTime dayOf(int day) {
        return QDateTime(QDate(2024, 3, 1).addDays(day), QTime(12, 0), Qt::UTC);
    }

    QString folder;
    QJsonObject entries;
};

inline QString photoName(int i) {
    return QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
}
