// The importer from a terminal: the real executable without its window, run as a child process on
// the simulated phone, with real copies and a real import record.

#include "ledger/import_record.h"
#include "tests/support/command_line_process.h"
#include "tests/support/media_samples.h"
#include "tests/support/simulated_phone_folder.h"
#include "tests/support/standin_phone/standin_phone.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Each test gets its own temporary folder holding the phone, the destination and the
// configuration. Runs within one test share all three, so a later run sees what an earlier one
// recorded and copied.
class CommandLineTest : public ::testing::Test {
protected:
    CommandLineTest()
        : phone(temp.filePath(QStringLiteral("iPhone"))),
          destination(temp.filePath(QStringLiteral("Fotos y Videos"))) {}

    CommandLineResult run(const QStringList& arguments) {
        return runCommandLine(withPhone(arguments), configHome());
    }

    /// Imports `photos` files of 2 MiB from a slow phone and answers once the program says it copies
    /// the `reached`-th; null (and a failure) when it never does.
    std::unique_ptr<QProcess> startSlowImport(int photos, int reached) {
        // Photo i is dated day i, so import order by date matches the numbering and tests can tell
        // which files came first. At 150 ms per MB a file of 2 MiB takes about 300 ms, which
        // leaves time to act while one is being copied.
        for (int i = 1; i <= photos; ++i) {
            phone.addPhoto(photoName(i), 2 * 1024 * 1024, i);
        }
        phone.writeDescription({{QStringLiteral("delayMsPerMB"), 150}});
        std::unique_ptr<QProcess> process = startCommandLine(
            withPhone({QStringLiteral("--importar"), QStringLiteral("pendientes")}), configHome());
        const QByteArray awaited = QStringLiteral("Copiando %1 de %2").arg(reached).arg(photos).toUtf8();
        QByteArray out;
        // Output is gathered across reads because the awaited text may arrive in pieces. Reading
        // here consumes it, so the tests that continue with this process look for their messages
        // on standard error.
        const bool seen = QTest::qWaitFor(
            [&] {
                process->waitForReadyRead(50);
                out += process->readAllStandardOutput();
                return out.contains(awaited);
            },
            60000);
        EXPECT_TRUE(seen) << out.toStdString();
        // On a timeout the process is destroyed on return, and QProcess kills a child that is
        // still running.
        return seen ? std::move(process) : nullptr;
    }
    // The phone and destination options go first and the test's own arguments follow. A run that
    // must do without the phone can't use this and builds its list itself.
    QStringList withPhone(const QStringList& arguments) const {
        return QStringList{QStringLiteral("--simulated-phone"), phone.folder, QStringLiteral("--destino"),
                           destination} +
               arguments;
    }
    QString configHome() const { return temp.filePath(QStringLiteral("config")); }

    // A record that can't be decoded counts as an empty one, so a test fails on its size or
    // contents instead of stopping here.
    ImportRecord recordOnDisk() const {
        return ImportRecordCodec::decode(
                   readFile(destination + QStringLiteral("/.QuelmarImporter/importados.plist")))
            .value_or(ImportRecord());
    }
    // Compares the full contents, with the file on the phone as the reference, so it is meant for
    // originals that haven't been deleted.
    bool copied(int day, const QString& name) const {
        return readFile(SimulatedPhoneFolder::copyPath(destination, day, name)) ==
               readFile(phone.photoPath(name));
    }
    /// Every file under the copies' folder, by path relative to it.
    QStringList filesInDestination() const {
        // Hidden files are included so that a leftover temporary with a dotted name would show up
        // in the counts. The list is sorted because directory iteration has no fixed order, and it
        // is empty when the folder was never made.
        QStringList found;
        const QString root = destination + QStringLiteral("/Importaciones iPhone");
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found.append(QDir(root).relativeFilePath(it.next()));
        }
        found.sort();
        return found;
    }

    // Must stay declared before the phone and the destination: members are built in declaration
    // order and both take their paths from it. It is also destroyed last, after the phone that
    // lives inside it.
    QTemporaryDir temp;
    SimulatedPhoneFolder phone;
    QString destination;
};

