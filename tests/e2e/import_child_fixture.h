#pragma once

// A simulated phone of 40 photos, each of its own bytes, the import child run on it, and the checks
// of what a run cut short leaves on disk: shared by the crash test (the process killed) and the
// power-cut test (the power cut as well).

#include "ledger/import_record.h"
#include "ledger/record_store.h"
#include "tests/support/test_files.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

/// A figure a run of the test may set in the environment (how many kills, which seed), or `fallback`.
inline int numberFromEnvironment(const char* name, int fallback) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

#include <functional>
#include <random>

class ImportChildTest : public ::testing::Test {
protected:
    static constexpr int kFiles = 40;

    static QByteArray digest(const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }

    void SetUp() override { writePhone(); }

    /// Puts every photo on the phone (again).
    void writePhone() {
        QJsonObject files;
        for (int i = 0; i < kFiles; ++i) {
            // Sizes from a few bytes to 600 KiB, every file's bytes its own.
            std::mt19937 bytes(i);
            QByteArray content(int(bytes() % (600 * 1024)) + 1, '\0');
            for (char& c : content) {
                c = char(bytes());
            }
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
            writeFile(phone + QStringLiteral("/DCIM/100APPLE/") + name, content);
            originals.insert(digest(content), name);
            files.insert(
                QStringLiteral("DCIM/100APPLE/") + name,
                QJsonObject{
                    {QStringLiteral("originalFilename"), name},
                    {QStringLiteral("creationDate"),
                     QDateTime(QDate(2024, 3, 1 + i % 3), QTime(12, i), Qt::UTC).toString(Qt::ISODate)}});
        }
        writeFile(phone + QStringLiteral("/phone.json"),
                  QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("Mi iPhone")},
                                            {QStringLiteral("delayMsPerMB"), 40},
                                            {QStringLiteral("files"), files}})
                      .toJson());
    }

    /// Runs the child, with `arguments` after the phone and the destination; kills it after
    /// `killAfterMs` unless that is negative, or as soon as `killNow` answers true, then calls
    /// `killed`. Answers whether it ran to its end by itself.
    bool runChild(int killAfterMs, const QStringList& arguments = {},
                  const std::function<bool()>& killNow = {}, const std::function<void()>& killed = {}) {
        QProcess child;
        child.setProgram(QStringLiteral(QUELMAR_IMPORT_CHILD));
        child.setArguments(QStringList{phone, destination} + arguments);
        child.start();
        if (!child.waitForStarted(30000)) {
            ADD_FAILURE() << "the child did not start";
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        const int limitMs = killAfterMs >= 0 ? killAfterMs : 300000;
        for (;;) {
            const int left = int(limitMs - clock.elapsed());
            if (child.waitForFinished(std::max(0, killNow ? std::min(left, 2) : left))) {
                break;
            }
            if (left <= 0 || (killNow && killNow())) {
                if (killAfterMs < 0 && !killNow) {
                    ADD_FAILURE() << "the child did not end";
                }
                child.kill();
                if (killed) {
                    killed();
                }
                child.waitForFinished(30000);
                return false;
            }
        }
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        lastStatus = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        return true;
    }

    struct Found {
        int copies = 0;
        int duplicates = 0;
        int temporaries = 0;
        qint64 temporaryBytes = 0;
        /// Files under a copy's name whose bytes are not those of any original.
        QStringList notWhole;
        QHash<QByteArray, QString> copyOf; // digest of an original -> its copy
        int receiptsWithoutCopy = 0;
        bool recordUnreadable = false;
    };

    /// Checks what must hold after any interruption, and counts what is there: the record reads,
    /// journal included, and every receipt in it has its whole copy. Sets `receipts`.
    Found check() {
        Found found;
        QDirIterator it(destination, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName();
            if (name.startsWith(QLatin1String(".quelmar-descarga-")) ||
                name.startsWith(QLatin1String(".importados.plist."))) {
                ++found.temporaries;
                found.temporaryBytes += it.fileInfo().size();
                continue;
            }
            // Sidecars are no copies of their own: they go with a copy, and are checked with it.
            if (path.contains(QLatin1String("/.QuelmarImporter/")) || name.endsWith(QLatin1String(".AAE"))) {
                continue;
            }
            const QByteArray hash = digest(readFile(path));
            if (!originals.contains(hash)) {
                found.notWhole.append(path);
                continue;
            }
            // A copy lies under its original's name.
            EXPECT_TRUE(name.startsWith(originals.value(hash).chopped(4))) << path.toStdString();
            ++found.copies;
            if (found.copyOf.contains(hash)) {
                ++found.duplicates;
            }
            found.copyOf.insert(hash, path);
        }
        const QString metadata = destination + QStringLiteral("/.QuelmarImporter");
        const QString recordPath = metadata + QStringLiteral("/importados.plist");
        if (QFileInfo::exists(recordPath)) {
            found.recordUnreadable = !ImportRecordCodec::decode(readFile(recordPath));
            EXPECT_FALSE(found.recordUnreadable) << "the record does not read";
        }
        const RecordReadResult read = RecordStore(metadata).load();
        EXPECT_NE(read.outcome, RecordReadOutcome::Unreadable);
        found.recordUnreadable = found.recordUnreadable || read.outcome == RecordReadOutcome::Unreadable;
        for (auto receipt = read.record.receipts().cbegin(); receipt != read.record.receipts().cend();
             ++receipt) {
            const QByteArray bytes = readFile(receipt->ruta.value_or(QString()));
            const bool whole =
                originals.contains(digest(bytes)) && quint64(bytes.size()) == receipt->tamano.value_or(0);
            EXPECT_TRUE(whole) << "receipt without its whole copy: " << receipt.key().toStdString();
            found.receiptsWithoutCopy += whole ? 0 : 1;
        }
        receipts = int(read.record.size());
        return found;
    }

    QTemporaryDir temp;
    QString phone = temp.filePath(QStringLiteral("iPhone"));
    QString destination = temp.filePath(QStringLiteral("destino"));
    QHash<QByteArray, QString> originals; // digest -> name on the phone
    QString lastStatus;
    int receipts = 0;
};
