/*
 * Drives the controller with a fake phone and a recording toolkit and checks what the window would
 * show: enabled controls, the summary line, the selection, the empty table's text and the
 * destination button. Two parameterized suites push tables of cases through one body; the
 * remaining tests script a sequence of phone events. State is often written straight into the
 * fakes' fields, which tells the controller nothing, so the delegate call, refresh or setBusy that
 * follows is the step under test and has to come after the field is set. The fixture's launch()
 * comes first in each sequence.
 */
#include "tests/support/controller_fixture.h"

namespace {

// Order of the nine controls: import selection, batch, everything, preview, pop-up, checkbox,
// delete selection, delete imported, delete everything.
struct ControlCase {
    // Also becomes part of the test's name, where punctuation turns into underscores, so two cases
    // need labels that still differ after that.
    const char* what;
    // When false, the phone is never connected, and verified and locked are not applied at all.
    bool phone;
    bool locked;
    bool busy;
    int files;
    // The first this many photos get a receipt; it must not exceed files, because the body indexes
    // photos with it.
    int verified;
    // Rows of the table. Dates rise with the index and the catalogue lists oldest first, so row i
    // is photo i.
    QList<int> selected;
    QString summary;
    // Compared as a whole with controlStates(), so a case needs nine entries even where most of
    // them are false.
    QList<bool> enabled;
};

class ControlStatesTest : public ControllerTest, public ::testing::WithParamInterface<ControlCase> {};

// One body for the whole table of cases: build the phone's contents, connect, mark copies, lock,
// select, then compare the summary text and the nine states.
TEST_P(ControlStatesTest, FollowPhoneLockBusySelectionAndRecord) {
    const ControlCase& c = GetParam();
    launch();
    QList<FakeFilePtr> photos;
    for (int i = 0; i < c.files; ++i) {
        // The day is padded to two digits: i = 0 gives 2024-01-01 and i = 9 gives 2024-01-10.
        // Without the padding the first nine dates would not be valid ISO dates.
        photos.append(addPhoto(QStringLiteral("IMG_%1.JPG").arg(i), 10 + i,
                               QStringLiteral("2024-01-%1T00:00:00Z").arg(i + 1, 2, 10, QLatin1Char('0')).toLatin1().constData()));
    }
    // Copies are marked and the lock is set only after the phone is ready, so a locked case still
    // has a full catalogue: its summary counts three files while its controls are off.
    if (c.phone) {
        connectReadyPhone();
        for (int i = 0; i < c.verified; ++i) {
            markImported(photos[i]);
        }
        phone->restricted_ = c.locked;
    }
    // The selection goes straight into the fake table and raises no event. The setBusy call below
    // is what brings the summary and controls up to date, also when it passes false.
    toolkit.table.selection_ = c.selected;
    controller->setBusy(c.busy, QStringLiteral("estado"));
    EXPECT_EQ(toolkit.summaryLabel.text(), c.summary);
    EXPECT_EQ(toolkit.controlStates(), c.enabled);
}

// Parentheses choose the count-and-value constructor, giving nine times false; braces would take 9
// and false as the elements of the list.
const QList<bool> kNone(9, false);

// The cases separate what each control depends on. Batch and everything need pending files: with
// 10 files and 4 verified there are 6, with 2 and 2 there are none and both go off. Import
// selection, preview and delete selection need a selection, delete imported needs a verified copy,
// and delete everything needs a catalogue that is not empty. The pop-up and the checkbox stay on
// even with no files, as long as the phone is unlocked and nothing runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlStatesTest,
    ::testing::Values(
        ControlCase{"no phone", false, false, false, 0, 0, {}, QStringLiteral("0 medios · 0 verificados · 0 pendientes · 0 seleccionados"), kNone},
        ControlCase{"busy, selection or not", true, false, true, 3, 1, {0, 1},
                    QStringLiteral("3 medios · 1 verificados · 2 pendientes · 2 seleccionados"), kNone},
        ControlCase{"locked", true, true, false, 3, 0, {0}, QStringLiteral("3 medios · 0 verificados · 3 pendientes · 1 seleccionados"), kNone},
        ControlCase{"ten files, four verified, nothing selected", true, false, false, 10, 4, {},
                    QStringLiteral("10 medios · 4 verificados · 6 pendientes · 0 seleccionados"),
                    {false, true, true, false, true, true, false, true, true}},
        ControlCase{"every file verified", true, false, false, 2, 2, {},
                    QStringLiteral("2 medios · 2 verificados · 0 pendientes · 0 seleccionados"),
                    {false, false, false, false, true, true, false, true, true}},
        ControlCase{"none verified, two selected", true, false, false, 3, 0, {0, 2},
                    QStringLiteral("3 medios · 0 verificados · 3 pendientes · 2 seleccionados"),
                    {true, true, true, true, true, true, true, false, true}},
        ControlCase{"empty catalogue", true, false, false, 0, 0, {},
                    QStringLiteral("0 medios · 0 verificados · 0 pendientes · 0 seleccionados"),
                    {false, false, false, false, true, true, false, false, false}}),
    [](const ::testing::TestParamInfo<ControlCase>& caseInfo) {
        // GoogleTest accepts only ASCII letters, digits and underscores here, so "no phone"
        // becomes "no_phone".
        std::string name = caseInfo.param.what;
        for (char& ch : name) {
            // The cast matters because isalnum is undefined for a negative char value other than
            // EOF.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// Locking disables the box without clearing it, so the user's choice is still there when the phone
// is unlocked. The delegate call is the event the controller reacts to.
TEST_F(ControllerTest, CheckboxStaysOnButDisabledWhenThePhoneLocks) {
    launch();
    addPhoto(QStringLiteral("A.JPG"), 1, "2024-01-01T00:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    phone->restricted_ = true;
    phone->delegate_->cameraDeviceDidEnableAccessRestriction(*phone);
    EXPECT_TRUE(toolkit.checkbox.isOn());
    EXPECT_FALSE(toolkit.checkbox.isEnabled());
}

// No refresh is requested and the queue is not drained between a call and its checks, so
// selectAllFiles and clearSelection have to update the window before they return.
TEST_F(ControllerTest, SelectionChangesRefreshTheSummaryAtOnce) {
    launch();
    addPhoto(QStringLiteral("A.JPG"), 1, "2024-01-01T00:00:00Z");
    addPhoto(QStringLiteral("B.JPG"), 1, "2024-01-02T00:00:00Z");
    connectReadyPhone();
    controller->selectAllFiles();
    EXPECT_EQ(toolkit.summaryLabel.text(), QStringLiteral("2 medios · 0 verificados · 2 pendientes · 2 seleccionados"));
    EXPECT_TRUE(toolkit.importSelection.isEnabled());
    controller->clearSelection();
    EXPECT_EQ(toolkit.summaryLabel.text(), QStringLiteral("2 medios · 0 verificados · 2 pendientes · 0 seleccionados"));
    EXPECT_FALSE(toolkit.importSelection.isEnabled());
}

// Five photos of equal size whose dates rise by a day, so that at the start row i holds photos[i].
class SelectionTest : public ControllerTest {
protected:
    void SetUp() override {
        launch();
        for (int i = 1; i <= 5; ++i) {
            photos.append(addPhoto(QStringLiteral("IMG_000%1.JPG").arg(i), 10,
                                   QStringLiteral("2024-01-0%1T00:00:00Z").arg(i).toLatin1().constData()));
        }
        connectReadyPhone();
    }
    // Changes only the phone's own list. The controller does not hear of it until a deletion ends
    // or a delegate call tells it.
    void removeFromPhone(const QList<FakeFilePtr>& gone) {
        for (const FakeFilePtr& file : gone) {
            phone->mediaFiles_->removeOne(file);
        }
    }
    QList<FakeFilePtr> photos;
};

// The selection belongs to files, not to row numbers. The cases share one controller and one
// phone, so the loop restores the five photos before each of them.
TEST_F(SelectionTest, FollowsItsFilesAcrossEveryRebuildOfTheCatalogue) {
    struct Case {
        const char* what;
        QList<int> selectedBefore;
        std::function<void()> change;
        // Names files, not rows, since the rows may have moved by the time it is compared.
        std::function<CameraFileList()> expected;
    };
    const Case cases[] = {
        {"deleted files leave it and nothing takes their rows",
         {0, 1, 2},
         [&] {
             // The files leave the phone's list before the answer, so the reading at the end of
             // the run no longer finds them. The catalogue is then photos 1, 3 and 4; a selection
             // kept by rows 0, 1 and 2 would now hold all three, where only photos[1] was chosen.
             removeFromPhone({photos[0], photos[2]});
             controller->deleteItems({photos[0], photos[2]}, QStringLiteral("borrando"));
             phone->answerDelete({photos[0], photos[2]}, {});
             drainMainQueue();
         },
         [&] { return CameraFileList{photos[1]}; }},
        {"every selected file deleted leaves nothing selected",
         {0, 1},
         [&] {
             // No deletion run here: the phone reports the loss itself, and its report names no
             // items, so the controller has to find out from the phone's list what is gone.
             removeFromPhone({photos[0], photos[1]});
             phone->delegate_->cameraDeviceDidRemoveItems(*phone, {});
         },
         [&] { return CameraFileList{}; }},
        {"an older file moves every row down",
         {3},
         [&] {
             // The 2020 date sorts before the other five, so photos[3] moves from row 3 to row 4
             // and must stay the selected one.
             FakeFilePtr older = addPhoto(QStringLiteral("VIEJA.JPG"), 10, "2020-01-01T00:00:00Z");
             phone->delegate_->cameraDeviceDidAddItems(*phone, {older});
         },
         [&] { return CameraFileList{photos[3]}; }},
        {"a phone plugged in again starts with nothing selected",
         {1, 2},
         [&] {
             // The same phone object returns with the same files, yet the earlier selection must
             // not come back with them.
             browser->unplug(phone);
             connectReadyPhone();
         },
         [&] { return CameraFileList{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toolkit.sheets.clear();
        // The list is optional: it is emptied here and created again at the first append, which
        // brings back photos removed by an earlier case and drops the added VIEJA.JPG.
        phone->mediaFiles_.reset();
        for (const FakeFilePtr& file : photos) {
            if (!phone->mediaFiles_) {
                phone->mediaFiles_ = QList<CameraItemPtr>();
            }
            phone->mediaFiles_->append(file);
        }
        // The catalogue is read again before rows are selected, because selectedBefore counts rows
        // of the restored list.
        controller->refreshFiles();
        toolkit.table.selectRows(c.selectedBefore, false);

        c.change();
        const CameraFileList expected = c.expected();
        EXPECT_EQ(controller->selectedFiles(), expected);
        // Fields count from zero, so section 3 onwards is the fourth part of the summary, such as
        // "1 seleccionados"; the other counts differ from case to case and are not compared here.
        EXPECT_EQ(toolkit.summaryLabel.text().section(QStringLiteral(" · "), 3),
                  QStringLiteral("%1 seleccionados").arg(expected.size()));
        EXPECT_EQ(toolkit.deleteSelection.isEnabled(), !expected.isEmpty());
    }
}

// Lacking the ability to delete is not the same as being locked: importing the selection and
// preview stay on, while the checkbox and the three delete buttons go off.
TEST_F(ControllerTest, APhoneThatCannotDeleteSaysWhyOnTheDisabledButtons) {
    launch();
    FakeFilePtr file = addPhoto(QStringLiteral("A.JPG"), 3, "2024-01-01T00:00:00Z");
    const QString why = QStringLiteral("Para borrar, el iPhone tiene que ofrecer también su conexión de cámara.");
    phone->cannotDelete_ = why;
    connectReadyPhone();
    markImported(file);
    toolkit.table.selection_ = {0};
    // The selection was written straight into the table, so the controls need this refresh. Batch
    // and everything are off below because the single file is already verified, not because
    // deletion is missing.
    controller->refreshUI();
    // Importing is allowed; no deletion is offered that could only end in "Borrado incompleto".
    EXPECT_EQ(toolkit.controlStates(), (QList<bool>{true, false, false, true, true, false, false, false, false}));
    for (const RecordingControl* button : {&toolkit.deleteSelection, &toolkit.deleteImported, &toolkit.deleteAll}) {
        EXPECT_EQ(button->toolTip, why);
    }
    // The camera connection arrives: the buttons come back and the tip goes.
    phone->cannotDelete_.reset();
    // Clearing the field changes nothing on screen; this report makes the controller ask the phone
    // again.
    phone->delegate_->cameraDeviceDidChangeCapability(*phone);
    EXPECT_TRUE(toolkit.deleteAll.isEnabled());
    EXPECT_TRUE(toolkit.deleteAll.toolTip.isEmpty());
}

// Walks through the reasons a table can be empty, in the order a user meets them: no phone, still
// reading, read and found empty, locked. With a file listed the text goes away.
TEST_F(ControllerTest, EmptyTableSaysWhy) {
    launch();
    EXPECT_EQ(toolkit.table.emptyText,
              QStringLiteral("Conectá el iPhone por cable, desbloquealo y tocá “Confiar” si aparece."));
    browser->plug(phone);
    EXPECT_EQ(toolkit.table.emptyText, QStringLiteral("Leyendo las fotos y los videos del iPhone…"));
    phone->delegate_->deviceDidOpenSession(*phone, std::nullopt);
    // An empty list, not a missing one: the phone has been read and holds nothing. It has to be in
    // place before the catalogue is reported complete.
    phone->mediaFiles_ = QList<CameraItemPtr>();
    phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    EXPECT_EQ(toolkit.table.emptyText, QStringLiteral("No hay fotos ni videos en el iPhone."));
    phone->restricted_ = true;
    phone->delegate_->cameraDeviceDidEnableAccessRestriction(*phone);
    EXPECT_EQ(toolkit.table.emptyText, QStringLiteral("Desbloqueá el iPhone para ver sus fotos y videos."));
    phone->restricted_ = false;
    addPhoto(QStringLiteral("A.JPG"), 3, "2024-01-01T00:00:00Z");
    // The file was added while the phone was locked, so the lifted restriction and a newly
    // completed catalogue both come before the text is expected to go.
    phone->delegate_->cameraDeviceDidRemoveAccessRestriction(*phone);
    phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    EXPECT_TRUE(toolkit.table.emptyText.isEmpty());
}

// Being busy is not enough to block the destination button; a run that writes copies is.
TEST_F(ControllerTest, DestinationCannotChangeUnderARun) {
    launch();
    FakeFilePtr file = addPhoto(QStringLiteral("A.JPG"), 3, "2024-01-01T00:00:00Z");
    // Opening a phone writes nothing, however long it takes: the destination may change meanwhile.
    browser->plug(phone);
    EXPECT_TRUE(controller->isBusy());
    EXPECT_TRUE(toolkit.chooseDestination.isEnabled());
    phone->delegate_->deviceDidOpenSession(*phone, std::nullopt);
    phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    EXPECT_TRUE(toolkit.chooseDestination.isEnabled());
    // Leaves a chooser open whose answer waits in chooserHandlers, so that it can be given after
    // the import has begun.
    controller->chooseDestination();
    controller->importAllRemaining();
    EXPECT_FALSE(toolkit.chooseDestination.isEnabled());

    // A chooser opened before the run answers in the middle of it: the run keeps its destination.
    const QString other = temp.filePath(QStringLiteral("otra"));
    // Plays the user picking another folder while the download is still unanswered.
    toolkit.chooserHandlers.takeFirst()(other);
    EXPECT_EQ(controller->destination(), destination);
    // Answering the download lets the run finish; its record must then be in the first
    // destination, and the button comes back.
    file->answerDownload("abc");
    drainMainQueue();
    EXPECT_TRUE(QFileInfo::exists(destination + QStringLiteral("/.QuelmarImporter/importados.plist")));
    EXPECT_TRUE(toolkit.chooseDestination.isEnabled());
}

enum class Change { Deleted, Emptied, Shortened };
enum class Trigger { WindowBecomesKey, CatalogueCompletes };

struct CopyCase {
    const char* what;
    Change change;
    Trigger trigger;
};

// Each case alters a verified copy on disk without telling the controller, then gives it one
// occasion to look again.
class CopyChangedBehindTheProgramsBackTest : public ControllerTest,
                                              public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyChangedBehindTheProgramsBackTest, TurnsPendingWhenTheProgramLooksAgain) {
    const CopyCase& c = GetParam();
    SCOPED_TRACE(c.what);
    launch();
    const QList<FakeFilePtr> photos = {addPhoto(QStringLiteral("A.JPG"), 10, "2024-01-01T00:00:00Z"),
                                       addPhoto(QStringLiteral("B.JPG"), 10, "2024-01-02T00:00:00Z")};
    connectReadyPhone();
    // Returns the path of the copy, which the switch below alters.
    const QString copy = markImported(photos[0]);
    EXPECT_EQ(toolkit.summaryLabel.text(), QStringLiteral("2 medios · 1 verificados · 1 pendientes · 0 seleccionados"));
    EXPECT_TRUE(toolkit.deleteImported.isEnabled());

    switch (c.change) {
    case Change::Deleted:
        QFile::remove(copy);
        break;
    case Change::Emptied:
        writeFile(copy, QByteArray());
        break;
    case Change::Shortened:
        // Nine bytes for a photo of ten: the copy still exists and is not empty, so only a
        // comparison of sizes shows the change.
        writeFile(copy, QByteArray(9, 'x'));
        break;
    }
    if (c.trigger == Trigger::WindowBecomesKey) {
        toolkit.window.windowDidBecomeKey();
    } else {
        phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    }

    // Checked without draining the queue: the file has to be pending again by the time the trigger
    // returns, and delete imported must go off with it.
    EXPECT_EQ(toolkit.summaryLabel.text(), QStringLiteral("2 medios · 0 verificados · 2 pendientes · 0 seleccionados"));
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("state"), 0)->text, QStringLiteral("Pendiente"));
    EXPECT_FALSE(toolkit.deleteImported.isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyChangedBehindTheProgramsBackTest,
    ::testing::Values(CopyCase{"deleted, the window is back", Change::Deleted, Trigger::WindowBecomesKey},
                      CopyCase{"emptied, the window is back", Change::Emptied, Trigger::WindowBecomesKey},
                      CopyCase{"shortened, the catalogue completes", Change::Shortened, Trigger::CatalogueCompletes}));

}  // namespace
