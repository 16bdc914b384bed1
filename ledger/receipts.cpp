/*
 * Keeps the controller's import record in step with the destination folder and the rows on screen.
 * Loading replaces the store and the receipts, either at once or through a pool thread whose
 * result is adopted on the main thread. Whether a file counts as imported is worked out from its
 * receipt together with the size of the copy on disk. The answers are cached in importedRows_ and
 * importedCount_, which change together, so that a refresh can redraw just the cells that differ.
 */
#include "app/importer_controller.h"

#include "ledger/folders.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <memory>

namespace {

/// About 6,000 receipts, read in some 40 ms: below this the window waits for the record.
constexpr qint64 kRecordReadInBackgroundFromBytes = 2 << 20;

} // namespace

QString ImporterController::metadataDirectory() const {
    return destinationRoot + QStringLiteral("/.QuelmarImporter");
}

QString ImporterController::receiptsURL() const {
    return metadataDirectory() + QStringLiteral("/importados.plist");
}

void ImporterController::loadReceipts() {
    // Receipts still on their way belong to the record they were made for.
    settleRecord();
    // Each load takes a new number, so that a background read overtaken by a later load can be
    // recognised when it returns.
    const quint64 generation = ++recordLoadGeneration_;
    recordStore_ = RecordStore(metadataDirectory());
    receipts = ImportRecord();
    // The load works on a store of its own, so the pool thread does not touch recordStore_; shared
    // ownership carries it into the callback.
    auto store = std::make_shared<RecordStore>(metadataDirectory());
    // The journal beside it is kept small; the property list is what grows with the history.
    if (QFileInfo(store->recordPath()).size() < kRecordReadInBackgroundFromBytes) {
        // An overtaken background read returns before clearing this flag, so a load that finishes
        // at once has to clear it itself.
        recordLoading_ = false;
        RecordReadResult read = store->load();
        adoptRecord(std::move(*store), std::move(read));
        return;
    }
    // A record of 100,000 receipts takes more than a second to read: the window must not freeze.
    recordLoading_ = true;
    // Only the ready message gives way, so another status text is not overwritten; the callback
    // makes the same check before restoring it.
    if (camera && statusLabel->text() == readyStatus(*camera)) {
        statusLabel->setText(readingRecordStatus());
    }
    // The receipts are empty at this point, so rows shown as imported lose that state until the
    // read is adopted.
    refreshImportStates();
    refreshUI();
    QThreadPool::globalInstance()->start([controller = QPointer(this), store, generation] {
        auto read = std::make_shared<RecordReadResult>(store->load());
        runOnMainThread(controller, [store, read, generation](ImporterController& self) {
            // If load 4 is still reading when load 5 starts, the result of 4 is dropped here and
            // leaves the record and the loading flag to 5.
            if (generation != self.recordLoadGeneration_) {
                return;
            }
            self.recordLoading_ = false;
            self.adoptRecord(std::move(*store), std::move(*read));
            if (self.camera && self.statusLabel->text() == readingRecordStatus()) {
                self.statusLabel->setText(readyStatus(*self.camera));
            }
            self.refreshImportStates();
            self.tableView->reloadData();
            self.refreshUI();
        });
    });
}

// Takes over the store that did the reading along with its record, so later saves go through that
// same object.
void ImporterController::adoptRecord(RecordStore store, RecordReadResult read) {
    recordStore_ = std::move(store);
    receipts = std::move(read.record);
    if (read.outcome == RecordReadOutcome::Unreadable) {
        const QString reason = read.problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(read.problem);
        showError(
            QStringLiteral("No se pudo leer el registro de importación%1. Se conservará aparte, con otro "
                           "nombre, y la próxima importación empezará uno nuevo.")
                .arg(reason));
    } else if (read.journalDamaged) {
        showError(QStringLiteral("Una parte del diario del registro de importación está dañada. Los demás "
                                 "recibos se leyeron y se conservan; el diario se guardará aparte, con otro "
                                 "nombre, cuando se actualice el registro."));
    }
}

