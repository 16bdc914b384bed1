/*
 * Turns the table's selection, a batch size or the whole catalogue into a list of pending files
 * and hands it to beginImport(). Files already imported are left out on the way. An empty result
 * starts nothing, and the user is told so.
 */
#include "app/importer_controller.h"

#include <numeric>

CameraFileList ImporterController::selectedFiles() const {
    return catalogue_.filesAt(tableView->selectedRows());
}

void ImporterController::selectAllFiles() {
    if (catalogue_.isEmpty()) {
        return;
    }
    QList<int> rows(catalogue_.size());
    // Three files give the rows 0, 1 and 2.
    std::iota(rows.begin(), rows.end(), 0);
    tableView->selectRows(rows, false);
}

void ImporterController::clearSelection() { tableView->deselectAll(); }

void ImporterController::importSelected() {
    if (!importFiles(selectedFiles())) {
        showInfo(QStringLiteral("Seleccioná uno o más archivos pendientes. Usá Shift para un rango o Ctrl para "
                                "agregar archivos sueltos."));
    }
}

bool ImporterController::importFiles(const CameraFileList& list) {
    CameraFileList pending;
    for (const CameraFilePtr& file : list) {
        // The copy on disk is asked again here, so a file whose copy was deleted since the last
        // refresh counts as pending.
        if (!isFileImported(*file)) {
            pending.append(file);
        }
    }
    if (pending.isEmpty()) {
        return false;
    }
    beginImport(pending);
    return true;
}

void ImporterController::importNextBatch() {
    // The pop-up's title is itself the number: "20" becomes a batch of 20.
    importBatch(batchPopup->titleOfSelectedItem().toLongLong());
}

void ImporterController::importBatch(qsizetype size) {
    const CameraFileList batch = batchOf(remainingFiles(), size);
    if (batch.isEmpty()) {
        showInfo(QStringLiteral("No hay archivos pendientes de importar."));
        return;
    }
    beginImport(batch);
}

void ImporterController::importAllRemaining() {
    const CameraFileList pending = remainingFiles();
    if (pending.isEmpty()) {
        showInfo(QStringLiteral("No hay archivos pendientes de importar."));
        return;
    }
    beginImport(pending);
}
