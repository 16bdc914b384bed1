// The importer end to end: the real controller, the simulated phone on a real folder, real copies and
// a real import record. Only the window is a recording.

#include "device/simulated/simulated_phone.h"
#include "tests/support/command_line_process.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/simulated_phone_folder.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>

#include <unistd.h>

namespace {

// Runs the controller against a folder that plays the phone, then judges each run by three things:
// the texts a recording toolkit kept, the files under the destination, and the import record saved
// beside them. A test adds its photos, writes the phone's description, calls launch() and only
// then gives the controller an order. Runs go on through the event loop, so the tests wait by
// polling conditions instead of expecting a result when the call returns. The recorded sheets are
// shared state: waitUntilIdle() takes any sheet as the sign of an ended run, so a test that starts
// a second run clears them first.
constexpr int kWaitMs = 30000;

/// Whether this process holds a file of `folder` open: a download being written there, which has no
/// name until it is whole.
bool writingInto(const QString& folder) {
    // The links under /proc lead to resolved paths, so the folder must be resolved too. The
    // closing slash keeps a folder such as "dia1" from matching files in "dia10". A folder that
    // does not exist yet resolves to nothing and leaves a prefix of just "/".
    const QByteArray prefix = QFile::encodeName(QFileInfo(folder).canonicalFilePath()) + '/';
    // QDir::System is needed because the link of a nameless file points at no existing path, and
    // Qt lists broken links only with that filter.
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd"))
                                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        // readlink adds no terminating zero and answers -1 when it fails, for instance for a
        // descriptor closed since the listing. Hence the explicit length below.
        const ssize_t length = ::readlink(
            QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), target, sizeof target);
        // The size check drops the bare "/" of a missing folder, which would otherwise match every
        // open file with an absolute path.
        if (prefix.size() > 1 && length > 0 && QByteArray(target, length).startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

// Everything lives under one temporary folder, and the members depend on one another in the order
// they are declared: the paths come from `temp`, `phoneFolder` from `phone`, and the controller
// points at `toolkit` and `settings`. Keep that order when adding a member.
class ImportEndToEndTest : public ::testing::Test {
protected:
    ImportEndToEndTest()
        : settings(temp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
          phone(temp.filePath(QStringLiteral("iPhone"))),
          phoneFolder(phone.folder),
          destination(temp.filePath(QStringLiteral("Fotos y Videos"))) {
        // launch() gives the controller no destination of its own, so this setting is what sends
        // the copies to the folder the tests look in.
        settings.setValue(QStringLiteral("DestinationRoot"), destination);
    }

    /// Starts the importer and waits until the phone's catalogue is read.
    void launch() {
        // The assignment builds the new controller before it destroys the old one. A test that
        // restarts the importer therefore resets `controller` first, so that two never share the
        // settings and the record.
        controller = std::make_unique<ImporterController>(ControllerEnvironment{
            &toolkit, &settings, simulatedPhoneBrowserFactory(phoneFolder, SimulatedPhoneOptions{200, 20}),
            std::nullopt});
        controller->applicationDidFinishLaunching();
        // A fatal assertion needs a function that returns void, which is why this helper reports
        // through the test framework and not through a result.
        ASSERT_TRUE(waitForStatus(QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo.")));
    }

    // Matches the whole text as it stands at the moment of polling. A status that may be replaced
    // quickly is better looked up in the label's history, as several tests do.
    bool waitForStatus(const QString& text) {
        return QTest::qWaitFor([&] { return toolkit.statusLabel.text() == text; }, kWaitMs);
    }
    bool waitUntilIdle() {
        // Not being busy is not enough, since that is also true before a run starts; a sheet must
        // have appeared as well. A sheet left from an earlier run would satisfy this at once.
        return QTest::qWaitFor([&] { return !controller->isBusy() && toolkit.sheets.size() > 0; }, kWaitMs);
    }
    QString lastSheet() const {
        return toolkit.sheets.isEmpty() ? QString() : toolkit.sheets.last().alert.messageText;
    }
    QString copyPath(int day, const QString& name) const { return SimulatedPhoneFolder::copyPath(destination, day, name); }
    bool onPhone(const QString& name) const { return phone.onPhone(name); }
    void addPhoto(const QString& name, int bytes, int day, QJsonObject extra = {}) {
        phone.addPhoto(name, bytes, day, std::move(extra));
    }
    void writeDescription(QJsonObject description = {}) { phone.writeDescription(std::move(description)); }
    // A missing or undecodable file comes back as an empty record, so a size of 0 means "no
    // receipts readable here", not that a record was written. It decodes importados.plist directly
    // instead of loading through RecordStore.
    ImportRecord recordOnDisk() const {
        return ImportRecordCodec::decode(readFile(destination + QStringLiteral("/.QuelmarImporter/importados.plist")))
            .value_or(ImportRecord());
    }

    // Declared first, so that it exists before the paths made from it and is removed after
    // everything that uses them.
    QTemporaryDir temp;
    QSettings settings;
    SimulatedPhoneFolder phone;
    QString phoneFolder;
    QString destination;
    RecordingToolkit toolkit;
    // Declared last, so it is destroyed first, while the toolkit and the settings it points at
    // still exist.
    std::unique_ptr<ImporterController> controller;
};

TEST_F(ImportEndToEndTest, BatchesImportTheOldestPendingFilesAndSurviveARestart) {
    // Listed in an order unlike their dates, so that the oldest-first order has to be made.
    for (int i = 1; i <= 45; ++i) {
        // 17 and 45 share no factor, so the 45 photos get the 45 days 0 to 44, one each: photo 1
        // falls on day 17, photo 2 on 34, photo 3 on 6 (51 - 45) and photo 45 on 0. With no ties,
        // the oldest twenty are well defined.
        addPhoto(photoName(i), 1000 + i, (i * 17) % 45);
    }
    writeDescription();
    launch();
    // Fatal, because the loop below indexes the first rows of the catalogue.
    ASSERT_EQ(controller->catalogue().size(), 45);

    // Clears the sheets before the press so that the wait sees this batch's own sheet. The 45
    // photos go in batches of 20, 20 and 5.
    const auto pressBatch = [&](qsizetype expectedCount) {
        toolkit.sheets.clear();
        controller->importNextBatch();
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(lastSheet(), QStringLiteral("Importación terminada: %1 correctos, 0 con error.").arg(expectedCount));
    };
    pressBatch(20);
    // Quit and start again: the record on disk carries on where the last batch stopped.
    controller->applicationWillTerminate();
    // The old controller has to be gone before launch() starts another on the same settings and
    // destination.
    controller.reset();
    launch();
    EXPECT_EQ(controller->remainingFiles().size(), 25);
    // The catalogue's first twenty rows are its oldest photos, so this shows both that the record
    // was read back and that the first batch took the oldest ones.
    for (int row = 0; row < 20; ++row) {
        EXPECT_TRUE(controller->isFileImported(*controller->catalogue()[row])) << row;
    }
    pressBatch(20);
    pressBatch(5);
    toolkit.sheets.clear();
    controller->importNextBatch();
    // No wait is needed: with nothing pending no run starts, and the sheet is there when the call
    // returns.
    EXPECT_EQ(lastSheet(), QStringLiteral("No hay archivos pendientes de importar."));

    const ImportRecord record = recordOnDisk();
    EXPECT_EQ(record.size(), 45);
    for (int i = 1; i <= 45; ++i) {
        SCOPED_TRACE(i);
        const QString copy = copyPath((i * 17) % 45, photoName(i));
        EXPECT_EQ(readFile(copy), readFile(phoneFolder + QStringLiteral("/DCIM/100APPLE/") + photoName(i)));
        bool found = false;
        for (const Receipt& receipt : record.receipts()) {
            // The receipts are searched by the path of the copy, so the test does not depend on
            // how the record builds its keys. A receipt without a path matches nothing.
            found = found || receipt.ruta == copy;
        }
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(toolkit.summaryLabel.text(), QStringLiteral("45 medios · 45 verificados · 0 pendientes · 0 seleccionados"));
}

// Four photos, four outcomes: 900 of 1000 bytes arrive and the size check fails; a reported size
// of 0 leaves nothing to compare, so the 500 bytes are accepted; one download fails; one is
// ordinary. That makes two correct and two with errors.
TEST_F(ImportEndToEndTest, ShortCopiesAndFailedDownloadsAreCountedAndLeftAsTheyAre) {
    addPhoto(QStringLiteral("corta.JPG"), 1000, 1, {{QStringLiteral("truncateDownloadTo"), 900}});
    addPhoto(QStringLiteral("sin tamaño.JPG"), 500, 2, {{QStringLiteral("reportedSize"), 0}});
    addPhoto(QStringLiteral("falla.JPG"), 700, 3, {{QStringLiteral("downloadError"), QStringLiteral("Se perdió la conexión")}});
    addPhoto(QStringLiteral("bien.JPG"), 800, 4);
    writeDescription();
    launch();
    controller->importAllRemaining();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(lastSheet(), QStringLiteral("Importación terminada: 2 correctos, 2 con error."));
    const QStringList statuses = toolkit.statusLabel.history;
    EXPECT_TRUE(statuses.contains(QStringLiteral("No se verificó corta.JPG: la copia mide 900 bytes y el original 1,0 kB")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("No se pudo copiar falla.JPG: Se perdió la conexión")));
    // The short copy stays on disk at its 900 bytes but gets no receipt, which is why its photo
    // still counts as pending.
    EXPECT_EQ(QFileInfo(copyPath(1, QStringLiteral("corta.JPG"))).size(), 900);
    EXPECT_EQ(QFileInfo(copyPath(2, QStringLiteral("sin tamaño.JPG"))).size(), 500);
    const ImportRecord record = recordOnDisk();
    EXPECT_EQ(record.size(), 2);
    EXPECT_EQ(toolkit.summaryLabel.text(), QStringLiteral("4 medios · 2 verificados · 2 pendientes · 0 seleccionados"));
}

TEST_F(ImportEndToEndTest, UnpluggedDuringARunEndsItAndDeletesNothing) {
    for (int i = 1; i <= 4; ++i) {
        addPhoto(photoName(i), 2 * 1024 * 1024, i);
    }
    // At 150 ms per MB a photo of 2 MiB takes about 300 ms, which leaves time to unplug the phone
    // after the first is verified and before the fourth is done.
    QJsonObject slow{{QStringLiteral("delayMsPerMB"), 150}};
    writeDescription(slow);
    launch();
    // Ticked before the run, so that a run that reached its end would delete. The photos must
    // survive even though at least one was already verified.
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->runTally().verified >= 1; }, kWaitMs));
    // The phone is unplugged by rewriting its description while the run goes on. The delay stays
    // in the same object, so only the connection changes.
    slow.insert(QStringLiteral("connected"), false);
    writeDescription(slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toolkit.sheets.isEmpty(); }, kWaitMs));
    EXPECT_EQ(lastSheet(), QStringLiteral("El iPhone se desconectó durante la importación."));
    EXPECT_EQ(toolkit.deviceLabel.text(), QStringLiteral("iPhone: no conectado"));
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(onPhone(photoName(i))) << i;
    }
    EXPECT_FALSE(controller->isBusy());
}

