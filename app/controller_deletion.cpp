/*
 * Deletes files from the phone after confirmation, and checks local copies against the record,
 * either before a deletion or on their own. The confirm methods build a list and ask through a
 * sheet; verified files and selections then go through checkCopiesThenDelete, while deleting
 * everything goes straight to deleteItems. Both routes meet in deleteInRun, which starts the
 * deletion itself. The DeletionRun reports back through the methods named after deletion events,
 * which move the progress bar and close the run. deletion_ holds the current run, windowOwner_
 * says which one may drive the window, and run_ is set when the deletion closes an import.
 */
#include "app/importer_controller.h"
#include "deletion/confirmations.h"
#include "device/main_thread.h"

#include <QThreadPool>

#include <algorithm>
#include <utility>

// The test for a phone comes first because the other two conditions dereference camera.
bool ImporterController::deviceAllowsDeletion() const {
    return camera && !camera->isAccessRestrictedAppleDevice() && !camera->deletionUnavailableReason();
}

// Looks at each copy again through isCopyIntact instead of relying on the count refreshUI shows,
// which dates from the last look at the copies.
CameraFileList ImporterController::currentlyImportedItems() const {
    CameraFileList result;
    for (const CameraFilePtr& file : catalogue_.files()) {
        if (isCopyIntact(*file)) {
            result.append(file);
        }
    }
    return result;
}

// An empty answer means that no phone is open, which the questions can tell apart from what an
// open phone reports.
std::optional<ICloudPhotos> ImporterController::iCloudPhotos() const {
    return camera ? std::optional(camera->iCloudPhotosEnabled()) : std::nullopt;
}

// Builds the text that a question shows under its title: how the copies can be checked, then what
// the connection itself has to say about deleting this list.
QString ImporterController::deletionNotes(const CameraFileList& list, bool withCopyCheck) const {
    qsizetype byContent = 0;
    qsizetype bySize = 0;
    // Without the copy check the loop runs over an empty list and both counts stay 0. A receipt
    // with a huella counts by content and one without it by size; a receipt without a ruta counts
    // in neither. Three files with a ruta, two of them with a huella, give 2 and 1.
    for (const CameraFilePtr& file : withCopyCheck ? list : CameraFileList()) {
        if (const Receipt* receipt = receiptForFile(*file); receipt && receipt->ruta) {
            ++(receipt->huella ? byContent : bySize);
        }
    }
    return copyCheckNote(byContent, bySize) + connectionDeletionNote(camera ? camera->deletionNote(list) : std::nullopt);
}

void ImporterController::deleteCheckboxChanged() {
    if (deleteAfterImportCheckbox->isOn() && !deviceAllowsDeletion()) {
        // The box goes back off before the message, so it does not stay on while the phone refuses
        // deletions.
        deleteAfterImportCheckbox->setOn(false);
        showInfo(QStringLiteral(
            "El iPhone no permite borrar en este momento. Desbloquealo y verificá que confíe en esta computadora."));
        return;
    }
    // The deletion after an import asks nothing: what it would have said is said now, once.
    if (deleteAfterImportCheckbox->isOn()) {
        // camera can be used without a test: the box is on and the branch above did not return, so
        // deviceAllowsDeletion has just found a phone.
        if (const std::optional<QString> note = camera->deletionNote(catalogue_.files())) {
            showInfo(*note);
        }
    }
}

void ImporterController::confirmDeleteSelection() {
    const CameraFileList list = selectedFiles();
    if (list.isEmpty()) {
        showInfo(QStringLiteral("Seleccioná uno o más archivos para eliminarlos del iPhone."));
        return;
    }
    if (!deviceAllowsDeletion()) {
        showInfo(kDeletionLockedText);
        return;
    }
    if (!receiptsDurableForDeletion()) {
        return;
    }
    // This count only informs the question. After confirmation the whole selection is handed on,
    // files without an intact copy included, and the run's check works on that list.
    const qsizetype verified = std::count_if(list.cbegin(), list.cend(),
                                             [this](const CameraFilePtr& file) { return isCopyIntact(*file); });
    QStringList names;
    // Only the first kNamedInQuestion names are quoted, so a large selection does not fill the
    // sheet; the total goes in separately.
    for (qsizetype i = 0; i < std::min<qsizetype>(list.size(), kNamedInQuestion); ++i) {
        names.append(fileNameForFile(*list.at(i)));
    }
    const AlertDescription alert =
        deleteSelectionQuestion(list.size(), verified, names, deletionNotes(list, true), iCloudPhotos());
    // The answer comes later, so the list is captured by value, and the QPointer turns null if the
    // controller is destroyed while the sheet is open.
    toolkit_.beginSheet(alert, [controller = QPointer(this), list, phone = camera](int response, const QString&) {
        // The list belongs to the phone that was open when the user confirmed it, and to no other.
        if (!controller || response != AlertFirstButtonReturn || controller->camera != phone) {
            return;
        }
        controller->checkCopiesThenDelete(list, QStringLiteral("Eliminando la selección del iPhone…"));
    });
}