bool ImporterController::saveReceipts() {
    // The directory follows destinationRoot, so a store made for an earlier destination is
    // replaced before anything is written.
    if (recordStore_.metadataDirectory() != metadataDirectory()) {
        recordStore_ = RecordStore(metadataDirectory());
    }
    if (std::optional<SaveFailure> failure = recordStore_.save(receipts)) {
        showError(saveFailureMessage(*failure));
        return false;
    }
    return true;
}

// Hands the description back without showing it, unlike saveReceipts(), so the caller decides how
// to report it.
std::optional<QString> ImporterController::recordWriteProblem(qsizetype plannedReceipts) {
    if (recordStore_.metadataDirectory() != metadataDirectory()) {
        recordStore_ = RecordStore(metadataDirectory());
    }
    if (std::optional<SaveFailure> failure = recordStore_.checkWritable(receipts, plannedReceipts)) {
        return failure->description;
    }
    return std::nullopt;
}

bool ImporterController::isFileImported(const CameraFile& file) const {
    const Receipt* receipt = receiptForFile(file);
    if (!receipt || !receipt->ruta || receipt->ruta->isEmpty()) {
        return false;
    }
    const quint64 size = sizeOnDisk(*receipt->ruta);
    // A missing "tamano" reads as 0, and the test for a size above zero keeps that from matching.
    // With 3000 recorded, a copy of 3000 bytes counts and one of 2999 does not; the content is not
    // compared.
    return size > 0 && size == receipt->tamano.value_or(0);
}

bool ImporterController::isCopyIntact(const CameraFile& file) const {
    const Receipt* receipt = receiptForFile(file);
    if (!receipt || !receipt->ruta || receipt->ruta->isEmpty()) {
        return false;
    }
    // A copy recorded below the destination is reached from it without following a link: a folder
    // swapped for a link to other files of the same sizes vouches for nothing.
    const QString root = QDir::cleanPath(destinationRoot);
    // The added slash keeps a sibling apart: with root "/fotos", the path "/fotos2/a.jpg" is not
    // below it.
    const bool below = QDir::cleanPath(*receipt->ruta).startsWith(root + QLatin1Char('/'));
    const std::optional<quint64> size = sizeBelow(below ? root : QString(), *receipt->ruta);
    return size && *size > 0 && *size == receipt->tamano.value_or(0);
}

bool ImporterController::receiptsDurableForDeletion() {
    // A group still in flight counts as unsaved even when the pending list is empty; with neither,
    // no write is needed.
    if (pendingReceipts_.isEmpty() && !groupInFlight_) {
        return true;
    }
    if (commitPendingReceipts()) {
        return true;
    }
    showError(QStringLiteral("No se borró nada del iPhone: los recibos de las últimas copias no se pudieron "
                             "guardar en el disco, y sin ellos no hay constancia de que las copias existan."));
    return false;
}

CameraFileList ImporterController::remainingFiles() const {
    CameraFileList result;
    for (const CameraFilePtr& file : files) {
        if (!isFileImported(*file)) {
            result.append(file);
        }
    }
    return result;
}

bool ImporterController::noteImportState(qsizetype row, bool imported) {
    // Rows outside the cache and unchanged states answer false, so importedCount_ moves once per
    // real change and callers can skip redrawing.
    if (row < 0 || row >= importedRows_.size() || importedRows_.at(row) == imported) {
        return false;
    }
    importedRows_[row] = imported;
    importedCount_ += imported ? 1 : -1;
    return true;
}

void ImporterController::updateImportStateOfRow(qsizetype row) {
    if (row >= 0 && row < files.size()) {
        showImportStateOfRow(row, isFileImported(*files.at(row)));
    }
}

// Takes an answer already known, where updateImportStateOfRow() looks at the disk again.
void ImporterController::showImportStateOfRow(qsizetype row, bool imported) {
    if (!noteImportState(row, imported)) {
        return;
    }
    tableView->reloadCells(int(row), {stateColumn_});
    refreshUI();
}

// Checks each listed file anew but calls refreshUI() at most once, after the loop, instead of once
// per changed row.
void ImporterController::refreshImportStates() {
    bool changed = false;
    for (qsizetype row = 0; row < files.size(); ++row) {
        if (noteImportState(row, isFileImported(*files.at(row)))) {
            tableView->reloadCells(int(row), {stateColumn_});
            changed = true;
        }
    }
    if (changed) {
        refreshUI();
    }
}