TEST_F(CommandLineTest, ImportsABatchThenNamedFilesThenEverythingPending) {
    // Photo 6 gets day 1 and photo 1 gets day 6, so choosing by name would pick the wrong files.
    for (int i = 1; i <= 6; ++i) {
        // Days unlike the names' order: the batch is the oldest by date.
        phone.addPhoto(photoName(i), 1000 + i, 7 - i);
    }
    phone.writeDescription();

    // A batch of 2 takes days 1 and 2, which are photos 6 and 5.
    CommandLineResult result =
        run({QStringLiteral("--importar"), QStringLiteral("lote"), QStringLiteral("2")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Importación terminada: 2 correctos, 0 con error.")))
        << result.out.toStdString();
    EXPECT_EQ(recordOnDisk().size(), 2);
    EXPECT_TRUE(copied(1, photoName(6)));
    EXPECT_TRUE(copied(2, photoName(5)));

    // One of the two named files is imported already: only the other is copied.
    result = run({QStringLiteral("--importar"), photoName(1), photoName(6)});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Importación terminada: 1 correctos, 0 con error.")));
    EXPECT_TRUE(copied(6, photoName(1)));

    // Six files less the batch of two and the one named file leave photos 2, 3 and 4.
    result = run({QStringLiteral("--importar"), QStringLiteral("pendientes")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Importación terminada: 3 correctos, 0 con error.")));
    EXPECT_EQ(recordOnDisk().size(), 6);
    EXPECT_EQ(filesInDestination().size(), 6);

    // Having nothing left to import still counts as success, with the notice on standard error,
    // and must not add a second copy of anything.
    result = run({QStringLiteral("--importar"), QStringLiteral("pendientes")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.err.contains(QStringLiteral("No hay archivos pendientes de importar.")));
    EXPECT_EQ(filesInDestination().size(), 6);
}

TEST_F(CommandLineTest, ListsTheCatalogueAsATableAndAsJsonLines) {
    phone.addPhoto(photoName(1), 1500, 3);
    phone.addPhoto(photoName(2), 2500, 1);
    phone.addPhoto(QStringLiteral("IMG_0003.MOV"), 3500, 2);
    phone.writeDescription();
    // The batch of one takes the oldest file, photo 2 of day 1. Both listings below therefore have
    // one imported file and two pending ones.
    ASSERT_EQ(run({QStringLiteral("--importar"), QStringLiteral("lote"), QStringLiteral("1")}).exitCode, 0);

    const CommandLineResult table = run({QStringLiteral("--listar")});
    EXPECT_EQ(table.exitCode, 0) << table.err.toStdString();
    const QStringList lines = table.out.split(QLatin1Char('\n'));
    // Finds a row by the name it starts with. A name that isn't listed gives an empty string,
    // which fails the checks that follow.
    const auto lineOf = [&](const QString& name) {
        for (const QString& line : lines) {
            if (line.startsWith(name)) {
                return line;
            }
        }
        return QString();
    };
    EXPECT_TRUE(lineOf(photoName(2)).contains(QStringLiteral("✓ Importado y verificado")));
    EXPECT_TRUE(lineOf(photoName(1)).endsWith(QStringLiteral("Pendiente")));
    EXPECT_TRUE(
        table.out.contains(QStringLiteral("3 medios · 1 verificados · 2 pendientes · 0 seleccionados")));

    const CommandLineResult json = run({QStringLiteral("--listar"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    QList<QJsonObject> objects;
    for (const QString& line : json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Every line has to parse as a JSON document on its own, so a reader can take the output
        // line by line.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects.append(document.object());
    }
    // One line for the phone and three for its files.
    ASSERT_EQ(objects.size(), 4);
    EXPECT_EQ(objects[0][QStringLiteral("tipo")].toString(), QStringLiteral("iphone"));
    EXPECT_EQ(objects[0][QStringLiteral("nombre")].toString(), QStringLiteral("Mi iPhone"));
    EXPECT_TRUE(objects[0][QStringLiteral("abierto")].toBool());
    EXPECT_EQ(objects[0][QStringLiteral("pendientes")].toInt(), 2);
    // In date order, days 1, 2 and 3, which differs from both the order of the names and the order
    // in which the files were added.
    const struct {
        QString name;
        int size;
        int day;
        QString state;
    } expected[] = {{photoName(2), 2500, 1, QStringLiteral("importado")},
                    {QStringLiteral("IMG_0003.MOV"), 3500, 2, QStringLiteral("pendiente")},
                    {photoName(1), 1500, 3, QStringLiteral("pendiente")}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Offset by one to pass over the phone's line.
        const QJsonObject& file = objects[i + 1];
        EXPECT_EQ(file[QStringLiteral("tipo")].toString(), QStringLiteral("archivo"));
        EXPECT_EQ(file[QStringLiteral("nombre")].toString(), expected[i].name);
        EXPECT_EQ(file[QStringLiteral("tamano")].toInteger(), expected[i].size);
        // Compared as points in time and not as text, so the time zone in which the date is
        // written doesn't matter.
        EXPECT_EQ(QDateTime::fromString(file[QStringLiteral("fecha")].toString(), Qt::ISODate),
                  SimulatedPhoneFolder::dayOf(expected[i].day));
        EXPECT_EQ(file[QStringLiteral("estado")].toString(), expected[i].state);
    }
}

TEST_F(CommandLineTest, ANameFromThePhoneNeitherDrivesTheTerminalNorSplitsALine) {
    phone.addPhoto(photoName(1), 100, 1);
    // Holds an escape sequence that would set a terminal's title, then a line feed that would
    // start a forged line, and a carriage return that would send the cursor back over the text.
    const QString hostile = QStringLiteral("IMG\x1b]0;titulo\x07\nlinea falsa\r.JPG");
    // The entry is a copy, so it has to be inserted again under the same key after the change. The
    // key keeps the plain path: only the names the phone reports become hostile, while the file
    // itself stays where it was added.
    QJsonObject entry = phone.entries.value(QStringLiteral("DCIM/100APPLE/") + photoName(1)).toObject();
    entry.insert(QStringLiteral("originalFilename"), hostile);
    entry.insert(QStringLiteral("name"), hostile);
    phone.entries.insert(QStringLiteral("DCIM/100APPLE/") + photoName(1), entry);
    phone.writeDescription();

    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--listar")},
          QStringList{QStringLiteral("--importar"), QStringLiteral("pendientes")}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLineResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        // Both streams are checked because either may be shown on a terminal. The words of the
        // forged line may still appear, but not at the start of a line of their own.
        for (const QString& output : {result.out, result.err}) {
            EXPECT_FALSE(output.contains(QLatin1Char('\x1b')));
            EXPECT_FALSE(output.contains(QLatin1Char('\r')));
            EXPECT_FALSE(output.contains(QStringLiteral("\nlinea falsa")));
        }
    }
    // The copy stays inside the day's folder whatever the name.
    EXPECT_EQ(filesInDestination().size(), 1);
    // Day 1 of the simulated phone is 2 March 2024. A single file under that folder shows that the
    // name neither led the copy elsewhere nor produced a second one.
    EXPECT_TRUE(filesInDestination().value(0).startsWith(QStringLiteral("Mi iPhone/2024/2024-03-02/")));
}

// Pins the exit codes that scripts depend on: 0 when everything went well, 1 when part of the work
// failed, 2 for arguments that can't be carried out, 3 for no phone, 4 for a locked phone and 5
// for a destination that can't be written. The same code must come out whichever way the phone is
// reached, hence the two locked rows.
TEST_F(CommandLineTest, ExitCodesTellWhatWentWrong) {
    // StandIn: an iPhone read through its file service, the stand-in phone behind libusbmuxd's socket.
    enum class Phone { Absent, Unlocked, Locked, WithFailingFile, StandIn, StandInLocked };
    const struct {
        const char* what;
        Phone phone;
        bool destinationUnderAFile;
        QStringList arguments;
        int exitCode;
        QString saysOnStandardError;
    } cases[] = {
        {"no phone",
         Phone::Absent,
         false,
         {QStringLiteral("--listar")},
         3,
         QStringLiteral("No se encontró ningún iPhone")},
        {"locked phone",
         Phone::Locked,
         false,
         {QStringLiteral("--importar"), QStringLiteral("pendientes")},
         4,
         QStringLiteral("El iPhone está bloqueado")},
        {"destination cannot be made",
         Phone::Unlocked,
         true,
         {QStringLiteral("--importar"), QStringLiteral("pendientes")},
         5,
         QStringLiteral("No se puede escribir en el destino")},
        {"a file fails",
         Phone::WithFailingFile,
         false,
         {QStringLiteral("--importar"), QStringLiteral("pendientes")},
         1,
         QStringLiteral("Importación terminada: 1 correctos, 1 con error.")},
        {"unknown option",
         Phone::Unlocked,
         false,
         {QStringLiteral("--importarr")},
         2,
         QStringLiteral("importarr")},
        {"nothing to do", Phone::Unlocked, false, {}, 2, QStringLiteral("Indicá qué hacer")},
        {"batch of zero",
         Phone::Unlocked,
         false,
         {QStringLiteral("--importar"), QStringLiteral("lote"), QStringLiteral("0")},
         2,
         QStringLiteral("«lote»")},
        {"deletion without confirmation",
         Phone::Unlocked,
         false,
         {QStringLiteral("--borrar-importados")},
         2,
         QStringLiteral("--confirmar")},
        {"a batch through the file service",
         Phone::StandIn,
         false,
         {QStringLiteral("--importar"), QStringLiteral("lote"), QStringLiteral("1")},
         0,
         QStringLiteral("Importación terminada: 1 correctos, 0 con error.")},
        {"a locked phone behind usbmuxd",
         Phone::StandInLocked,
         false,
         {QStringLiteral("--importar"), QStringLiteral("pendientes")},
         4,
         QStringLiteral("El iPhone está bloqueado")},
        {"a name the phone does not have",
         Phone::Unlocked,
         false,
         {QStringLiteral("--importar"), QStringLiteral("IMG_9999.JPG")},
         2,
         QStringLiteral("IMG_9999.JPG")},
    };
    // Each row gets its own folder, so no record, configuration or copy carries over from the row
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir caseTemp;
        SimulatedPhoneFolder casePhone(caseTemp.filePath(QStringLiteral("iPhone")));
        QString caseDestination = caseTemp.filePath(QStringLiteral("destino"));
        // A regular file stands where a parent folder is needed, so creating the destination fails
        // whatever permissions the user running the tests has.
        if (c.destinationUnderAFile) {
            writeFile(caseTemp.filePath(QStringLiteral("archivo")), "no es una carpeta");
            caseDestination = caseTemp.filePath(QStringLiteral("archivo/destino"));
        }
        const bool standIn = c.phone == Phone::StandIn || c.phone == Phone::StandInLocked;
        std::unique_ptr<StandInPhone> standInPhone;
        const QString socket = caseTemp.filePath(QStringLiteral("usbmuxd.sock"));
        // The photo, the lock state and the socket all have to be in place before the importer
        // starts, since it looks for the phone by itself.
        if (standIn) {
            writeFile(caseTemp.filePath(QStringLiteral("telefono/DCIM/100APPLE/IMG_0001.JPG")),
                      jpegSample(ExifFields{QStringLiteral("2024:03:07 12:00:00"), std::nullopt}));
            standInPhone = std::make_unique<StandInPhone>(
                QFile::encodeName(caseTemp.filePath(QStringLiteral("telefono"))).toStdString(),
                QFile::encodeName(socket).toStdString());
            standInPhone->setLocked(c.phone == Phone::StandInLocked);
            std::string error;
            ASSERT_TRUE(standInPhone->start(&error)) << error;
        } else if (c.phone != Phone::Absent) {
            casePhone.addPhoto(photoName(1), 100, 1);
            // The error is attached to the second photo alone, so that row ends with one correct
            // and one failed. In the other rows the extra fields are empty and both photos are
            // ordinary.
            casePhone.addPhoto(
                photoName(2), 100, 2,
                c.phone == Phone::WithFailingFile
                    ? QJsonObject{{QStringLiteral("downloadError"), QStringLiteral("Se perdió la conexión")}}
                    : QJsonObject{});
            casePhone.writeDescription({{QStringLiteral("locked"), c.phone == Phone::Locked}});
        }
        const QStringList phoneArguments =
            standIn ? QStringList{} : QStringList{QStringLiteral("--simulated-phone"), casePhone.folder};
        // The environment points libusbmuxd at this row's socket and keeps the cache inside its
        // folder, away from the user's own. The process is a temporary that lives until the end of
        // this statement, long enough for the result to be collected from it.
        const CommandLineResult result = finishCommandLine(*startCommandLine(
            phoneArguments +
                QStringList{QStringLiteral("--destino"), caseDestination, QStringLiteral("--esperar"),
                            standIn ? QStringLiteral("5") : QStringLiteral("1")} +
                c.arguments,
            caseTemp.filePath(QStringLiteral("config")),
            standIn ? QList<std::pair<QString, QString>>{
                          {QStringLiteral("USBMUXD_SOCKET_ADDRESS"), QStringLiteral("UNIX:") + socket},
                          {QStringLiteral("XDG_CACHE_HOME"), caseTemp.filePath(QStringLiteral("cache"))}}
                    : QList<std::pair<QString, QString>>{}));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        // The two streams are joined because a summary of an import may be on either, depending on
        // how the run ended.
        EXPECT_TRUE(QString(result.err + result.out).contains(c.saysOnStandardError))
            << result.err.toStdString();
        // Codes 2 to 5 mean that the run was refused before any copying, so not even the folder
        // for the copies may exist. Codes 0 and 1 come from runs that did copy.
        if (c.exitCode != 1 && c.exitCode != 0) {
            EXPECT_FALSE(QFileInfo::exists(caseDestination + QStringLiteral("/Importaciones iPhone")));
        }
    }
}

TEST_F(CommandLineTest, CheckFindsChangedAndMissingCopiesWithoutThePhone) {
    for (int i = 1; i <= 3; ++i) {
        phone.addPhoto(photoName(i), 3000, i);
    }
    phone.writeDescription();
    ASSERT_EQ(run({QStringLiteral("--importar"), QStringLiteral("pendientes")}).exitCode, 0);
    // No phone option is given, so the check has to work from the record and the copies alone.
    const QStringList arguments{QStringLiteral("--destino"), destination, QStringLiteral("--comprobar")};
    CommandLineResult result = runCommandLine(arguments, configHome());
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Copias comprobadas: 3 (3 por su contenido, 0 solo por su "
                                                   "tamaño). Faltan 0 y cambiaron 0.")))
        << result.out.toStdString();

    const QString changed = SimulatedPhoneFolder::copyPath(destination, 1, photoName(1));
    const QString missing = SimulatedPhoneFolder::copyPath(destination, 2, photoName(2));
    QByteArray bytes = readFile(changed);
    // Flipping bits with a non-zero mask is certain to change the byte, while the size stays at
    // 3000. A comparison of sizes would miss it, so only a check of the contents can find this
    // copy.
    bytes[100] = char(bytes[100] ^ 0x55);
    writeFile(changed, bytes);
    ASSERT_TRUE(QFile::remove(missing));
    result = runCommandLine(arguments, configHome());
    // The check itself ran to its end, but copies that are missing or changed make it a partial
    // result, as a failed file does in an import.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.contains(QStringLiteral("Faltan 1 y cambiaron 1."))) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Falta: ") + missing)) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Cambió: ") + changed)) << result.out.toStdString();
}

TEST_F(CommandLineTest, ADeletionKeepsTheOriginalsOfChangedAndMissingCopiesAndSaysWhy) {
    for (int i = 1; i <= 3; ++i) {
        phone.addPhoto(photoName(i), 3000, i);
    }
    phone.writeDescription();
    ASSERT_EQ(run({QStringLiteral("--importar"), QStringLiteral("pendientes")}).exitCode, 0);
    const QString changed = SimulatedPhoneFolder::copyPath(destination, 1, photoName(1));
    QByteArray bytes = readFile(changed);
    // Same size, different contents: the deletion has to read the copy again and can't rely on the
    // record or the length.
    bytes[100] = char(bytes[100] ^ 0x55);
    writeFile(changed, bytes);
    ASSERT_TRUE(QFile::remove(SimulatedPhoneFolder::copyPath(destination, 2, photoName(2))));

    const CommandLineResult result = run({QStringLiteral("--borrar-importados"), QStringLiteral("--confirmar")});
    // The original that was held back makes the run a partial one, even though photo 3 was
    // deleted.
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_TRUE(phone.onPhone(photoName(1)));
    EXPECT_TRUE(phone.onPhone(photoName(2)));
    EXPECT_FALSE(phone.onPhone(photoName(3)));
    // The summary counts only what was deleted: the line behind it is all that tells the changed copy's
    // original from the deleted ones. A copy that is gone leaves its file pending, never a candidate.
    const QString said = result.err + result.out;
    EXPECT_TRUE(said.contains(photoName(1) + QStringLiteral(": su copia cambió desde que se importó; el original "
                                                             "queda en el iPhone")))
        << said.toStdString();
}

TEST_F(CommandLineTest, DeletesOnlyVerifiedOriginalsAndOnlyWhenConfirmed) {
    // Photos 1 and 4 go through in full, photo 2 can't be copied, and photo 3 is copied but the
    // phone refuses to delete it.
    phone.addPhoto(photoName(1), 300, 1);
    phone.addPhoto(photoName(2), 300, 2,
                   {{QStringLiteral("downloadError"), QStringLiteral("Se perdió la conexión")}});
    phone.addPhoto(photoName(3), 300, 3, {{QStringLiteral("refuseDelete"), true}});
    phone.addPhoto(photoName(4), 300, 4);
    phone.writeDescription();

    // Import and deletion are asked for in one run, so the deletion must work from what this same
    // run has just verified.
    const CommandLineResult result =
        run({QStringLiteral("--importar"), QStringLiteral("pendientes"),
             QStringLiteral("--borrar-importados"), QStringLiteral("--confirmar")});
    // A copy failed and the phone kept one original: both make the run a partial one.
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    // Photos 1 and 4 are the two deleted and photo 3 is the error. Photo 2 isn't counted, because
    // without a copy it was never up for deletion.
    EXPECT_TRUE(result.err.contains(QStringLiteral("Borrado terminado: 2 correctos, 1 con error.")))
        << result.err.toStdString();
    EXPECT_FALSE(phone.onPhone(photoName(1)));
    EXPECT_TRUE(phone.onPhone(photoName(2)));
    EXPECT_TRUE(phone.onPhone(photoName(3)));
    EXPECT_FALSE(phone.onPhone(photoName(4)));
    // Photos 1, 3 and 4. Deleting an original doesn't remove its entry from the record.
    EXPECT_EQ(recordOnDisk().size(), 3);
}

TEST_F(CommandLineTest, ImportsThroughLibgphoto2sDirectoryDriver) {
    phone.addPhoto(photoName(1), 5000, 1);
    phone.addPhoto(photoName(2), 7000, 2);
    // The driver presents an ordinary folder as a camera, so the photos are used without writing
    // the simulated phone's description. HOME is moved into the temporary folder so that
    // libgphoto2's settings don't come from, or end up in, the user's own home.
    std::unique_ptr<QProcess> process = startCommandLine(
        {QStringLiteral("--camera-model"), QStringLiteral("Directory Browse"),
         QStringLiteral("--camera-port"), QStringLiteral("disk:") + phone.folder, QStringLiteral("--destino"),
         destination, QStringLiteral("--importar"), QStringLiteral("pendientes")},
        configHome(), {{QStringLiteral("HOME"), temp.path()}});
    const CommandLineResult result = finishCommandLine(*process);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(recordOnDisk().size(), 2);
    EXPECT_EQ(filesInDestination().size(), 2);
}

TEST_F(CommandLineTest, APhoneLockedMidRunIsNeverAllDone) {
    // The exit-code table's row that needs the phone to change in the middle of the run: a service
    // reading 0 would take the files left pending for done.
    constexpr int kPhotos = 6;
    // Waiting for the second of six files leaves four still to start, over a second of copying in
    // which the importer can notice the lock.
    std::unique_ptr<QProcess> process = startSlowImport(kPhotos, 2);
    ASSERT_TRUE(process);
    // The description is rewritten while the importer runs. The delay is given again so that the
    // remaining files stay as slow as before.
    phone.writeDescription({{QStringLiteral("delayMsPerMB"), 150}, {QStringLiteral("locked"), true}});
    const CommandLineResult result = finishCommandLine(*process);
    // The same code as for a phone that was locked from the start.
    EXPECT_EQ(result.exitCode, 4) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("El iPhone se bloqueó durante la importación")))
        << result.err.toStdString();
    EXPECT_LT(recordOnDisk().size(), kPhotos);
}

TEST_F(CommandLineTest, CtrlCStopsAfterTheFileUnderWayAndKeepsTheRecordWhole) {
    constexpr int kPhotos = 8;
    std::unique_ptr<QProcess> process = startSlowImport(kPhotos, 3);
    ASSERT_TRUE(process);
    ::kill(pid_t(process->processId()), SIGINT);
    const CommandLineResult result = finishCommandLine(*process);
    // 128 plus 2, the number of SIGINT, which is what a shell reports for a program ended by
    // Ctrl+C.
    EXPECT_EQ(result.exitCode, 130) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("Importación detenida")));

    // The file under way was finished and recorded (a busy machine may have begun the next one
    // before the signal came); nothing after it was started, and no piece of a file is left.
    const ImportRecord record = recordOnDisk();
    const int imported = int(record.size());
    // The signal was sent once the third file was announced. Two were complete by then and the
    // third has to be finished, so fewer than three would mean that it was dropped.
    EXPECT_GE(imported, 3);
    EXPECT_LT(imported, kPhotos);
    const QStringList onDisk = filesInDestination();
    // Equal counts rule out both a file without an entry and a leftover temporary, since hidden
    // files are counted too.
    EXPECT_EQ(onDisk.size(), imported) << onDisk.join(QLatin1Char(' ')).toStdString();
    // Files are imported in date order and photo i has day i, so a record of n entries must stand
    // for photos 1 to n.
    for (int i = 1; i <= imported; ++i) {
        EXPECT_TRUE(copied(i, photoName(i))) << i;
    }
}

