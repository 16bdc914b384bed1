/*
 * Connects the import record held by records_ with the table and the status line. A file's state
 * is worked out from its receipt and the size of its copy on disk, then compared with the state
 * the catalogue remembers, so that only changed rows are redrawn. A record still loading after
 * loadReceipts() puts a reading message on the status line, which recordKeeperDidLoad() later
 * replaces. Deletion relies on a stricter check of the copy and on receipts already written to
 * disk.
 */
#include "app/importer_controller.h"

#include "files/folders.h"

#include <QDir>
#include <QFileInfo>


QString ImporterController::metadataDirectory() const {
    return destinationRoot + QStringLiteral("/.QuelmarImporter");
}

QString ImporterController::receiptsURL() const {
    return metadataDirectory() + QStringLiteral("/importados.plist");
}

void ImporterController::loadReceipts() {
    records_.load();
    // A record that is already read needs nothing more here; the steps below serve one still being
    // read elsewhere.
    if (!records_.loading()) {
        return;
    }
    // Only the ready sentence gives way to the reading message. Any other text, such as a run's
    // progress, stays.
    if (camera && statusLabel->text() == readyStatus(*camera)) {
        statusLabel->setText(readingRecordStatus());
    }
    refreshImportStates();
    refreshUI();
}

void ImporterController::recordKeeperDidLoad(const RecordReadResult& read, bool readInBackground) {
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
    if (!readInBackground) {
        return;
    }
    // The ready sentence returns only if nothing else has taken the status line since the reading
    // began.
    if (camera && statusLabel->text() == readingRecordStatus()) {
        statusLabel->setText(readyStatus(*camera));
    }
    refreshImportStates();
    // refreshImportStates() redraws only rows whose state changed. The full reload also replaces
    // "Leyendo el registro…" in rows that turn out to be still pending.
    tableView->reloadData();
    refreshUI();
}

void ImporterController::recordKeeperCouldNotSave(const SaveFailure& failure) {
    showError(saveFailureMessage(failure));
}

bool ImporterController::saveReceipts() {
    if (std::optional<SaveFailure> failure = records_.save()) {
        showError(saveFailureMessage(*failure));
        return false;
    }
    return true;
}

std::optional<QString> ImporterController::recordWriteProblem(qsizetype plannedReceipts) {
    if (std::optional<SaveFailure> failure = records_.writeProblem(plannedReceipts)) {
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
    // With 2048 recorded, a copy of 2048 bytes passes and one of 1000 does not. A receipt without
    // a size counts as 0, which the first condition rules out.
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
    // The added slash keeps sibling folders out: for the root "/a/Fotos", "/a/Fotos2/x.jpg" is not
    // below it.
    const bool below = QDir::cleanPath(*receipt->ruta).startsWith(root + QLatin1Char('/'));
    const std::optional<quint64> size = sizeBelow(below ? root : QString(), *receipt->ruta);
    return size && *size > 0 && *size == receipt->tamano.value_or(0);
}

bool ImporterController::receiptsDurableForDeletion() {
    // The commit is tried only when some receipt is still unrecorded. With nothing waiting, the
    // answer is true without touching the disk.
    if (!records_.hasUnrecorded() || records_.commitPending()) {
        return true;
    }
    showError(QStringLiteral("No se borró nada del iPhone: los recibos de las últimas copias no se pudieron "
                             "guardar en el disco, y sin ellos no hay constancia de que las copias existan."));
    return false;
}

// Checks each listed file anew instead of using the remembered state, and keeps the catalogue's
// order.
CameraFileList ImporterController::remainingFiles() const {
    CameraFileList result;
    for (const CameraFilePtr& file : catalogue_.files()) {
        if (!isFileImported(*file)) {
            result.append(file);
        }
    }
    return result;
}

void ImporterController::updateImportStateOfRow(qsizetype row) {
    if (row >= 0 && row < catalogue_.size()) {
        showImportStateOfRow(row, isFileImported(*catalogue_.at(row)));
    }
}

void ImporterController::showImportStateOfRow(qsizetype row, bool imported) {
    // noteImported() answers whether the remembered state changed; an unchanged row costs neither
    // a redraw nor a refresh of the controls.
    if (!catalogue_.noteImported(row, imported)) {
        return;
    }
    tableView->reloadCells(int(row), {stateColumn_});
    refreshUI();
}

// Repeats the work of showImportStateOfRow() for each row but refreshes the controls once at the
// end, not once per changed row.
void ImporterController::refreshImportStates() {
    bool changed = false;
    for (qsizetype row = 0; row < catalogue_.size(); ++row) {
        if (catalogue_.noteImported(row, isFileImported(*catalogue_.at(row)))) {
            tableView->reloadCells(int(row), {stateColumn_});
            changed = true;
        }
    }
    if (changed) {
        refreshUI();
    }
}