TEST_F(ImportEndToEndTest, DeleteAfterImportRemovesOnlyTheVerifiedCopiesFromThePhone) {
    addPhoto(photoName(1), 300, 1);
    addPhoto(photoName(2), 300, 2, {{QStringLiteral("downloadError"), QStringLiteral("Se perdió la conexión")}});
    addPhoto(photoName(3), 300, 3);
    writeDescription();
    launch();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    ASSERT_TRUE(waitUntilIdle());
    // Compares the whole list, so it also shows that an import followed by deletion ends in this
    // one sheet, with no separate one for the import.
    EXPECT_EQ(toolkit.sheetTexts(), QStringList{QStringLiteral("Borrado terminado: 2 correctos, 0 con error.")});
    EXPECT_FALSE(onPhone(photoName(1)));
    EXPECT_TRUE(onPhone(photoName(2)));
    EXPECT_FALSE(onPhone(photoName(3)));
    EXPECT_EQ(controller->catalogue().size(), 1);
    // Deleting from the phone takes nothing out of the record: the two receipts stay although
    // their photos are gone from the catalogue.
    EXPECT_EQ(recordOnDisk().size(), 2);
}

TEST_F(ImportEndToEndTest, DeletingEverythingReportsWhatThePhoneRefused) {
    for (int i = 1; i <= 6; ++i) {
        addPhoto(photoName(i), 100, i, i == 4 ? QJsonObject{{QStringLiteral("refuseDelete"), true}} : QJsonObject{});
    }
    writeDescription();
    launch();
    controller->importAllRemaining();
    ASSERT_TRUE(waitUntilIdle());
    toolkit.sheets.clear();
    // This only asks. The deletion starts when the recorded sheet is answered with its first
    // button and the word BORRAR.
    controller->confirmDeleteAll();
    toolkit.press(AlertFirstButtonReturn, QStringLiteral("BORRAR"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(toolkit.statusLabel.history.contains(QStringLiteral("1 archivo(s) no pudieron borrarse.")));
    EXPECT_EQ(lastSheet(), QStringLiteral("Borrado terminado: 5 correctos, 1 con error."));
    EXPECT_EQ(controller->catalogue().size(), 1);
    EXPECT_TRUE(onPhone(photoName(4)));
    // The record keeps every receipt: the copies are still there.
    EXPECT_EQ(recordOnDisk().size(), 6);
}

TEST_F(ImportEndToEndTest, TheWindowAndTheCommandLineShareTheRecordAndTheFolders) {
    for (int i = 1; i <= 6; ++i) {
        addPhoto(photoName(i), 1000 + i, i);
    }
    writeDescription();
    launch();
    // Sets the batch size to 3, so the window copies half of the six photos and leaves the other
    // half to the command line.
    toolkit.popUp.selected_ = QStringLiteral("3");
    controller->importNextBatch();
    ASSERT_TRUE(waitUntilIdle());
    controller->applicationWillTerminate();
    // The window's controller is closed before the other process starts, so the two use the record
    // one after the other.
    controller.reset();

    const CommandLineResult result =
        runCommandLine({QStringLiteral("--simulated-phone"), phoneFolder, QStringLiteral("--destino"), destination,
                        QStringLiteral("--importar"), QStringLiteral("pendientes")},
                       temp.filePath(QStringLiteral("config")));
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The command line skips what the window copied: only the other half is copied.
    EXPECT_TRUE(result.out.contains(QStringLiteral("Importación terminada: 3 correctos, 0 con error.")))
        << result.out.toStdString();

    launch();
    EXPECT_EQ(toolkit.summaryLabel.text(), QStringLiteral("6 medios · 6 verificados · 0 pendientes · 0 seleccionados"));
    EXPECT_EQ(recordOnDisk().size(), 6);
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readFile(copyPath(i, photoName(i))), readFile(phone.photoPath(photoName(i))));
        // Each photo has a day of its own, so a second copy made under another name would show up
        // here as a second file in the folder.
        EXPECT_EQ(QDir(QFileInfo(copyPath(i, photoName(i))).path()).entryList(QDir::Files).size(), 1);
    }
}

