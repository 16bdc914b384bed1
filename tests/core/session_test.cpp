/*
 * Walks the launched controller through a phone's session, from plugging in through opening,
 * locking, listing and ready to its removal, and checks what the user sees after each step.
 * Plugging the simulated phone into the browser makes the controller hold it and become its
 * delegate; the tests then play the phone's part by calling that delegate by hand. Plugging
 * therefore has to come first, and the order of the calls is the scenario. The catalogue, the
 * status line, the progress bar and the table are all judged from the one controller and its
 * toolkit, whose state carries over from step to step within a test.
 */
#include "tests/support/controller_fixture.h"

namespace {

class SessionTest : public ControllerTest {
protected:
    // Launching here gives each test a running controller before any phone is plugged in, so a
    // test can still change the phone first.
    void SetUp() override { launch(); }
    QString status() const { return toolkit.statusLabel.text(); }
};

// The note must be set before plugging. It stays out of the status while the phone opens and is
// added after the usual ready sentence, so it doesn't hide what is going on.
TEST_F(SessionTest, APhoneReachedTheLesserWayTellsWhatItCostsOnceReady) {
    phone->setConnectionNote(QStringLiteral("Conectado por PTP porque falta usbmuxd."));
    browser->plug(phone);
    EXPECT_EQ(status(), QStringLiteral("Abriendo el iPhone y leyendo su catálogo…"));
    phone->delegate_->deviceDidOpenSession(*phone, std::nullopt);
    phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    EXPECT_EQ(status(), QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo. "
                                       "Conectado por PTP porque falta usbmuxd."));
}

