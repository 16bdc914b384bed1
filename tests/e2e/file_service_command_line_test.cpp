// The importer from a terminal with an iPhone read through its file service: the real executable, the
// real libimobiledevice and libusbmuxd in it, and the stand-in phone at the socket level.

#include "ledger/import_record.h"
#include "tests/support/command_line_process.h"
#include "tests/support/media_samples.h"
#include "tests/support/standin_phone/standin_phone.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

class FileServiceCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // The dates are written into the photos' own headers, one day apart, so each belongs in a
        // different day's folder and the first is the older.
        for (const auto& [name, taken] : {std::pair{QStringLiteral("IMG_0001.JPG"), "2024:03:07 12:00:00"},
                                          std::pair{QStringLiteral("IMG_0002.JPG"), "2024:03:08 12:00:00"}}) {
            writeFile(phonePath(name), jpegSample(ExifFields{QString::fromLatin1(taken), std::nullopt}));
        }
        // Started after the photos are written, so the first listing already finds them. A failed
        // start ends the set-up and the test body isn't run.
        phone = std::make_unique<StandInPhone>(
            QFile::encodeName(temp.filePath(QStringLiteral("phone"))).toStdString(),
            QFile::encodeName(socket()).toStdString());
        std::string error;
        ASSERT_TRUE(phone->start(&error)) << error;
    }

    QString phonePath(const QString& name) const {
        return temp.filePath(QStringLiteral("phone/DCIM/100APPLE/") + name);
    }
    QString socket() const { return temp.filePath(QStringLiteral("usbmuxd.sock")); }
    QString destination() const { return temp.filePath(QStringLiteral("Fotos y Videos")); }

    CommandLineResult run(const QStringList& arguments) {
        const std::unique_ptr<QProcess> process =
            startCommandLine(QStringList{QStringLiteral("--destino"), destination(),
                                         QStringLiteral("--esperar"), QStringLiteral("5")} +
                                 arguments,
                             temp.filePath(QStringLiteral("config")),
                             {{QStringLiteral("USBMUXD_SOCKET_ADDRESS"), QStringLiteral("UNIX:") + socket()},
                              // The headers' cache starts empty: the dates come from the phone's files.
                              {QStringLiteral("XDG_CACHE_HOME"), temp.filePath(QStringLiteral("cache"))}});
        return finishCommandLine(*process);
    }

    /// The JSON lines of `--listar --json`: the phone's first, then one a file.
    QList<QJsonObject> listing() {
        const CommandLineResult result = run({QStringLiteral("--listar"), QStringLiteral("--json")});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        QList<QJsonObject> objects;
        // A line that isn't valid JSON becomes an empty object and isn't dropped, so the count
        // stays right and the checks on its fields fail.
        for (const QString& line : result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            objects.append(QJsonDocument::fromJson(line.toUtf8()).object());
        return objects;
    }

    // Paths are relative to the folder of the copies and sorted, so they can be compared with a
    // literal list. Before the first import the folder doesn't exist and the list is empty.
    QStringList copies() const {
        QStringList found;
        const QString root = destination() + QStringLiteral("/Importaciones iPhone");
        for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            found.append(QDir(root).relativeFilePath(it.next()));
        found.sort();
        return found;
    }

    QTemporaryDir temp;
    std::unique_ptr<StandInPhone> phone;
};

TEST_F(FileServiceCommandLineTest, ListsAndImportsTheOriginalsThroughTheFileService) {
    QList<QJsonObject> objects = listing();
    // One line for the phone and two for its photos.
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects[0][QStringLiteral("nombre")].toString(), QStringLiteral("iPhone de prueba"));
    EXPECT_EQ(objects[0][QStringLiteral("id")].toString(), QString::fromStdString(phone->identity().udid));
    EXPECT_EQ(objects[1][QStringLiteral("nombre")].toString(), QStringLiteral("IMG_0001.JPG"));
    // The capture date from the file's own header, which PTP does not give.
    EXPECT_EQ(
        QDateTime::fromString(objects[1][QStringLiteral("fecha")].toString(), Qt::ISODate).toLocalTime(),
        QDateTime(QDate(2024, 3, 7), QTime(12, 0)));
    EXPECT_EQ(objects[1][QStringLiteral("estado")].toString(), QStringLiteral("pendiente"));

    // A batch of one takes the older photo, that of 7 March, and leaves the other pending.
    CommandLineResult result =
        run({QStringLiteral("--importar"), QStringLiteral("lote"), QStringLiteral("1")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(copies(), QStringList{QStringLiteral("iPhone de prueba/2024/2024-03-07/IMG_0001.JPG")});
    EXPECT_EQ(readFile(destination() + QStringLiteral("/Importaciones iPhone/") + copies().value(0)),
              readFile(phonePath(QStringLiteral("IMG_0001.JPG"))));

    // A new process reads the states, so they come from what the import left on disk.
    objects = listing();
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects[1][QStringLiteral("estado")].toString(), QStringLiteral("importado"));
    EXPECT_EQ(objects[2][QStringLiteral("estado")].toString(), QStringLiteral("pendiente"));

    // What an earlier run copied is not copied again.
    result = run({QStringLiteral("--importar"), QStringLiteral("pendientes")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Importación terminada: 1 correctos, 0 con error.")))
        << result.out.toStdString();
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(copies(), (QStringList{QStringLiteral("iPhone de prueba/2024/2024-03-07/IMG_0001.JPG"),
                                     QStringLiteral("iPhone de prueba/2024/2024-03-08/IMG_0002.JPG")}));
}

TEST_F(FileServiceCommandLineTest, ALockedPhoneEndsWithItsOwnExitCode) {
    phone->setLocked(true);
    const CommandLineResult result = run({QStringLiteral("--listar")});
    EXPECT_EQ(result.exitCode, 4) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("bloqueado"))) << result.err.toStdString();
}

} // namespace