TEST_F(ImportEndToEndTest, HostileNamesFromThePhoneAreImportedInsideTheirDayFolderAndRecordedReadably) {
    // In turn: an embedded zero, which QStringLiteral keeps because it knows its length; control
    // characters; 305 bytes of plain letters; 204 characters that take 404 bytes in UTF-8; a bare
    // parent folder; a path that climbs out; and noncharacters with a lone surrogate.
    const QString hostile[] = {
        QStringLiteral("IMG\u0000.JPG"),
        QStringLiteral("a\u0001\u001f\t\r\n.JPG"),
        QString(300, QLatin1Char('n')) + QStringLiteral(".HEIC"),
        QString(200, QChar(0x00F1)) + QStringLiteral(".MOV"),
        QStringLiteral(".."),
        QStringLiteral("../../../fuera.JPG"),
        QStringLiteral("x\uFFFE\uFFFF") + QChar(0xD800) + QStringLiteral(".JPG"),
    };
    int day = 1;
    for (const QString& name : hostile) {
        // The file on the phone's folder keeps a plain name, since a file system could not hold
        // some of these. The odd name goes only into the description.
        const QString onDisk = QStringLiteral("h%1.JPG").arg(day);
        addPhoto(onDisk, 100 + day, day);
        QJsonObject entry = phone.entries.value(QStringLiteral("DCIM/100APPLE/") + onDisk).toObject();
        entry.insert(QStringLiteral("originalFilename"), name);
        entry.insert(QStringLiteral("name"), name);
        // value() gave a copy of the entry, so the changed one has to be put back.
        phone.entries.insert(QStringLiteral("DCIM/100APPLE/") + onDisk, entry);
        ++day;
    }
    // The phone's own name also becomes part of the path, so it gets the same treatment as the
    // file names.
    writeDescription(QJsonObject{{QStringLiteral("name"), QStringLiteral("../Mi\u0000iPhone\u0007/..")}});
    launch();
    controller->importAllRemaining();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(lastSheet(), QStringLiteral("Importación terminada: 7 correctos, 0 con error."));

    // Nothing outside the collection folder, everything one device, year and day folder down.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Fotos y Videos"), QStringLiteral("iPhone"),
                           QStringLiteral("settings.ini")}));
    int copies = 0;
    QDirIterator it(destination + QStringLiteral("/Importaciones iPhone"), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = it.next().mid(destination.size() + 1);
        // Four slashes are the collection folder, the device, the year, the day and then the file.
        // A name that kept a slash of its own would add a level.
        EXPECT_EQ(relative.count(QLatin1Char('/')), 4) << relative.toStdString();
        // Counted in UTF-8 bytes, because the usual Linux limit of 255 is in bytes: 200 "ñ" alone
        // are already 400.
        EXPECT_LE(it.fileName().toUtf8().size(), 255);
        ++copies;
    }
    EXPECT_EQ(copies, 7);

    // Other property-list readers take the record as it is.
    QProcess python;
    // plistlib raises an error on a malformed list and then prints no number, so the "7" shows
    // both that the file parses and that it has one top-level entry for each photo.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import plistlib, sys; print(len(plistlib.load(open(sys.argv[1], 'rb'))))"),
                  destination + QStringLiteral("/.QuelmarImporter/importados.plist")});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "7") << python.readAllStandardError().toStdString();

    // Read back at the next start, the record still knows every file.
    controller.reset();
    launch();
    EXPECT_TRUE(controller->remainingFiles().isEmpty());
}

