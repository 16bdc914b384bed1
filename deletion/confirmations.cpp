#include "app/importer_controller.h"

namespace {
const QString kConfirmationWord = QStringLiteral("BORRAR");
const QString kICloudWarning = QStringLiteral(
    "\n\nATENCIÓN: Fotos en iCloud está activo. Borrar en el iPhone puede borrar también en iCloud y en los "
    "demás dispositivos sincronizados.");
/// Neither connection to a real iPhone tells whether iCloud Photos is on: what follows is said as
/// what it is, not as a fact.
const QString kICloudUnknownWarning = QStringLiteral(
    "\n\nNo se puede saber desde esta computadora si Fotos en iCloud está activo en el iPhone. Si lo está, "
    "borrar en el iPhone puede borrar también en iCloud y en los demás dispositivos sincronizados.");
const QString kLockedText = QStringLiteral("El iPhone está bloqueado o no ofrece capacidad de borrado.");
/// How many files the question to delete a selection names; the rest are counted.
constexpr qsizetype kNamedInQuestion = 3;
}  // namespace

bool ImporterController::deviceAllowsDeletion() const {
    return camera && !camera->isAccessRestrictedAppleDevice() && !camera->deletionUnavailableReason();
}

CameraFileList ImporterController::currentlyImportedItems() const {
    CameraFileList result;
    for (const CameraFilePtr& file : files) {
        if (isCopyIntact(*file)) {
            result.append(file);
        }
    }
    return result;
}

QString ImporterController::deletionWarning(const QString& text) const {
    // A phone that does not say whether iCloud Photos is on may have it on: only a known "off" spares
    // the warning.
    if (!camera) {
        return text;
    }
    switch (camera->iCloudPhotosEnabled()) {
    case ICloudPhotos::On:
        return text + kICloudWarning;
    case ICloudPhotos::Unknown:
        return text + kICloudUnknownWarning;
    case ICloudPhotos::Off:
        break;
    }
    return text;
}

QString ImporterController::copyCheckNote(const CameraFileList& list) const {
    qsizetype byContent = 0;
    qsizetype bySize = 0;
    for (const CameraFilePtr& file : list) {
        if (const Receipt* receipt = receiptForFile(*file); receipt && receipt->ruta) {
            ++(receipt->huella ? byContent : bySize);
        }
    }
    if (byContent + bySize == 0) {
        return QString();
    }
    if (bySize == 0) {
        return QStringLiteral("\n\nAntes de borrar se lee cada copia y se compara con lo que envió el iPhone.");
    }
    return QStringLiteral("\n\nAntes de borrar se lee cada copia: %1 se comparan con lo que envió el iPhone y %2, "
                          "importadas antes de que se guardara su huella, solo por su tamaño.")
        .arg(byContent)
        .arg(bySize);
}

QString ImporterController::connectionDeletionNote(const CameraFileList& list) const {
    const std::optional<QString> note = camera ? camera->deletionNote(list) : std::nullopt;
    return note ? QStringLiteral("\n\n") + *note : QString();
}