// Shared by the deletion with a question and the one without. A list that comes back is never
// empty, so callers only test whether there is one.
std::optional<CameraFileList> ImporterController::verifiedForDeletion() {
    // Only receipts on disk vouch for a copy: those still in memory are written first.
    if (!receiptsDurableForDeletion()) {
        return std::nullopt;
    }
    const CameraFileList list = currentlyImportedItems();
    if (list.isEmpty()) {
        showInfo(kNoVerifiedCopiesText);
        return std::nullopt;
    }
    if (!deviceAllowsDeletion()) {
        showInfo(kDeletionLockedText);
        return std::nullopt;
    }
    return list;
}

// True means that the list was handed to checkCopiesThenDelete, not that anything was deleted; the
// outcome arrives later through the run's reports.
bool ImporterController::deleteVerifiedAmong(const CameraFileList& list) {
    // A copy deleted or changed since the list was made no longer vouches for its original.
    CameraFileList stillVerified;
    for (const CameraFilePtr& file : list) {
        if (isCopyIntact(*file)) {
            stillVerified.append(file);
        }
    }
    if (stillVerified.isEmpty()) {
        showInfo(kNoVerifiedCopiesText);
        return false;
    }
    checkCopiesThenDelete(stillVerified, QStringLiteral("Borrando archivos verificados del iPhone…"));
    return true;
}

// Asks nothing, unlike confirmDeleteImported, so consent has to come from whoever calls it.
bool ImporterController::deleteVerified() {
    const std::optional<CameraFileList> list = verifiedForDeletion();
    return list && deleteVerifiedAmong(*list);
}

void ImporterController::confirmDeleteImported() {
    const std::optional<CameraFileList> list = verifiedForDeletion();
    if (!list) {
        return;
    }
    const AlertDescription alert = deleteImportedQuestion(list->size(), deletionNotes(*list, true), iCloudPhotos());
    toolkit_.beginSheet(alert, [controller = QPointer(this), list = *list, phone = camera](int response, const QString&) {
        // The sheet may have stood open a while, with another phone connected since.
        if (!controller || response != AlertFirstButtonReturn || controller->camera != phone) {
            return;
        }
        controller->deleteVerifiedAmong(list);
    });
}

void ImporterController::confirmDeleteAll() {
    if (catalogue_.isEmpty()) {
        showInfo(QStringLiteral("No hay fotos ni videos visibles en el iPhone."));
        return;
    }
    if (!deviceAllowsDeletion()) {
        showInfo(kDeletionLockedText);
        return;
    }
    // No copy is checked on this route, so the note leaves copies out and the sheet asks for a
    // typed word besides the button.
    const AlertDescription alert = deleteAllQuestion(catalogue_.size(), deletionNotes(catalogue_.files(), false), iCloudPhotos());
    toolkit_.beginSheet(alert, [controller = QPointer(this), phone = camera](int response, const QString& typed) {
        if (!controller || response != AlertFirstButtonReturn) {
            return;
        }
        // The comparison is exact: different case or an extra blank cancels the deletion.
        if (typed != kDeleteAllWord) {
            controller->showInfo(QStringLiteral("No se borró nada: la confirmación no coincidió con BORRAR."));
            return;
        }
        if (controller->camera != phone) {
            return;
        }
        controller->deleteItems(controller->catalogue_.files(), QStringLiteral("Borrando todo el contenido multimedia del iPhone…"));
    });
}