/// A small tmpfs mounted over a folder for as long as it lives; needs root.
class SmallDisk {
public:
    explicit SmallDisk(const QString& folder) : folder_(folder) {
        QDir().mkpath(folder);
        // Without root the mount is not even tried, and mounted() stays false for the test to skip
        // itself.
        mounted_ =
            ::geteuid() == 0 && run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                     QStringLiteral("size=4m"), QStringLiteral("tmpfs"), folder});
    }
    // A test's local disk goes away before the fixture's controller does, so files may still be in
    // use. The lazy unmount detaches the folder anyway, and the temporary folder can then be
    // removed.
    ~SmallDisk() {
        if (mounted_) {
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder_});
        }
    }
    bool mounted() const { return mounted_; }
    // A remount changes the limit and keeps the contents, so the copies made while the disk was
    // full are still there afterwards.
    bool resize(qint64 bytes) {
        return run({QStringLiteral("-o"), QStringLiteral("remount,size=%1").arg(bytes), folder_});
    }

private:
    static bool run(const QStringList& arguments) {
        // QProcess::execute answers a negative number when the program cannot start or crashes, so
        // those count as failure too.
        return QProcess::execute(QStringLiteral("mount"), arguments) == 0;
    }
    QString folder_;
    bool mounted_ = false;
};

