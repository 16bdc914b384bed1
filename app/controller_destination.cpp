/*
 * Works out where a file's copy goes and which receipt speaks for it. The folder path is built
 * from the destination, the phone's name and the day the file was taken; openFolderForFile opens
 * it and remembers it in the import run for the next file. Changing the destination replaces
 * destinationRoot and reloads the record, so both keep describing the same folder.
 */
#include "app/importer_controller.h"
#include "files/file_names.h"
#include "files/folders.h"
#include "ledger/file_identity.h"

// The path comes back even when the folder could not be opened, so callers have to look at error,
// which is left untouched on success.
QString ImporterController::folderForFile(const CameraFile& file, std::optional<Error>& error) {
    std::variant<std::shared_ptr<OpenFolder>, Error> opened = openFolderForFile(file);
    if (const Error* failure = std::get_if<Error>(&opened)) {
        error = *failure;
    }
    return dayFolderPath(file);
}

QString ImporterController::dayFolderPath(const CameraFile& file) const {
    const QStringList components = dayFolderComponents(file);
    return destinationRoot + QLatin1Char('/') + components.join(QLatin1Char('/'));
}

QStringList ImporterController::dayFolderComponents(const CameraFile& file) const {
    const std::optional<QDateTime> taken = dateForFile(file);
    // The day is the local one: a photo taken at 01:30 UTC on 5 March 2024, seen at UTC-3, goes to
    // 2024/2024-03-04. A file without a date goes under today's.
    const QDate day = (taken ? taken->toLocalTime() : QDateTime::currentDateTime()).date();
    return {QStringLiteral("Importaciones iPhone"), safeComponent(camera ? camera->name() : std::nullopt),
            day.toString(QStringLiteral("yyyy")), day.toString(QStringLiteral("yyyy-MM-dd"))};
}

std::variant<std::shared_ptr<OpenFolder>, Error> ImporterController::openFolderForFile(const CameraFile& file) {
    const QStringList components = dayFolderComponents(file);
    // Files come oldest first, so most share the folder of the one before: it is kept open.
    if (run_ && run_->lastFolder &&
        run_->lastFolder->path() == destinationRoot + QLatin1Char('/') + components.join(QLatin1Char('/'))) {
        return run_->lastFolder;
    }
    std::variant<std::shared_ptr<OpenFolder>, Error> opened = openFolderBelow(destinationRoot, components);
    // Only a folder that did open is remembered, and only during an import run; after a failure
    // the next file tries again.
    if (auto* folder = std::get_if<std::shared_ptr<OpenFolder>>(&opened); folder && run_) {
        run_->lastFolder = *folder;
    }
    return opened;
}

void ImporterController::chooseDestination() {
    FolderChooserDescription chooser;
    chooser.canChooseFiles = false;
    chooser.canChooseDirectories = true;
    chooser.canCreateDirectories = true;
    chooser.allowsMultipleSelection = false;
    chooser.directory = destinationRoot;
    chooser.prompt = QStringLiteral("Usar esta carpeta");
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
        // The order matters: the new destination's record is read first, the import states are
        // worked out from it, and the table and buttons then show those states.
        controller->loadReceipts();
        controller->refreshImportStates();
        controller->tableView->reloadData();
        controller->refreshUI();
    });
}

void ImporterController::revealDestination() {
    toolkit_.revealInFileViewer(destinationRoot);
}

QString ImporterController::fileNameForFile(const CameraFile& file) const {
    return displayNameOfFile(file);
}

std::optional<QDateTime> ImporterController::dateForFile(const CameraFile& file) const {
    return dateOfFile(file);
}

QString ImporterController::keyForFile(const CameraFile& file) const {
    return fileKey(file, camera.get());
}

// An exact key wins; findAlike is tried only when there is none, and its null means no receipt.
const Receipt* ImporterController::receiptForFile(const CameraFile& file) const {
    const QString key = keyForFile(file);
    const Receipt* receipt = receipts().find(key);
    return receipt ? receipt : receipts().findAlike(key);
}
