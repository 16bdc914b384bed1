// The controller in the real Qt window, with a fake phone: what the user's keys and clicks reach.

#include "app/importer_controller.h"
#include "tests/support/fake_phone.h"
#include "tests/support/loop_guard.h"
#include "ui/qt/alert_dialog.h"
#include "ui/qt/file_table_view.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_toolkit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Each test starts from the same state: the controller launched, its window on screen and five
// photos listed. The toolkit's own loop is not started here, so the tests run pending events
// themselves wherever a result depends on them.
class ControllerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before the controller exists, so that whatever it reads at launch already points
        // into the temporary folder.
        settings.setValue(kDestinationRootKey, temp.filePath(QStringLiteral("destino")));
        // `browser` is null until the factory given here fills it in, so plug() further down
        // depends on the controller having asked for its browser by then.
        controller = std::make_unique<ImporterController>(
            ControllerEnvironment{&toolkit, &settings, fakeBrowserFactory(browser), std::nullopt});
        // Called directly, in place of toolkit.run(). The main window has to exist when this
        // returns, because the next line waits for it.
        controller->applicationDidFinishLaunching();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(toolkit.mainWindow()));
        // Names and dates rise together, from IMG_0001 on 1 January to IMG_0005 on 5 January, so
        // row i of the table holds photos[i]. The size of 10 bytes matches the 10-byte contents
        // used as copies and downloads below.
        for (int i = 1; i <= 5; ++i) {
            CameraFileAttributes attributes;
            attributes.name = QStringLiteral("IMG_000%1.JPG").arg(i);
            attributes.creationDate = QDateTime(QDate(2024, 1, i), QTime(12, 0), Qt::UTC);
            attributes.fileSize = 10;
            photos.append(phone->addFile(attributes));
        }
        // The order is that of a real connection: the phone appears, its session opens, then its
        // catalogue is complete. The phone's delegate is first used after plug().
        browser->plug(phone);
        phone->delegate_->deviceDidOpenSession(*phone, std::nullopt);
        phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    }

    // Runs before the members are destroyed, so requests still waiting in the fake files are
    // dropped while the controller is alive.
    void TearDown() override {
        for (const FakeFilePtr& file : photos) {
            file->thumbnailRequests.clear();
        }
    }

    FileTableView* table() const { return toolkit.mainWindow()->table(); }
    // Null when no sheet is open, and also when the open sheet is a dialog of another kind.
    AlertDialog* alert() const { return qobject_cast<AlertDialog*>(toolkit.currentSheet()); }
    // visualRect() answers in viewport coordinates, so the click goes to the viewport and not to
    // the table. The row has to be scrolled into view for the click to land on it.
    void clickRow(int row, Qt::KeyboardModifiers modifiers = {}) const {
        const QRect cell = table()->visualRect(table()->model()->index(row, 1));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    // Keeps the order in which the controller lists the files, so comparing this text checks the
    // order as well as the content.
    QString selectedNames() const {
        QStringList names;
        for (const CameraFilePtr& file : controller->selectedFiles()) {
            names << controller->fileNameForFile(*file);
        }
        return names.join(QLatin1Char(' '));
    }

    // The order of these members matters: the settings file lies inside `temp`, and the controller
    // comes last so that it is destroyed before the toolkit, the settings and the phone it was
    // given.
    QTemporaryDir temp;
    QSettings settings{temp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    QtToolkit toolkit{*qApp};
    FakeDeviceBrowser* browser = nullptr;
    FakeDevicePtr phone = std::make_shared<FakeCameraDevice>();
    QList<FakeFilePtr> photos;
    std::unique_ptr<ImporterController> controller;
};

// Changes the phone's own list and then tells the delegate, as a camera would. The selection is
// read twice each time, as file names from the controller and as row numbers from the table,
// because the two have to move apart.
TEST_F(ControllerWindowTest, SelectionStaysWithItsFilesWhenRowsMove) {
    clickRow(0);
    clickRow(1, Qt::ControlModifier);
    clickRow(4, Qt::ControlModifier);
    EXPECT_EQ(selectedNames(), QStringLiteral("IMG_0001.JPG IMG_0002.JPG IMG_0005.JPG"));

    // Two of them deleted: the files now in rows 0 and 1 were never picked.
    phone->mediaFiles_->removeOne(photos[0]);
    phone->mediaFiles_->removeOne(photos[1]);
    // The notice carries an empty list, so what is gone has to be worked out from the phone's
    // current media files.
    phone->delegate_->cameraDeviceDidRemoveItems(*phone, {});
    EXPECT_EQ(selectedNames(), QStringLiteral("IMG_0005.JPG"));
    // IMG_0005 was in row 4, and two rows above it have gone: 4 - 2 = 2.
    EXPECT_EQ(table()->selectedRows(), QList<int>{2});

    // An older file comes first: the selection moves down with its file.
    CameraFileAttributes older;
    // Dated 2020, before the five photos of 2024, so it takes row 0 and pushes the selected file
    // from row 2 to row 3.
    older.name = QStringLiteral("VIEJA.JPG");
    older.creationDate = QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    photos.append(phone->addFile(older));
    phone->delegate_->cameraDeviceDidAddItems(*phone, {photos.last()});
    EXPECT_EQ(selectedNames(), QStringLiteral("IMG_0005.JPG"));
    EXPECT_EQ(table()->selectedRows(), QList<int>{3});
    EXPECT_TRUE(toolkit.mainWindow()
                    ->findChild<QLabel*>(QStringLiteral("summaryLabel"))
                    ->text()
                    .endsWith(QStringLiteral("1 seleccionados")));
}

// Takes the three delete buttons through the same questions: cancel with Return, Return on the
// action button, then Space on it. The flow with a text field adds the typed word. The list of
// delete requests on the phone tells whether an answer went through.
TEST_F(ControllerWindowTest, ReturnDeletesOnlyWhereTheWordWasTyped) {
    // One copy verified, so that every confirmation has something to offer.
    const QString copy = temp.filePath(QStringLiteral("copia.JPG"));
    // The copy on disk, the size in the receipt and the size of the photo are all 10 bytes. They
    // have to agree for the file to count as imported and verified.
    QFile out(copy);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(10, 'x'));
    out.close();
    Receipt receipt;
    receipt.ruta = copy;
    receipt.tamano = 10;
    // The receipt is stored under the controller's own key for the file, so that its lookup finds
    // it.
    controller->receipts().insert(controller->keyForFile(*photos[0]), receipt);
    clickRow(0);

    // `typesTheWord` marks the flow whose sheet has a text field; the focus starts there instead
    // of on the last button.
    struct Flow {
        const char* what;
        const char* button;
        bool typesTheWord;
    };
    const Flow flows[] = {{"selection", "deleteSelectionButton", false},
                          {"imported", "deleteImportedButton", false},
                          {"everything", "deleteAllButton", true}};
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.what);
        auto* button = toolkit.mainWindow()->findChild<QPushButton*>(QLatin1String(flow.button));
        ASSERT_TRUE(button && button->isEnabled());
        button->click();
        // The sheet deletes itself once answered. A QPointer turns null at that moment, which is
        // how the test sees that it closed.
        QPointer<AlertDialog> sheet = alert();
        ASSERT_NE(sheet, nullptr);
        // The first button carries out the action and the last one cancels. The default has to be
        // the last, so that a stray Return cancels.
        EXPECT_TRUE(sheet->buttons().constLast()->isDefault());
        EXPECT_FALSE(sheet->buttons().constFirst()->isDefault());
        QWidget* focused =
            flow.typesTheWord ? static_cast<QWidget*>(sheet->field()) : sheet->buttons().constLast();
        EXPECT_EQ(sheet->focusWidget(), focused);
        if (flow.typesTheWord) {
            // Almost the word: Return in the field does nothing at all, and the question stays.
            QTest::keyClicks(sheet->field(), QStringLiteral("BORRAR "));
            QTest::keyClick(focused, Qt::Key_Return);
            // Had Return closed the sheet, its deletion would still be waiting for an event loop.
            // Running it now makes the next check meaningful.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_FALSE(sheet.isNull());
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_TRUE(phone->deleteRequests.isEmpty());
            // Moves the focus off the field, so that the Return below is the same step for all
            // three flows.
            focused = sheet->buttons().constLast();
            focused->setFocus();
        }
        // Return anywhere else answers "Cancelar".
        QTest::keyClick(focused, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull());
        EXPECT_TRUE(phone->deleteRequests.isEmpty());
        // Cancelled: no second alert either.
        EXPECT_EQ(toolkit.currentSheet(), nullptr);

        // The question again, ready to confirm: the word typed, the focus on the action button.
        const auto askReadyToConfirm = [&] {
            button->click();
            QPointer<AlertDialog> asked = alert();
            // A fatal assertion cannot be used in a lambda that returns a value, so a missing
            // sheet comes back as null and the callers assert on it.
            if (asked && flow.typesTheWord) {
                QTest::keyClicks(asked->field(), QStringLiteral("BORRAR"));
            }
            if (asked) {
                asked->buttons().constFirst()->setFocus();
            }
            return asked;
        };
        // Even with the focus on the action button, Return does not press it; Space does.
        sheet = askReadyToConfirm();
        ASSERT_NE(sheet, nullptr);
        // No request and a closed sheet together mean that Return was taken as the cancel answer,
        // not simply ignored.
        QTest::keyClick(sheet->buttons().constFirst(), Qt::Key_Return);
        EXPECT_TRUE(phone->deleteRequests.isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(sheet.isNull());

        sheet = askReadyToConfirm();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClick(sheet->buttons().constFirst(), Qt::Key_Space);
        ASSERT_EQ(phone->deleteRequests.size(), 1);
        // Brings the window back to rest between steps. Closing one sheet can bring up the next,
        // so the loop goes on until none is current, running the deferred deletes after each one.
        const auto answerAndCloseEverything = [&] {
            if (!phone->deleteRequests.isEmpty()) {
                phone->answerDelete({}, {});
            }
            QCoreApplication::processEvents();
            while (toolkit.currentSheet()) {
                toolkit.currentSheet()->reject();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        };
        answerAndCloseEverything();
        if (flow.typesTheWord) {
            // The word typed exactly, then Return in the field: that is the deliberate act.
            button->click();
            sheet = alert();
            ASSERT_NE(sheet, nullptr);
            QTest::keyClicks(sheet->field(), QStringLiteral("BORRAR"));
            QTest::keyClick(sheet->field(), Qt::Key_Return);
            // One and not two: the request made with Space was already answered and is off the
            // list.
            ASSERT_EQ(phone->deleteRequests.size(), 1);
            answerAndCloseEverything();

            // A click on the action with another word still says that nothing was deleted.
            button->click();
            sheet = alert();
            ASSERT_NE(sheet, nullptr);
            // The same letters in lower case, so the comparison with the word has to tell the
            // cases apart.
            QTest::keyClicks(sheet->field(), QStringLiteral("borrar"));
            sheet->buttons().constFirst()->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(phone->deleteRequests.isEmpty());
            // The question itself is gone by now, so this is the second alert, the one that
            // reports the mismatch.
            ASSERT_NE(alert(), nullptr);
            QStringList texts;
            for (const QLabel* label : alert()->findChildren<QLabel*>()) {
                texts << label->text();
            }
            EXPECT_TRUE(texts.contains(QStringLiteral("No se borró nada: la confirmación no coincidió con BORRAR.")));
            answerAndCloseEverything();
        }
        clickRow(0);
    }
}