TEST_F(ImportEndToEndTest, AFullDiskLosesNothingAndDoublesNothingOnceThereIsRoomAgain) {
    // Mounted before launch(), so that whatever the controller writes to the destination lands on
    // the small disk.
    SmallDisk disk(destination);
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    // The phone reports no sizes, so nothing can be checked before the run: the disk fills in the
    // middle of it.
    for (int i = 1; i <= 6; ++i) {
        // Six photos of 1 MiB against a disk of 4 MiB.
        addPhoto(photoName(i), 1024 * 1024, i, {{QStringLiteral("reportedSize"), 0}});
    }
    writeDescription();
    const auto copiesAndLeftovers = [&] {
        int copies = 0;
        int leftovers = 0;
        QDirIterator it(destination, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The dot is tested first, so a hidden temporary counts as a leftover even inside the
            // metadata folder. The other files of that folder are neither copies nor leftovers.
            if (it.fileName().startsWith(QLatin1Char('.'))) {
                ++leftovers;
            } else if (!path.contains(QLatin1String("/.QuelmarImporter/"))) {
                EXPECT_EQ(QFileInfo(path).size(), 1024 * 1024) << path.toStdString();
                ++copies;
            }
        }
        return std::pair(copies, leftovers);
    };

    // Four copies fill the disk: the next ones run out of space half-way and leave nothing, the run
    // stops at the first of them, and the receipts of the four find no room either. Nothing counts
    // as imported, nothing fails one file at a time, and the phone's word is never used for the disk.
    launch();
    controller->importAllRemaining();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(toolkit.sheetTexts(),
              (QStringList{QStringLiteral("No se pudo guardar el registro de importación."),
                           QStringLiteral("La importación se detuvo: no se pudo guardar el registro. 0 correctos, 4 con error.")}));
    const QString filled = QStringLiteral("Se llenó el disco de %1: terminando la importación…").arg(destination);
    EXPECT_TRUE(std::any_of(toolkit.statusLabel.history.cbegin(), toolkit.statusLabel.history.cend(),
                            [&](const QString& status) { return status.startsWith(filled); }))
        << toolkit.statusLabel.history.join(QLatin1Char('\n')).toStdString();
    for (const QString& status : toolkit.statusLabel.history) {
        EXPECT_FALSE(status.contains(QStringLiteral("dispositivo"))) << status.toStdString();
    }
    EXPECT_EQ(copiesAndLeftovers(), std::pair(4, 0));
    EXPECT_EQ(recordOnDisk().size(), 0);
    EXPECT_EQ(controller->remainingFiles().size(), 6);

    // With room again, the four copies made without their receipts are taken as they are, and the
    // rest follows.
    ASSERT_TRUE(disk.resize(64 * 1024 * 1024));
    // The first run left two sheets, and without clearing them the next wait could end before the
    // second run did.
    toolkit.sheets.clear();
    controller->importAllRemaining();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(lastSheet(), QStringLiteral("Importación terminada: 6 correctos, 0 con error."));
    // Taking the four existing copies as they are gives exactly six files; copying them again
    // under new names would give ten.
    EXPECT_EQ(copiesAndLeftovers(), std::pair(6, 0));
    EXPECT_EQ(recordOnDisk().size(), 6);
}