// The null run makes deleteInRun create a new one, which begins deleting without checking copies
// first.
void ImporterController::deleteItems(const CameraFileList& items, const QString& reason) {
    deleteInRun(items, reason, nullptr);
}

// The last step of every deletion. A null run means a direct one; otherwise it is the run that has
// just checked the copies and goes on to delete with the same object.
void ImporterController::deleteInRun(const CameraFileList& items, const QString& reason,
                                     std::shared_ptr<DeletionRun> run) {
    // What was imported is not known before the record is read.
    if (items.isEmpty() || !camera || records_.loading()) {
        return;
    }
    // Whatever led here, a receipt still in memory never lets an original go.
    if (!receiptsDurableForDeletion()) {
        // An import that was waiting for this deletion is ended here, with its own tally, because
        // no deletion will start that could close it.
        if (run_) {
            finishImportWithMessage(QStringLiteral("Importación terminada: %1 correctos, %2 con error.")
                                        .arg(run_->tally().verified)
                                        .arg(run_->tally().failed));
        }
        return;
    }
    if (!run) {
        run = std::make_shared<DeletionRun>(deletionHost(), mainThreadHop(), camera, destinationRoot, reason);
    }
    // Both are set before deleteFiles, so that a report from the run already finds it as the
    // window's owner.
    deletion_ = run;
    windowOwner_ = run;
    // A deletion that closes an import run belongs to it: the run's time counts from the import.
    if (!run_) {
        runStartedMs_ = now();
    }
    setBusy(true, reason);
    progress->setIndeterminate(true);
    progress->startAnimation();
    run->deleteFiles(items);
}

void ImporterController::checkCopiesThenDelete(const CameraFileList& requested, const QString& reason) {
    checkCopiesThenDelete(requested, reason, QStringList());
}

void ImporterController::checkCopiesThenDelete(const CameraFileList& requested, const QString& reason,
                                               const QStringList& carriedDetails) {
    if (requested.isEmpty() || !camera || records_.loading()) {
        return;
    }
    if (!receiptsDurableForDeletion()) {
        return;
    }
    // The window is not marked busy here; that happens in deletionCheckBegan, when the run reports
    // that its check has started.
    deletion_ = std::make_shared<DeletionRun>(deletionHost(), mainThreadHop(), camera, destinationRoot, reason,
                                              carriedDetails.join(QLatin1Char('\n')));
    windowOwner_ = deletion_;
    // The check may end the run at once: it is held here until then.
    const std::shared_ptr<DeletionRun> run = deletion_;
    run->checkCopiesThenDelete(requested);
}

QString ImporterController::nameOfFile(const CameraFile& file) const { return fileNameForFile(file); }

const Receipt* ImporterController::receiptOfFile(const CameraFile& file) const { return receiptForFile(file); }

// The answer is stricter than isCopyIntact only while an import run is open. With no run_, an
// intact copy is enough.
bool ImporterController::copyOfFileIntact(const CameraFile& file) const {
    // At the end of an import, a photo whose edits were not copied keeps every file it would leave the
    // phone with: a Live Photo's video deleted on its own would take the still, and its edits, along.
    return isCopyIntact(file) && !(run_ && run_->companionFailed(file));
}

bool ImporterController::holdsPhone(const CameraDevicePtr& phone) const { return camera == phone; }

// windowOwner_ does not keep a run alive. Once its run is gone, or a later one has taken its
// place, the lock no longer yields this address and the answer is false.
bool ImporterController::deletionOwnsWindow(const DeletionRun& run) const {
    return windowOwner_.lock().get() == &run;
}

// The number of copies is known, so the bar shows real progress; deleteInRun turns it back to
// indeterminate for the deletion.
void ImporterController::deletionCheckBegan(qsizetype total) {
    setBusy(true, QStringLiteral("Comprobando las copias antes de borrar…"));
    progress->setIndeterminate(false);
    progress->stopAnimation();
    progress->setMaxValue(double(total));
    progress->setValue(0);
}

void ImporterController::deletionCheckProgressed(qsizetype checked, const QString& status) {
    progress->setValue(double(checked));
    statusLabel->setText(status);
}