// Follows the focus through a whole import. A disabled button cannot hold the keyboard focus, and
// Qt would hand it to the next widget in the tab order, so the window has to place it and later
// give it back.
TEST_F(ControllerWindowTest, TheKeyboardStaysOnTheTableOrTheButtonPressedNeverOnTheFileManager) {
    MainWindow* window = toolkit.mainWindow();
    window->activateWindow();
    clickRow(0);
    auto* importSelection = window->findChild<QPushButton*>(QStringLiteral("importSelectionButton"));
    ASSERT_TRUE(importSelection->isEnabled());
    importSelection->setFocus();
    QTest::keyClick(importSelection, Qt::Key_Space);
    ASSERT_TRUE(controller->importRun());
    // The button went grey under the keyboard: the table has it, not the next button in line.
    EXPECT_FALSE(importSelection->isEnabled());
    EXPECT_EQ(window->focusWidget(), table());

    // Ten bytes, the size the photo announces, so the copy passes as complete.
    photos[0]->answerDownload(QByteArray(10, 'x'));
    // The end of the run may need several passes of the event loop. The limit of three makes a run
    // that does not end fail at the next assertion instead of hanging.
    for (int i = 0; i < 3 && controller->importRun(); ++i) {
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(controller->importRun());
    // The run ended and the button is back: so is the keyboard, where the user left it.
    ASSERT_NE(alert(), nullptr);
    alert()->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(importSelection->isEnabled());
    EXPECT_EQ(window->focusWidget(), importSelection);
}

// Has no fixture because toolkit.run() launches the controller itself here, while the fixture
// launches it by hand. The user's steps run from inside the loop and leave their results in
// `seen`, compared once the loop has ended.
TEST(ControllerWindowQuitTest, QuittingInTheMiddleOfAnImportAsksAndWaitsForTheUsersWord) {
    QTemporaryDir temp;
    QSettings settings{temp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    settings.setValue(kDestinationRootKey, temp.filePath(QStringLiteral("destino")));
    QtToolkit toolkit{*qApp};
    FakeDeviceBrowser* browser = nullptr;
    auto phone = std::make_shared<FakeCameraDevice>();
    CameraFileAttributes attributes;
    attributes.name = QStringLiteral("IMG_0001.JPG");
    attributes.fileSize = 3;
    FakeFilePtr file = phone->addFile(attributes);
    ImporterController controller(
        ControllerEnvironment{&toolkit, &settings, fakeBrowserFactory(browser), std::nullopt});

    QStringList seen;
    // Queued before run() but handled by its loop, after the launch, so the window and the browser
    // exist when the steps begin.
    QTimer::singleShot(0, [&] {
        MainWindow* window = toolkit.mainWindow();
        browser->plug(phone);
        phone->delegate_->deviceDidOpenSession(*phone, std::nullopt);
        phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
        // The single download stays unanswered until the last step, which keeps the import in
        // progress while both questions are asked.
        controller.importAllRemaining();
        const auto question = [&]() -> AlertDialog* {
            return qobject_cast<AlertDialog*>(toolkit.currentSheet());
        };

        // Ctrl+Q ("Salir") asks; "Cancelar" leaves the run alone.
        const QList<QAction*> items = window->menuBar()->actions().constFirst()->menu()->actions();
        items.constLast()->trigger();
        // A question that does not appear adds nothing to `seen`, so the comparison at the end
        // fails without a null pointer being used here.
        if (AlertDialog* asked = question()) {
            for (const QLabel* label : asked->findChildren<QLabel*>()) {
                if (label->text().startsWith(QStringLiteral("Hay "))) {
                    seen << label->text();
                }
            }
            asked->buttons().constLast()->click();
        }
        // Closing the window asks too, and the window stays until the answer.
        window->close();
        // Read before the question is answered: the close request must not have hidden the window
        // yet.
        seen << (window->isVisible() ? QStringLiteral("visible") : QStringLiteral("closed"));
        if (AlertDialog* asked = question()) {
            // The first button agrees to leave, and this is what cancels the download. The count
            // recorded next is 1, so the earlier "Cancelar" cancelled none.
            asked->buttons().constFirst()->click();
        }
        seen << QStringLiteral("cancelled %1").arg(phone->cancelRequests);
        if (!file->downloadRequests.isEmpty()) {
            file->answerDownload("", From::OtherThread,
                                 Error{{}, 10, QStringLiteral("Se canceló la descarga.")});
        }
    });
    // Has to be alive around run(), since stuck() is asked after the loop returns.
    const LoopGuard guard;

    EXPECT_EQ(toolkit.run(controller), 0);
    EXPECT_FALSE(guard.stuck());
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Hay una importación en curso."), QStringLiteral("visible"),
                                 QStringLiteral("cancelled 1")}));
}
} // namespace
