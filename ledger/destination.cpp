/*
 * Builds the dated folder for a camera file under destinationRoot and creates it on disk, and lets
 * the user change or open that root. A newly chosen root is stored in memory and in the settings
 * before receipts, import states and table are refreshed.
 */
#include "app/importer_controller.h"
#include "ledger/file_names.h"
#include "ledger/folders.h"

QString ImporterController::folderForFile(const CameraFile& file, std::optional<Error>& error) {
    const std::optional<QDateTime> taken = dateForFile(file);
    // The day is taken in local time: 23:30 UTC on 4 March belongs to 5 March at UTC+1. A file
    // without a date goes under today.
    const QDate day = (taken ? taken->toLocalTime() : QDateTime::currentDateTime()).date();
    const QString deviceFolder = safeComponent(camera ? camera->name() : std::nullopt);
    const QString folder = destinationRoot + QStringLiteral("/Importaciones iPhone/") + deviceFolder +
                           QLatin1Char('/') + day.toString(QStringLiteral("yyyy")) + QLatin1Char('/') +
                           day.toString(QStringLiteral("yyyy-MM-dd"));
    // A folder already created is not touched on disk again, and `error` keeps whatever the caller
    // had in it.
    if (foldersOfThisRun_.contains(folder)) {
        return folder;
    }
    error = createFolderWithParents(folder);
    // Only a success is remembered, so a failed creation is tried again for the next file.
    if (!error && downloadQueue) {
        foldersOfThisRun_.insert(folder);
    }
    return folder;
}

void ImporterController::chooseDestination() {
    FolderChooserDescription chooser;
    chooser.canChooseFiles = false;
    chooser.canChooseDirectories = true;
    chooser.canCreateDirectories = true;
    chooser.allowsMultipleSelection = false;
    chooser.directory = destinationRoot;
    chooser.prompt = QStringLiteral("Usar esta carpeta");
    // QPointer turns null if the controller is destroyed while the chooser is open.
    toolkit_.beginFolderChooser(chooser, [controller = QPointer(this)](std::optional<QString> chosen) {
        // The chooser may have been open when a run began.
        if (!controller || !chosen || controller->runUnderway()) {
            return;
        }
        controller->destinationRoot = *chosen;
        controller->destinationLabel->setText(*chosen);
        if (controller->environment_.settings) {
            controller->environment_.settings->setValue(kDestinationRootKey, *chosen);
        }
        // A destination given for this run only stops applying once the user picks one.
        controller->environment_.destinationOverride.reset();
        controller->loadReceipts();
        controller->refreshImportStates();
        controller->tableView->reloadData();
        controller->refreshUI();
    });
}

void ImporterController::revealDestination() {
    toolkit_.revealInFileViewer(destinationRoot);
}
