#include "app/importer_controller.h"

void ImporterController::refreshUI() {
    const qsizetype medios = catalogue_.size();
    // Counted as the copies were when last looked at (refreshImportStates): a click must not wait for
    // a look at every copy on disk.
    const qsizetype verificados = catalogue_.importedCount();
    const qsizetype pendientes = medios - verificados;
    const qsizetype seleccionados = tableView->selectedRows().size();
    if (records_.loading()) {
        summaryLabel->setText(
            QStringLiteral("%1 medios · leyendo el registro de importación… · %2 seleccionados")
                .arg(medios)
                .arg(seleccionados));
    } else {
        summaryLabel->setText(QStringLiteral("%1 medios · %2 verificados · %3 pendientes · %4 seleccionados")
                                  .arg(medios)
                                  .arg(verificados)
                                  .arg(pendientes)
                                  .arg(seleccionados));
    }

    // Until the record is read, every file would look pending and be copied again.
    const bool importAllowed = camera && !busy && !records_.loading() && !camera->isAccessRestrictedAppleDevice();
    const bool deletionAllowed = importAllowed && deviceAllowsDeletion();
    importSelectionButton->setEnabled(importAllowed && seleccionados > 0);
    importBatchButton->setEnabled(importAllowed && pendientes > 0);
    importAllButton->setEnabled(importAllowed && pendientes > 0);
    previewButton->setEnabled(importAllowed && seleccionados > 0);
    batchPopup->setEnabled(importAllowed);
    deleteAfterImportCheckbox->setEnabled(deletionAllowed);
    deleteSelectionButton->setEnabled(deletionAllowed && seleccionados > 0);
    // The verified files of the catalogue are exactly the ones counted above: no second walk.
    deleteImportedButton->setEnabled(deletionAllowed && verificados > 0);
    deleteAllButton->setEnabled(deletionAllowed && medios > 0);
    // Why the phone cannot delete at all is said where the buttons are.
    const QString cannotDelete = camera ? camera->deletionUnavailableReason().value_or(QString()) : QString();
    for (Control* control : {deleteSelectionButton, deleteImportedButton, deleteAllButton}) {
        control->setToolTip(cannotDelete);
    }
    // Another destination in the middle of a run would split its copies and its receipts in two, and
    // a check of the copies reads the record of the destination it began with; a phone being opened
    // writes nothing there, however long it takes.
    chooseDestinationButton->setEnabled(!runUnderway() && !copyCheckStop_);
    showWhyTableIsEmpty();
    stopButton->setEnabled((run_ && !deletionUnderway() && !run_->stopRequested()) ||
                           (copyCheckStop_ && !copyCheckStop_->load()));
}