TEST_F(ImportEndToEndTest, ARunTheDiskCannotHoldIsRefusedBeforeAnythingIsCopied) {
    SmallDisk disk(destination);
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    for (int i = 1; i <= 6; ++i) {
        // Here the phone does report the sizes, so the 6 MiB can be weighed against the 4 MiB disk
        // before the first copy.
        addPhoto(photoName(i), 1024 * 1024, i);
    }
    writeDescription();
    launch();
    controller->importAllRemaining();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(toolkit.sheetTexts().size(), 1);
    const QString said = toolkit.sheetTexts().constFirst();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Faltan "))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral(" en el disco de %1 para esta importación").arg(destination)))
        << said.toStdString();
    // Nothing at all under the collection folder, not even an empty day folder.
    EXPECT_EQ(QDirIterator(destination + QStringLiteral("/Importaciones iPhone")).hasNext(), false);
    EXPECT_EQ(controller->remainingFiles().size(), 6);
}

TEST_F(ImportEndToEndTest, ConfirmedQuitInTheMiddleOfACopyLeavesNoPartialFile) {
    addPhoto(photoName(1), 4 * 1024 * 1024, 1);
    addPhoto(photoName(2), 4 * 1024 * 1024, 1);
    // At 2000 ms per MB a photo of 4 MiB takes about 8 seconds, so the quit below falls well
    // inside the first copy.
    writeDescription({{QStringLiteral("delayMsPerMB"), 2000}});
    launch();
    controller->importAllRemaining();
    const QString dayFolder = QFileInfo(copyPath(1, photoName(1))).path();
    // Waits for a file really open in the day folder. Quitting earlier would prove nothing about a
    // half-written copy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return writingInto(dayFolder); }, kWaitMs));

    controller->terminate();
    ASSERT_EQ(toolkit.sheets.size(), 1);
    toolkit.press(AlertFirstButtonReturn);
    // The controller first ends the copy under way and then asks to quit, so the test waits for
    // that request before it tears the controller down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolkit.quitRequests > 0; }, kWaitMs));
    controller->applicationWillTerminate();
    controller.reset();
    // Hidden and system entries are listed too, so a leftover under a temporary name would be
    // seen. The folder is known to exist, since a file was open in it.
    EXPECT_EQ(QDir(dayFolder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    EXPECT_EQ(recordOnDisk().size(), 0);
}

TEST_F(ImportEndToEndTest, StopWithManySmallFilesAskedAheadEndsWithinTheFileArriving) {
    // Thirty-two small files are asked of the phone ahead: a stop drops those it has not started,
    // instead of copying them all first.
    constexpr int kPhotos = 100;
    for (int i = 1; i <= kPhotos; ++i) {
        addPhoto(photoName(i), 64 * 1024, 1);
    }
    // 64 KiB at 400 ms per MB is about 25 ms a photo, so the hundred need some 2.5 seconds and the
    // stop comes early in the run.
    writeDescription({{QStringLiteral("delayMsPerMB"), 400}});
    launch();
    controller->importAllRemaining();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->runTally().verified >= 3; }, kWaitMs));
    controller->stopImport();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(lastSheet().startsWith(QStringLiteral("Importación detenida: "))) << lastSheet().toStdString();
    const qsizetype copied = recordOnDisk().size();
    EXPECT_GE(copied, 3);
    // Three were verified when the stop was given; the margin is for those that arrive around that
    // moment. Finishing all that was asked ahead would give 32 or more.
    EXPECT_LE(copied, 6) << "the files the phone had not started were dropped";
    EXPECT_EQ(controller->remainingFiles().size(), kPhotos - copied);
    EXPECT_TRUE(lastSheet().endsWith(QStringLiteral("%1 pendientes.").arg(kPhotos - copied)))
        << lastSheet().toStdString();
}

TEST_F(ImportEndToEndTest, PhoneLockedDuringARunSaysSoAndLeavesTheRestPending) {
    for (int i = 1; i <= 4; ++i) {
        addPhoto(photoName(i), 1024 * 1024, i);
    }
    QJsonObject slow{{QStringLiteral("delayMsPerMB"), 300}};
    writeDescription(slow);
    launch();
    controller->importAllRemaining();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->runTally().verified >= 1; }, kWaitMs));
    slow.insert(QStringLiteral("locked"), true);
    writeDescription(slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toolkit.sheets.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(lastSheet().startsWith(QStringLiteral("El iPhone se bloqueó durante la importación: ")))
        << lastSheet().toStdString();
    EXPECT_FALSE(controller->isBusy());
    // Whatever the phone answers for the file under way, the rest stays pending.
    QTest::qWait(700);
    EXPECT_GE(recordOnDisk().size(), 1);
    // The one verified before the lock, and at most the one that was under way.
    EXPECT_LE(recordOnDisk().size(), 2);
    EXPECT_EQ(toolkit.sheets.size(), 1);
}
}  // namespace
