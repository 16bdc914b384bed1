// Imports killed at random moments: a child process imports from the simulated phone and is killed
// (SIGKILL) after a seeded random delay, again and again; after every kill, and after a last run left
// to finish, what is on disk must hold up. QUELMAR_CRASH_KILLS sets the number of kills (scripts/
// crash-test runs hundreds), QUELMAR_CRASH_SEED the seed.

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

#include <cstdio>
#include <random>

namespace {

constexpr int kFiles = 40;

QByteArray digest(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override {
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

    /// Runs the child; kills it after `killAfterMs` unless it is negative. Answers whether it ran to
    /// its end by itself.
    bool runChild(int killAfterMs) {
        QProcess child;
        child.setProgram(QStringLiteral(QUELMAR_IMPORT_CHILD));
        child.setArguments({phone, destination});
        child.start();
        if (!child.waitForStarted(30000)) {
            ADD_FAILURE() << "the child did not start";
            return false;
        }
        if (killAfterMs >= 0 && !child.waitForFinished(killAfterMs)) {
            child.kill();
            child.waitForFinished(30000);
            return false;
        }
        child.waitForFinished(300000);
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
    };

    /// Checks what must hold after any kill, and counts what is there.
    Found check() {
        Found found;
        QHash<QByteArray, QString> copyOf; // digest of an original -> its copy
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
            if (path.contains(QLatin1String("/.QuelmarImporter/"))) {
                continue;
            }
            const QByteArray hash = digest(readFile(path));
            // Every copy is whole: its bytes are those of one original, under that original's name.
            EXPECT_TRUE(originals.contains(hash)) << "not a whole copy: " << path.toStdString();
            EXPECT_TRUE(name.startsWith(originals.value(hash).chopped(4))) << path.toStdString();
            ++found.copies;
            if (copyOf.contains(hash)) {
                ++found.duplicates;
            }
            copyOf.insert(hash, path);
        }
        // The record reads, journal included, and every receipt in it has its whole copy.
        const QString metadata = destination + QStringLiteral("/.QuelmarImporter");
        const QString recordPath = metadata + QStringLiteral("/importados.plist");
        if (QFileInfo::exists(recordPath)) {
            EXPECT_TRUE(ImportRecordCodec::decode(readFile(recordPath))) << "the record does not read";
        }
        const RecordReadResult read = RecordStore(metadata).load();
        EXPECT_NE(read.outcome, RecordReadOutcome::Unreadable);
        for (auto receipt = read.record.receipts().cbegin(); receipt != read.record.receipts().cend(); ++receipt) {
            const QByteArray bytes = readFile(receipt->ruta.value_or(QString()));
            EXPECT_TRUE(originals.contains(digest(bytes))) << "receipt without its copy: " << receipt.key().toStdString();
            EXPECT_EQ(quint64(bytes.size()), receipt->tamano.value_or(0));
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

TEST_F(CrashTest, KilledAtRandomMomentsNothingIsLostDoubledOrLeftBehind) {
    const int kills = qEnvironmentVariableIsSet("QUELMAR_CRASH_KILLS")
                          ? qEnvironmentVariableIntValue("QUELMAR_CRASH_KILLS")
                          : 4;
    const unsigned seed = qEnvironmentVariableIsSet("QUELMAR_CRASH_SEED")
                              ? unsigned(qEnvironmentVariableIntValue("QUELMAR_CRASH_SEED"))
                              : 20261216u;
    // How long a whole run takes here, so that kills land anywhere in one.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runChild(-1));
    const int fullRunMs = int(clock.elapsed());
    ASSERT_EQ(check().copies, kFiles);
    QDir(destination).removeRecursively();

    std::mt19937 random(seed);
    int killsLeavingTemporaries = 0;
    int mostTemporaries = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE(kill);
        if (receipts == kFiles) {
            // Everything is in: start over, so that kills keep landing in the middle of copies.
            QDir(destination).removeRecursively();
            receipts = 0;
        }
        runChild(int(random() % unsigned(fullRunMs + 1)));
        const Found found = check();
        EXPECT_EQ(found.duplicates, 0);
        killsLeavingTemporaries += found.temporaries > 0 ? 1 : 0;
        mostTemporaries = std::max(mostTemporaries, found.temporaries);
        if (HasFailure()) {
            break;
        }
    }
    // A last run, left to finish, imports the rest and clears what the kills left.
    ASSERT_TRUE(runChild(-1));
    const Found last = check();
    EXPECT_EQ(last.copies, kFiles);
    EXPECT_EQ(last.duplicates, 0);
    EXPECT_EQ(last.temporaries, 0);
    EXPECT_EQ(receipts, kFiles);
    std::printf(
        "%d muertes (semilla %u, una importación entera: %d ms): %d dejaron temporales (a lo sumo %d), "
        "0 duplicados, 0 recibos sin copia; tras la última: %d copias, %d temporales\n",
        kills, seed, fullRunMs, killsLeavingTemporaries, mostTemporaries, last.copies, last.temporaries);
}

} // namespace
