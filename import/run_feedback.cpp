// What an import run tells the user beyond its copies: a stop that waits for the files arriving, a
// disk too small for the run or one that fills, and the end alert with the folder the run filled.

#include "app/importer_controller.h"
#include "ledger/file_names.h"
#include "ui/formatting.h"

#include <QDir>
#include <QStorageInfo>

namespace {

/// How many files a stop names of those still arriving; the rest are counted.
constexpr qsizetype kNamedArriving = 2;

QString diskName(const DiskSpace& disk) {
    return disk.name.isEmpty() ? QStringLiteral("el disco de destino") : disk.name;
}

} // namespace

DiskSpace diskSpaceOf(const QString& path) {
    // The destination may not exist yet: its disk is that of the nearest folder above it that does.
    QString existing = QDir::cleanPath(path);
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing) {
        existing = QFileInfo(existing).absolutePath();
    }
    const QStorageInfo storage(existing);
    if (!storage.isValid()) {
        return {};
    }
    // The volume's label says which disk it is to a person; without one, where it is mounted.
    const QString root = storage.rootPath();
    const QString name = !storage.name().isEmpty() ? QStringLiteral("el disco «%1» (%2)").arg(storage.name(), root)
                         : root == QLatin1String("/") ? QStringLiteral("el disco del sistema")
                                                      : QStringLiteral("el disco de %1").arg(root);
    return {name, storage.bytesAvailable()};
}

DiskSpace ImporterController::destinationDisk() const {
    return environment_.diskSpace ? environment_.diskSpace(destinationRoot) : diskSpaceOf(destinationRoot);
}

std::optional<QString> ImporterController::missingSpaceFor(const CameraFileList& list) const {
    quint64 needed = 0;
    for (const CameraFilePtr& file : list) {
        needed += file->fileSize() > 0 ? quint64(file->fileSize()) : 0;
    }
    const DiskSpace disk = destinationDisk();
    if (disk.available < 0 || needed <= quint64(disk.available)) {
        return std::nullopt;
    }
    return QStringLiteral("Faltan %1 en %2 para esta importación: se van a copiar %3 y hay %4 libres. Liberá "
                          "espacio, elegí otra carpeta o importá menos archivos.")
        .arg(formatFileSize(qint64(needed - quint64(disk.available))), diskName(disk),
             formatFileSize(qint64(needed)), formatFileSize(disk.available));
}

void ImporterController::stopForFullDisk() {
    if (std::exchange(diskFilled_, true)) {
        return;
    }
    const QString disk = diskName(destinationDisk());
    stoppingStatus_ = QStringLiteral("Se llenó %1: terminando la importación…").arg(disk);
    showStoppingStatus();
    endRunAfterDownloadsUnderWay([this, disk] {
        return QStringLiteral("La importación se detuvo porque se llenó %1: %2 correctos, %3 con error, %4 "
                              "pendientes. Liberá espacio y volvé a importar.")
            .arg(disk)
            .arg(successfulCount)
            .arg(failedCount)
            .arg(quint64(downloadQueue ? downloadQueue->size() : 0) - downloadIndex);
    });
}

void ImporterController::showStoppingStatus() {
    QString text = stoppingStatus_;
    const qsizetype arriving = downloadsInFlight_.size();
    QStringList names;
    for (qsizetype i = 0; i < std::min(arriving, kNamedArriving); ++i) {
        names.append(downloadsInFlight_.at(i).second);
    }
    if (arriving > kNamedArriving) {
        names.append(QStringLiteral("%1 más").arg(arriving - kNamedArriving));
    }
    if (arriving == 1) {
        text += QStringLiteral(" Falta que termine de llegar %1.").arg(names.constFirst());
    } else if (arriving > 1) {
        const QString last = names.takeLast();
        text += QStringLiteral(" Falta que terminen de llegar %1 y %2.").arg(names.join(QStringLiteral(", ")), last);
    }
    statusLabel->setText(text);
}

void ImporterController::abandonImport() {
    if (!downloadQueue || deletionUnderway_) {
        return;
    }
    stopImport();
    // The phone discards what it is sending, leaving nothing of it, and answers; the run then ends.
    if (runCamera_) {
        runCamera_->cancelDownload();
    }
}

QString ImporterController::folderFilledByRun() const {
    QStringList common;
    bool first = true;
    for (const CameraFilePtr& file : verifiedThisRun.value_or(CameraFileList())) {
        const Receipt* receipt = receiptForFile(*file);
        if (!receipt || !receipt->ruta) {
            continue;
        }
        const QStringList parts = QFileInfo(*receipt->ruta).path().split(QLatin1Char('/'));
        if (std::exchange(first, false)) {
            common = parts;
            continue;
        }
        qsizetype same = 0;
        while (same < common.size() && same < parts.size() && common.at(same) == parts.at(same)) {
            ++same;
        }
        common.resize(same);
    }
    const QString folder = common.join(QLatin1Char('/'));
    // Copies spread over more than the destination are shown from the destination.
    if (!folder.isEmpty() && !QString(folder + QLatin1Char('/')).startsWith(destinationRoot + QLatin1Char('/'))) {
        return destinationRoot;
    }
    return folder;
}

void ImporterController::showEndOfImport(const QString& message) {
    AlertDescription alert;
    alert.style = AlertStyle::Informational;
    alert.messageText = message;
    alert.details = runFailures_.join(QLatin1Char('\n'));
    alert.buttons = {QStringLiteral("Aceptar")};
    const QString folder = folderFilledByRun();
    if (folder.isEmpty()) {
        toolkit_.beginSheet(alert, {});
        return;
    }
    // Return and Escape answer the last button: "Aceptar" stays what a keypress does.
    alert.buttons.prepend(QStringLiteral("Mostrar la carpeta"));
    alert.optionalAction = true;
    toolkit_.beginSheet(alert, [controller = QPointer(this), folder](int response, const QString&) {
        if (controller && response == AlertFirstButtonReturn) {
            controller->toolkit_.revealInFileViewer(folder);
        }
    });
}

void ImporterController::showWhyTableIsEmpty() {
    QString why;
    if (files.isEmpty()) {
        if (!camera) {
            why = QStringLiteral("Conectá el iPhone por cable, desbloquealo y tocá “Confiar” si aparece.");
        } else if (camera->isAccessRestrictedAppleDevice()) {
            why = QStringLiteral("Desbloqueá el iPhone para ver sus fotos y videos.");
        } else if (catalogueListing_ || !camera->mediaFiles()) {
            why = QStringLiteral("Leyendo las fotos y los videos del iPhone…");
        } else {
            why = QStringLiteral("No hay fotos ni videos en el iPhone.");
        }
    }
    tableView->setEmptyText(why);
}
