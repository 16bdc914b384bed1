/*
 * Builds the list of files to import from the table's selection, the batch size or everything
 * pending, and hands it to beginImport(); an empty list ends in a message instead. Table rows
 * serve as indexes into files, both when the selection is read and when it is set.
 */
#include "app/importer_controller.h"

#include <numeric>

CameraFileList ImporterController::selectedFiles() const {
    CameraFileList result;
    for (int row : tableView->selectedRows()) {
        if (row >= 0 && row < files.size()) {
            result.append(files.at(row));
        }
    }
    return result;
}

void ImporterController::selectAllFiles() {
    if (files.isEmpty()) {
        return;
    }
    QList<int> rows(files.size());
    std::iota(rows.begin(), rows.end(), 0);
    tableView->selectRows(rows, false);
}

void ImporterController::clearSelection() { tableView->deselectAll(); }

void ImporterController::importSelected() {
    CameraFileList pending;
    for (const CameraFilePtr& file : selectedFiles()) {
        // Files already imported are dropped, so a mixed selection imports only its pending ones.
        if (!isFileImported(*file)) {
            pending.append(file);
        }
    }
    if (pending.isEmpty()) {
        showInfo(QStringLiteral("Seleccioná uno o más archivos pendientes. Usá Shift para un rango o Ctrl para "
                                "agregar archivos sueltos."));
        return;
    }
    beginImport(pending);
}

void ImporterController::importNextBatch() {
    const qsizetype batchSize = batchPopup->titleOfSelectedItem().toLongLong();
    const CameraFileList pending = remainingFiles();
    // A title that is no number converts to 0 and takes nothing; a batch of 50 with 12 pending
    // takes 12.
    const qsizetype count = std::min(std::max<qsizetype>(batchSize, 0), pending.size());
    if (count == 0) {
        showInfo(QStringLiteral("No hay archivos pendientes de importar."));
        return;
    }
    beginImport(pending.first(count));
}

void ImporterController::importAllRemaining() {
    const CameraFileList pending = remainingFiles();
    if (pending.isEmpty()) {
        showInfo(QStringLiteral("No hay archivos pendientes de importar."));
        return;
    }
    beginImport(pending);
}