// One phone goes through its whole life in a single test, because each state is checked against
// what the one before it left behind: the catalogue survives a lock but not an unplug.
TEST_F(SessionTest, PhoneMovesThroughOpeningLockedReadyAndAway) {
    // The newer photo is added first on purpose: the catalogue expected below is older, then
    // newer, so it can't pass by keeping the phone's own order.
    FakeFilePtr newer = addPhoto(QStringLiteral("B.JPG"), 1, "2024-05-01T00:00:00Z");
    FakeFilePtr older = addPhoto(QStringLiteral("A.JPG"), 1, "2023-05-01T00:00:00Z");
    // Locked before plugging, so that the opening of the session ends in the request to unlock
    // instead of going on to the catalogue.
    phone->restricted_ = true;

    browser->plug(phone);
    EXPECT_EQ(controller->heldPhone(), phone);
    EXPECT_EQ(phone->delegate_, controller.get());
    EXPECT_EQ(phone->presentation_, MediaPresentation::OriginalAssets);
    EXPECT_EQ(phone->openRequests, 1);
    EXPECT_EQ(toolkit.deviceLabel.text(), QStringLiteral("iPhone: Mi iPhone"));
    EXPECT_TRUE(controller->isBusy());
    EXPECT_EQ(status(), QStringLiteral("Abriendo el iPhone y leyendo su catálogo…"));
    EXPECT_TRUE(toolkit.progress.isIndeterminate() && toolkit.progress.isAnimating());

    // The session opens without an error although the phone is locked. The controller is then
    // waiting for the user, not for the phone, so it stops being busy and the bar stops; lifting
    // the restriction makes it busy again.
    phone->delegate_->deviceDidOpenSession(*phone, std::nullopt);
    EXPECT_FALSE(controller->isBusy());
    EXPECT_EQ(status(), QStringLiteral("Desbloqueá el iPhone y confirmá que confiás en esta computadora."));
    EXPECT_FALSE(toolkit.progress.isIndeterminate() || toolkit.progress.isAnimating());
    EXPECT_EQ(toolkit.controlStates(), QList<bool>(9, false));

    phone->restricted_ = false;
    phone->delegate_->cameraDeviceDidRemoveAccessRestriction(*phone);
    EXPECT_TRUE(controller->isBusy());
    EXPECT_EQ(status(), QStringLiteral("iPhone desbloqueado; leyendo el catálogo…"));
    EXPECT_TRUE(toolkit.progress.isIndeterminate() && toolkit.progress.isAnimating());
    // What has arrived so far is counted while the phone lists.
    phone->delegate_->cameraDeviceDidAddItems(*phone, {older, newer});
    EXPECT_EQ(status(), QStringLiteral("Leyendo el catálogo: 2 fotos y videos encontrados…"));
    // A phone that knows how many it will read tells its total, and the bar counts instead of spinning.
    phone->delegate_->cameraDeviceDidReportCatalogueProgress(*phone, 12000, 80000);
    EXPECT_TRUE(controller->isBusy());
    EXPECT_EQ(status(), QStringLiteral("Leyendo el catálogo: 12.000 de 80.000…"));
    EXPECT_FALSE(toolkit.progress.isIndeterminate());
    EXPECT_EQ(toolkit.progress.maxValue(), 80000);
    EXPECT_EQ(toolkit.progress.value(), 12000);

    phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    EXPECT_FALSE(toolkit.progress.isIndeterminate() || toolkit.progress.isAnimating());
    EXPECT_FALSE(controller->isBusy());
    EXPECT_EQ(status(), QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo."));
    // Both files were already reported through didAddItems before the phone became ready, yet each
    // is listed once.
    EXPECT_EQ(controller->catalogue(), (CameraFileList{older, newer}));

    // The 2022 photo arrives after the listing is complete and still goes to the front, ahead of
    // 2023 and 2024. The status stays at the ready sentence instead of going back to counting what
    // was found.
    FakeFilePtr added = addPhoto(QStringLiteral("C.JPG"), 1, "2022-01-01T00:00:00Z");
    phone->delegate_->cameraDeviceDidAddItems(*phone, {added});
    EXPECT_EQ(controller->catalogue(), (CameraFileList{added, older, newer}));
    EXPECT_EQ(status(), QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo."));

    // A lock in the middle of a session disables the controls but keeps the three files, as the
    // phone is still held.
    phone->restricted_ = true;
    phone->delegate_->cameraDeviceDidEnableAccessRestriction(*phone);
    EXPECT_EQ(status(), QStringLiteral("El iPhone está bloqueado. Desbloquealo para continuar."));
    EXPECT_EQ(controller->catalogue().size(), 3);
    EXPECT_EQ(toolkit.controlStates(), QList<bool>(9, false));

    // An image is put in by hand so that the check for an empty thumbnail store after the unplug
    // has something to clear.
    controller->thumbnails().insert(QStringLiteral("k"), QImage(1, 1, QImage::Format_RGB32));
    browser->unplug(phone);
    EXPECT_EQ(controller->heldPhone(), nullptr);
    EXPECT_EQ(phone->delegate_, nullptr);
    EXPECT_TRUE(controller->catalogue().isEmpty());
    EXPECT_TRUE(controller->thumbnails().isEmpty());
    EXPECT_EQ(toolkit.deviceLabel.text(), QStringLiteral("iPhone: no conectado"));
    EXPECT_EQ(status(), QStringLiteral("iPhone desconectado. Volvé a conectarlo para continuar."));
    // A phone that was pulled out is let go without being asked to close its session.
    EXPECT_EQ(phone->closeRequests, 0);

    // Plugged in again: taken as the first time.
    phone->restricted_ = false;
    connectReadyPhone();
    EXPECT_EQ(controller->heldPhone(), phone);
    EXPECT_EQ(controller->catalogue().size(), 3);
}

// The first phone stays the only one held: a second is neither opened nor given a delegate, and a
// device that isn't a phone changes nothing.
TEST_F(SessionTest, SecondPhoneAndReportsOfOtherDevicesAreIgnored) {
    connectReadyPhone();
    auto second = std::make_shared<FakeCameraDevice>();
    second->name_ = QStringLiteral("Otro");
    browser->plug(second);
    browser->plug(std::make_shared<FakeOtherDevice>());
    EXPECT_EQ(controller->heldPhone(), phone);
    EXPECT_EQ(second->openRequests, 0);
    EXPECT_EQ(second->delegate_, nullptr);

    const QString ready = status();
    // With no delegate set on the second phone, its reports are handed to the controller directly.
    // Each must be dropped by comparing the device with the held one; otherwise the lock, the
    // error or the removal would show as the first phone's.
    controller->cameraDeviceDidEnableAccessRestriction(*second);
    controller->deviceDidBecomeReadyWithCompleteContentCatalog(*second);
    controller->cameraDeviceDidRemoveAccessRestriction(*second);
    controller->deviceDidOpenSession(*second, Error{{}, 1, QStringLiteral("otro error")});
    controller->didRemoveDevice(*second);
    browser->unplug(second);
    EXPECT_EQ(status(), ready);
    EXPECT_EQ(controller->heldPhone(), phone);
    EXPECT_FALSE(controller->isBusy());
}

TEST_F(SessionTest, OpenFailureKeepsThePhoneAndSaysWhy) {
    // Without a name the label says only that a phone was detected.
    phone->name_.reset();
    browser->plug(phone);
    EXPECT_EQ(toolkit.deviceLabel.text(), QStringLiteral("iPhone: detectado"));
    // The backend's sentence is the whole status; its library's words stay out of it.
    phone->delegate_->deviceDidOpenSession(
        *phone, Error{{}, -53, QStringLiteral("Otro programa está usando el iPhone."), QStringLiteral("libgphoto2: -53")});
    EXPECT_EQ(status(), QStringLiteral("Otro programa está usando el iPhone."));
    // An error with no description falls back to a general sentence, so the status is never left
    // blank by a failed opening.
    phone->delegate_->deviceDidOpenSession(*phone, Error{{}, -53, QString()});
    EXPECT_EQ(status(), QStringLiteral("No se pudo abrir el iPhone."));
    EXPECT_FALSE(controller->isBusy());
    EXPECT_EQ(controller->heldPhone(), phone);

    // A failure to close is told in a sheet, with the error's description as its title.
    phone->delegate_->deviceDidCloseSession(*phone, Error{{}, 1, QStringLiteral("cierre fallido")});
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("cierre fallido")});
}

