/*
 * These tests drive the controller to see where pictures are put: how the folder of a file follows
 * from the phone's name and the picture's date, what comes back when it cannot be made, and what
 * changes when another destination is chosen. Results are read back from the controller, the fake
 * toolkit and the settings. Choosing a folder takes two steps: chooseDestination() leaves a
 * request and a handler in the toolkit, and the test answers by calling that handler with a path
 * or with nullopt.
 */
#include "tests/support/controller_fixture.h"

#include <QThread>
#include <QThreadPool>

namespace {

class DestinationTest : public ControllerTest {};

TEST_F(DestinationTest, DayFolderFollowsTheLocalDateOfThePicture) {
    launch();
    // 23:30 local time on 31 December, whatever zone the machine is in.
    const QDateTime lastMinutes(QDate(2023, 12, 31), QTime(23, 30), Qt::LocalTime);
    FakeFilePtr late = phone->addFile(photo(QStringLiteral("IMG.JPG"), 1, lastMinutes));
    CameraFileAttributes undated;
    undated.name = QStringLiteral("x.jpg");
    FakeFilePtr noDate = phone->addFile(undated);
    // The slash, the colon and the question mark each turn into a dash in the folder name, giving
    // "A-B-C-". A slash left as it is would add a folder level.
    phone->name_ = QStringLiteral("A/B:C?");
    connectReadyPhone();

    std::optional<Error> error;
    // In a zone an hour or more behind UTC this moment is already 1 January 2024 by UTC, so a
    // folder built from the UTC date would end in 2024/2024-01-01 and fail here.
    EXPECT_EQ(controller->folderForFile(*late, error),
              destination + QStringLiteral("/Importaciones iPhone/A-B-C-/2023/2023-12-31"));
    EXPECT_FALSE(error);
    EXPECT_TRUE(
        QFileInfo(destination + QStringLiteral("/Importaciones iPhone/A-B-C-/2023/2023-12-31")).isDir());

    // A picture without a date of its own is filed under the current day, so the expected path has
    // to be built at run time.
    const QDate today = QDate::currentDate();
    EXPECT_EQ(controller->folderForFile(*noDate, error),
              destination + QStringLiteral("/Importaciones iPhone/A-B-C-/") +
                  today.toString(QStringLiteral("yyyy")) + QLatin1Char('/') +
                  today.toString(QStringLiteral("yyyy-MM-dd")));

    // With no name at all, as opposed to an odd one, the phone's folder is plainly "iPhone".
    phone->name_.reset();
    EXPECT_TRUE(controller->folderForFile(*late, error)
                    .contains(QStringLiteral("/Importaciones iPhone/iPhone/2023/")));
}

TEST_F(DestinationTest, AFolderThatCannotBeCreatedGivesTheSystemsDescription) {
    // A plain file stands where a folder is needed on the path, so creating anything below it
    // fails with ENOTDIR, whatever rights the user running the test has.
    writeFile(destination + QStringLiteral("/Importaciones iPhone"), "un archivo en el camino");
    launch();
    FakeFilePtr file = addPhoto(QStringLiteral("IMG.JPG"), 1, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    std::optional<Error> error;
    const QString folder = controller->folderForFile(*file, error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, QString::fromLocal8Bit(strerror(ENOTDIR)));
    // The intended path is returned even on failure, so a caller has to look at the error and
    // cannot take a filled path as success.
    EXPECT_TRUE(folder.startsWith(destination + QStringLiteral("/Importaciones iPhone/Mi iPhone/")));
}

TEST_F(DestinationTest, ChoosingAFolderSwitchesLabelSettingAndRecord) {
    launch();
    FakeFilePtr file = addPhoto(QStringLiteral("IMG.JPG"), 10, "2024-03-07T12:00:00Z");
    connectReadyPhone();

    // Another destination whose record already holds this file.
    const QString other = temp.filePath(QStringLiteral("Otro disco"));
    // The copy has to exist with 10 bytes, the size its receipt gives, or the file would not count
    // as imported further down.
    writeFile(other + QStringLiteral("/copia.jpg"), QByteArray(10, 'x'));
    ImportRecord record;
    record.insert(controller->keyForFile(*file), Receipt{other + QStringLiteral("/copia.jpg"), 10, {}, {}});
    writeFile(other + QStringLiteral("/.QuelmarImporter/importados.plist"),
              ImportRecordCodec::encodeXml(record));

    // The request should open at the current destination and accept folders only. Nothing changes
    // until the handler is called.
    controller->chooseDestination();
    ASSERT_EQ(toolkit.chooserRequests.size(), 1);
    EXPECT_EQ(toolkit.chooserRequests[0].prompt, QStringLiteral("Usar esta carpeta"));
    EXPECT_EQ(toolkit.chooserRequests[0].directory, destination);
    EXPECT_FALSE(toolkit.chooserRequests[0].canChooseFiles);
    const int reloadsBefore = toolkit.table.reloads;
    // Taking the handler out of the list leaves the next request's handler in first place, so the
    // later answer can use takeFirst() as well.
    toolkit.chooserHandlers.takeFirst()(other);

    EXPECT_EQ(controller->destination(), other);
    EXPECT_EQ(toolkit.destinationLabel.text(), other);
    EXPECT_EQ(settings.value(QStringLiteral("DestinationRoot")).toString(), other);
    EXPECT_TRUE(controller->isFileImported(*file));
    EXPECT_GT(toolkit.table.reloads, reloadsBefore);
    EXPECT_EQ(toolkit.summaryLabel.text(),
              QStringLiteral("1 medios · 1 verificados · 0 pendientes · 0 seleccionados"));

    // An answer of nullopt stands for a cancelled chooser: the destination and the stored setting
    // both stay at the earlier choice.
    controller->chooseDestination();
    toolkit.chooserHandlers.takeFirst()(std::nullopt);
    EXPECT_EQ(controller->destination(), other);
    EXPECT_EQ(settings.value(QStringLiteral("DestinationRoot")).toString(), other);
}

TEST_F(DestinationTest, ALargeRecordIsReadAsideAndNothingIsCopiedBeforeItIsThere) {
    launch();
    FakeFilePtr imported = addPhoto(QStringLiteral("A.JPG"), 10, "2024-03-07T12:00:00Z");
    FakeFilePtr pending = addPhoto(QStringLiteral("B.JPG"), 20, "2024-03-08T12:00:00Z");
    connectReadyPhone();
    // A long history: enough receipts for the record to be read on another thread.
    const QString large = temp.filePath(QStringLiteral("Historia"));
    writeFile(large + QStringLiteral("/copia.jpg"), QByteArray(10, 'x'));
    ImportRecord record;
    record.insert(controller->keyForFile(*imported),
                  Receipt{large + QStringLiteral("/copia.jpg"), 10, {}, {}});
    for (int i = 0; i < 20000; ++i) {
        record.insert(QStringLiteral("otro-%1").arg(i),
                      Receipt{QStringLiteral("/otra/%1.jpg").arg(i), 1, {}, {}});
    }
    writeFile(large + QStringLiteral("/.QuelmarImporter/importados.plist"),
              ImportRecordCodec::encodeXml(record));
    // Waits for up to 2000 rounds of 10 ms, about 20 seconds. The main queue is drained in each
    // round so that work posted to it from the reading thread can run.
    const auto waitForRecord = [this] {
        for (int i = 0; i < 2000 && !controller->recordReady(); ++i) {
            QThread::msleep(10);
            drainMainQueue();
        }
        return controller->recordReady();
    };

    controller->chooseDestination();
    toolkit.chooserHandlers.takeFirst()(large);
    // Nothing drains the main queue between the answer and the wait below, so these checks look at
    // the controller while the record is still on its way.
    ASSERT_FALSE(controller->recordReady());
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("Leyendo el registro de importación…"));
    EXPECT_EQ(toolkit.summaryLabel.text(),
              QStringLiteral("2 medios · leyendo el registro de importación… · 0 seleccionados"));
    EXPECT_FALSE(toolkit.importAll.isEnabled());
    // Every file would look pending: nothing may be copied, nothing deleted.
    controller->importAllRemaining();
    controller->deleteItems(controller->catalogue(), QStringLiteral("Borrando…"));
    EXPECT_TRUE(imported->downloadRequests.isEmpty());
    EXPECT_TRUE(pending->downloadRequests.isEmpty());
    EXPECT_TRUE(phone->deleteRequests.isEmpty());

    ASSERT_TRUE(waitForRecord());
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo."));
    EXPECT_TRUE(controller->isFileImported(*imported));
    EXPECT_EQ(toolkit.summaryLabel.text(),
              QStringLiteral("2 medios · 1 verificados · 1 pendientes · 0 seleccionados"));
    EXPECT_TRUE(toolkit.importAll.isEnabled());

    // A destination chosen while the large record is still being read wins over it.
    controller->chooseDestination();
    toolkit.chooserHandlers.takeFirst()(large);
    controller->chooseDestination();
    toolkit.chooserHandlers.takeFirst()(destination);
    // This destination has no large record to read, so the controller is ready at once, without
    // waiting for the read started just before.
    EXPECT_TRUE(controller->recordReady());
    // The overtaken read is allowed to finish and the queue is drained before checking. Without
    // both steps the checks could pass merely because the late result had not arrived yet.
    QThreadPool::globalInstance()->waitForDone();
    drainMainQueue();
    EXPECT_EQ(controller->destination(), destination);
    EXPECT_FALSE(controller->isFileImported(*imported));
    EXPECT_EQ(controller->receipts().find(QStringLiteral("otro-1")), nullptr);
}

TEST_F(DestinationTest, RevealShowsTheDestinationRoot) {
    launch();
    controller->revealDestination();
    EXPECT_EQ(toolkit.revealed, QStringList{destination});
}

} // namespace