TEST_F(CommandLineTest, ASecondCtrlCAbandonsTheFileUnderWayAndLeavesNoPieceOfIt) {
    constexpr int kPhotos = 8;
    // Files slow enough that the one under way is far from whole when the second Ctrl+C comes.
    for (int i = 1; i <= kPhotos; ++i) {
        // At 400 ms per MB, 8 MiB take about 3.2 seconds. The 300 ms files of the slow import
        // above would be too close to the 200 ms pause between the signals.
        phone.addPhoto(photoName(i), 8 * 1024 * 1024, i);
    }
    phone.writeDescription({{QStringLiteral("delayMsPerMB"), 400}});
    std::unique_ptr<QProcess> process = startCommandLine(
        withPhone({QStringLiteral("--importar"), QStringLiteral("pendientes")}), configHome());
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            process->waitForReadyRead(50);
            out += process->readAllStandardOutput();
            return out.contains("Copiando 2 de");
        },
        60000))
        << out.toStdString();
    ::kill(pid_t(process->processId()), SIGINT);
    // The pause lets the first signal be handled before the second is sent. Two sent back to back
    // could be merged into one, since a signal that is already pending isn't queued again.
    QTest::qWait(200);
    ::kill(pid_t(process->processId()), SIGINT);
    const CommandLineResult result = finishCommandLine(*process);
    EXPECT_EQ(result.exitCode, 130) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("Descartando los archivos en camino"))) << result.err.toStdString();
    // Every file on disk is a whole, recorded copy: the abandoned one left nothing, not even a piece.
    const ImportRecord record = recordOnDisk();
    // There is no lower bound here, unlike after a single Ctrl+C, because the file under way is
    // meant to be given up.
    EXPECT_LT(int(record.size()), kPhotos);
    const QStringList onDisk = filesInDestination();
    EXPECT_EQ(onDisk.size(), int(record.size())) << onDisk.join(QLatin1Char(' ')).toStdString();
    for (int i = 1; i <= int(record.size()); ++i) {
        EXPECT_TRUE(copied(i, photoName(i))) << i;
    }
}

} // namespace