void ImporterController::deletionCopiesChecked(DeletionRun& run, const CameraFileList& remaining) {
    // run is only a reference, and deletion_ may be its last owner. keep holds it through the
    // reset, until deleteInRun stores it in deletion_ again.
    const std::shared_ptr<DeletionRun> keep = run.shared_from_this();
    deletion_.reset();
    deleteInRun(remaining, run.reason(), keep);
}

// Ends a run that has nothing left to delete. Within an import, the details join its failures and
// the import's own ending speaks to the user; otherwise the message is shown here.
void ImporterController::deletionKeptEverything(DeletionRun& run, const QString& message) {
    // Without this, the reset below could destroy the run before takeDetails is called on it.
    const std::shared_ptr<DeletionRun> keep = run.shared_from_this();
    deletion_.reset();
    if (run_) {
        run_->noteFailure(run.takeDetails());
        finishImportWithMessage(QStringLiteral("Importación terminada: %1 correctos, %2 con error.")
                                    .arg(run_->tally().verified)
                                    .arg(run_->tally().failed));
        return;
    }
    progress->setValue(0);
    setBusy(false, message);
    showInfo(message, run.takeDetails());
}

void ImporterController::deletionReportedFailures(const QString& status) { statusLabel->setText(status); }

void ImporterController::deletionEnded(DeletionRun&, const QString& message, const QString& details, bool incomplete,
                                       bool ownsWindow) {
    // Progress, busy state and deletion_ are left alone here, since they now describe the later
    // run.
    if (!ownsWindow) {
        // A later run owns the window now; the outcome is still worth knowing.
        incomplete ? showWarning(message) : showInfo(message);
        return;
    }
    // The import run this deletion closes, if any, ends with it.
    closeImportRun();
    progress->stopAnimation();
    progress->setIndeterminate(false);
    progress->setValue(0);
    deletion_.reset();
    setBusy(false, message);
    refreshFiles();
    // Details call for a warning even when the deletion was complete, so that they are not taken
    // for plain success.
    incomplete || !details.isEmpty() ? showWarning(message, details) : showInfo(message, details);
    notifyEndOfRun(message);
}

void ImporterController::checkAllCopies() {
    if (busy || records_.loading() || copyCheckStop_) {
        return;
    }
    if (!receiptsDurableForDeletion()) {
        return;
    }
    // While this pointer is set a check is under way: it blocks a second check, keeps the
    // destination button off and enables the stop button. The value inside is the request to stop,
    // shared with the worker.
    copyCheckStop_ = std::make_shared<std::atomic<bool>>(false);
    setBusy(true, QStringLiteral("Comprobando las copias…"));
    refreshUI();
    progress->setIndeterminate(false);
    progress->stopAnimation();
    // At least 1, so that an empty record does not give the bar a range of zero.
    progress->setMaxValue(double(std::max<qsizetype>(1, receipts().size())));
    progress->setValue(0);
    // The worker has its own copy of the record and the root, and reaches the controller only
    // through postToMainThread, because widgets belong to the main thread.
    QThreadPool::globalInstance()->start([controller = QPointer(this), record = receipts(), root = destinationRoot,
                                          stop = copyCheckStop_] {
        QElapsedTimer sinceReport;
        sinceReport.start();
        const RecordedCopiesCheck check =
            checkRecordedCopies(root, record, [&](qsizetype done, qsizetype total) {
                // At most about four reports a second: thousands of small files would otherwise
                // flood the main thread's event queue.
                if (sinceReport.elapsed() >= 250) {
                    sinceReport.restart();
                    postToMainThread(controller, [done, total](ImporterController& self) {
                        self.progress->setValue(double(done));
                        self.statusLabel->setText(
                            QStringLiteral("Comprobando las copias: %1 de %2…").arg(done).arg(total));
                    });
                }
                // Answering false asks the check to stop, so a request to stop is noticed only
                // when the check next calls back.
                return !stop->load();
            });
        postToMainThread(controller, [check](ImporterController& self) {
            // Cleared before the window is refreshed, so that the buttons see the check as
            // finished.
            self.copyCheckStop_.reset();
            const auto [title, details] = copyCheckSummary(check);
            self.progress->setValue(0);
            self.setBusy(false, title);
            // Copies found gone or changed no longer count as imported.
            self.refreshImportStates();
            self.showInfo(title, details);
        });
    });
}
