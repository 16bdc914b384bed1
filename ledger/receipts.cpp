#include "app/importer_controller.h"

#include "ledger/folders.h"

#include <QFileInfo>

QString ImporterController::metadataDirectory() const {
    return destinationRoot + QStringLiteral("/.QuelmarImporter");
}

QString ImporterController::receiptsURL() const { return metadataDirectory() + QStringLiteral("/importados.plist"); }

void ImporterController::loadReceipts() {
    RecordReadResult read = readImportRecord(receiptsURL());
    receipts = std::move(read.record);
    recordNeedsSetAside_ = read.outcome == RecordReadOutcome::Unreadable;
}

void ImporterController::saveReceipts() {
    if (std::optional<Error> error = createFolderWithParents(metadataDirectory())) {
        showError(error->description);
        return;
    }
    const QString path = receiptsURL();
    if (recordNeedsSetAside_) {
        // The unreadable record may hold history another version can still read: it is kept under
        // another name rather than replaced.
        const SetAsideResult setAside = setAsideUnreadableFile(path);
        if (setAside.error && QFileInfo::exists(path)) {
            showError(QStringLiteral("No se pudo guardar el registro de importación."));
            return;
        }
        recordNeedsSetAside_ = false;
    }
    if (writeFileAtomically(path, ImportRecordCodec::encodeXml(receipts))) {
        showError(QStringLiteral("No se pudo guardar el registro de importación."));
    }
}

bool ImporterController::isFileImported(const CameraFile& file) const {
    const Receipt* receipt = receipts.find(keyForFile(file));
    if (!receipt || !receipt->ruta || receipt->ruta->isEmpty()) {
        return false;
    }
    const quint64 size = sizeOnDisk(*receipt->ruta);
    return size > 0 && size == receipt->tamano.value_or(0);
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