void ImporterController::deleteCheckboxChanged() {
    if (deleteAfterImportCheckbox->isOn() && !deviceAllowsDeletion()) {
        deleteAfterImportCheckbox->setOn(false);
        showInfo(QStringLiteral(
            "El iPhone no permite borrar en este momento. Desbloquealo y verificá que confíe en esta computadora."));
        return;
    }
    // The deletion after an import asks nothing: what it would have said is said now, once.
    if (deleteAfterImportCheckbox->isOn()) {
        if (const std::optional<QString> note = camera->deletionNote(files)) {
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
        showInfo(kLockedText);
        return;
    }
    if (!receiptsDurableForDeletion()) {
        return;
    }
    const qsizetype verified = std::count_if(list.cbegin(), list.cend(),
                                             [this](const CameraFilePtr& file) { return isCopyIntact(*file); });
    // Selected rows may have scrolled out of sight: the question says which files it means.
    QStringList names;
    for (qsizetype i = 0; i < std::min<qsizetype>(list.size(), kNamedInQuestion); ++i) {
        names.append(fileNameForFile(*list.at(i)));
    }
    QString named = names.join(QStringLiteral(", "));
    if (list.size() > kNamedInQuestion) {
        named += QStringLiteral(" y %1 más").arg(list.size() - kNamedInQuestion);
    }
    AlertDescription alert;
    alert.style = AlertStyle::Critical;
    alert.messageText = QStringLiteral("¿Eliminar la selección del iPhone?");
    alert.informativeText = deletionWarning(QStringLiteral("Se eliminarán %1 archivo(s) seleccionados directamente del "
                                                           "iPhone. %2 tienen copia local verificada y %3 no.")
                                                .arg(list.size())
                                                .arg(verified)
                                                .arg(list.size() - verified) +
                                            QStringLiteral("\n\n%1.").arg(named) + copyCheckNote(list) +
                                            connectionDeletionNote(list));
    alert.buttons = {QStringLiteral("Eliminar selección"), QStringLiteral("Cancelar")};
    toolkit_.beginSheet(alert, [controller = QPointer(this), list, phone = camera](int response, const QString&) {
        // The list belongs to the phone that was open when the user confirmed it, and to no other.
        if (!controller || response != AlertFirstButtonReturn || controller->camera != phone) {
            return;
        }
        controller->checkCopiesThenDelete(list, QStringLiteral("Eliminando la selección del iPhone…"));
    });
}

namespace {

const QString kNoVerifiedCopiesText = QStringLiteral("No hay copias verificadas que sigan presentes en el iPhone.");

} // namespace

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
        showInfo(kLockedText);
        return std::nullopt;
    }
    return list;
}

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

bool ImporterController::deleteVerified() {
    const std::optional<CameraFileList> list = verifiedForDeletion();
    return list && deleteVerifiedAmong(*list);
}

void ImporterController::confirmDeleteImported() {
    const std::optional<CameraFileList> list = verifiedForDeletion();
    if (!list) {
        return;
    }
    AlertDescription alert;
    alert.style = AlertStyle::Warning;
    alert.messageText = QStringLiteral("¿Borrar %1 archivo(s) ya importados?").arg(list->size());
    alert.informativeText =
        deletionWarning(QStringLiteral("Solo se incluyen archivos con una copia local verificada.") + copyCheckNote(*list) +
                        connectionDeletionNote(*list));
    alert.buttons = {QStringLiteral("Borrar verificados"), QStringLiteral("Cancelar")};
    toolkit_.beginSheet(alert, [controller = QPointer(this), list = *list, phone = camera](int response, const QString&) {
        // The sheet may have stood open a while, with another phone connected since.
        if (!controller || response != AlertFirstButtonReturn || controller->camera != phone) {
            return;
        }
        controller->deleteVerifiedAmong(list);
    });
}

void ImporterController::confirmDeleteAll() {
    if (files.isEmpty()) {
        showInfo(QStringLiteral("No hay fotos ni videos visibles en el iPhone."));
        return;
    }
    if (!deviceAllowsDeletion()) {
        showInfo(kLockedText);
        return;
    }
    AlertDescription alert;
    alert.style = AlertStyle::Critical;
    alert.messageText = QStringLiteral("Borrar TODO: %1 archivo(s)").arg(files.size());
    alert.informativeText = deletionWarning(
        QStringLiteral("Esta acción no comprueba que todos tengan una copia local. Escribí BORRAR para continuar.") +
        connectionDeletionNote(files));
    alert.textField =
        AlertDescription::TextField{QSize(320, 24), QStringLiteral("Escribí BORRAR"), kConfirmationWord};
    alert.buttons = {QStringLiteral("Borrar todo"), QStringLiteral("Cancelar")};
    toolkit_.beginSheet(alert, [controller = QPointer(this), phone = camera](int response, const QString& typed) {
        if (!controller || response != AlertFirstButtonReturn) {
            return;
        }
        if (typed != kConfirmationWord) {
            controller->showInfo(QStringLiteral("No se borró nada: la confirmación no coincidió con BORRAR."));
            return;
        }
        if (controller->camera != phone) {
            return;
        }
        controller->deleteItems(controller->files, QStringLiteral("Borrando todo el contenido multimedia del iPhone…"));
    });
}