// Starting from A alone, each batch is merged into the sorted list and the table is told only
// which rows are new. The rows are positions after the merge: C and B join A as A, B, C, which
// gives 1 and 2; then the undated file, Z and B2 land at 0, 1 and 4, and D at 6.
TEST_F(SessionTest, FilesArrivingInBatchesAreMergedInOrderWithoutReloadingTheTable) {
    FakeFilePtr first = addPhoto(QStringLiteral("A.JPG"), 1, "2024-05-01T00:00:00Z");
    connectReadyPhone();
    markImported(first);
    // Counted after the phone is ready and A is marked, so that only reloads caused by the batches
    // would change the number.
    const int reloads = toolkit.table.reloads;
    CameraFileAttributes undatedAttributes;
    undatedAttributes.name = QStringLiteral("sin fecha.JPG");

    struct Batch {
        QList<CameraFileAttributes> arriving;
        QList<int> newRows;
    };
    const QList<Batch> batches = {
        {{photo(QStringLiteral("C.JPG"), 1, utc("2024-07-01T00:00:00Z")),
          photo(QStringLiteral("B.JPG"), 1, utc("2024-05-01T00:00:00Z"))},
         {1, 2}},
        {{photo(QStringLiteral("Z.JPG"), 1, utc("2020-01-01T00:00:00Z")), undatedAttributes,
          photo(QStringLiteral("B2.JPG"), 1, utc("2024-05-01T00:00:00Z"))},
         {0, 1, 4}},
        {{photo(QStringLiteral("D.JPG"), 1, utc("2025-01-01T00:00:00Z"))}, {6}},
    };
    for (const Batch& batch : batches) {
        QList<CameraItemPtr> items;
        for (const CameraFileAttributes& attributes : batch.arriving) {
            items.append(phone->addFile(attributes));
        }
        // The files are added to the phone before they are reported, so that the full refresh
        // further down finds the same files the batches brought.
        phone->delegate_->cameraDeviceDidAddItems(*phone, items);
        EXPECT_EQ(toolkit.table.insertions.last(), batch.newRows);
    }
    EXPECT_EQ(toolkit.table.reloads, reloads);

    // The same order as sorting the whole catalogue: undated first, then by date, equal dates in
    // the order the phone listed them.
    const CameraFileList merged = controller->catalogue();
    // The merged list is copied before the refresh rebuilds it, so the comparison sets the merge
    // against a full listing.
    controller->refreshFiles();
    EXPECT_EQ(merged, controller->catalogue());
    QStringList names;
    QStringList states;
    for (int row = 0; row < controller->numberOfRows(); ++row) {
        names << controller->cellForColumn(QStringLiteral("name"), row)->text;
        // The first character of the state is enough to tell an imported file from a pending one.
        // A, the imported one, began at row 0 and ends at row 2, which is where the check mark is
        // expected.
        states << controller->cellForColumn(QStringLiteral("state"), row)->text.left(1);
    }
    EXPECT_EQ(names.join(u'|'), QStringLiteral("sin fecha.JPG|Z.JPG|A.JPG|B.JPG|B2.JPG|C.JPG|D.JPG"));
    // The imported file's state moved with it.
    EXPECT_EQ(states.join(QString()), QStringLiteral("PP✓PPPP"));
    EXPECT_EQ(toolkit.summaryLabel.text(), QStringLiteral("7 medios · 1 verificados · 6 pendientes · 0 seleccionados"));

    // A file reported again is not listed twice.
    phone->delegate_->cameraDeviceDidAddItems(*phone, {first});
    EXPECT_EQ(controller->catalogue().size(), 7);
}

// The dated photo is from 1969, before the Unix epoch. If a missing date were sorted as time zero,
// the undated file would come after it; it has to come first whatever the other dates are.
TEST_F(SessionTest, CatalogueKeepsOnlyFilesUndatedFirst) {
    phone->supportsHEIF_ = false;
    FakeFilePtr dated = addPhoto(QStringLiteral("A.JPG"), 1, "1969-07-20T20:17:00Z");
    // A folder among the phone's items must not become a row.
    phone->mediaFiles_->append(std::make_shared<FakeFolderItem>());
    CameraFileAttributes undatedAttributes;
    undatedAttributes.name = QStringLiteral("sin fecha.JPG");
    FakeFilePtr undated = phone->addFile(undatedAttributes);
    connectReadyPhone();
    // A phone that doesn't support HEIF is never told which presentation to use, unlike the one in
    // the longer test, which is asked for originals.
    EXPECT_FALSE(phone->presentation_.has_value());
    EXPECT_EQ(controller->catalogue(), (CameraFileList{undated, dated}));

    // A phone with no file list at all gives an empty catalogue, and becoming ready in that state
    // still ends in the usual sentence.
    phone->mediaFiles_.reset();
    controller->refreshFiles();
    EXPECT_TRUE(controller->catalogue().isEmpty());
    phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    EXPECT_EQ(status(), QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo."));
}

}  // namespace
