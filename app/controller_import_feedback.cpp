// What an import run tells the user beyond its copies: a stop that waits for the files arriving, a
// disk too small for the run or one that fills, and the end alert with the folder the run filled.

#include "app/importer_controller.h"
#include "files/file_names.h"
#include "files/formatting.h"
#include "import/import_run.h"

#include <QDir>
#include <QStorageInfo>

namespace {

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
    if (!run_ || !run_->noteDiskFilled()) {
        return;
    }
    const QString disk = diskName(destinationDisk());
    stoppingStatus_ = QStringLiteral("Se llenó %1: terminando la importación…").arg(disk);
    showStoppingStatus();
    endRunAfterDownloadsUnderWay([run = std::weak_ptr(run_), disk]() -> QString {
        const std::shared_ptr<ImportRun> ended = run.lock();
        return QStringLiteral("La importación se detuvo porque se llenó %1: %2 correctos, %3 con error, %4 "
                              "pendientes. Liberá espacio y volvé a importar.")
            .arg(disk)
            .arg(ended ? ended->tally().verified : 0)
            .arg(ended ? ended->tally().failed : 0)
            .arg(ended ? ended->unfinished() : 0);
    });
}

void ImporterController::showStoppingStatus() {
    statusLabel->setText(stoppingStatus(stoppingStatus_, run_ ? run_->arriving() : decltype(run_->arriving()){}));
}

void ImporterController::abandonImport() {
    if (!run_ || deletionUnderway()) {
        return;
    }
    stopImport();
    // The phone discards what it is sending, leaving nothing of it, and answers; the run then ends.
    if (run_ && run_->phone()) {
        run_->phone()->cancelDownload();
    }
}

QString ImporterController::folderFilledByRun(const ImportRun& run) const {
    QStringList common;
    bool first = true;
    for (const CameraFilePtr& file : run.verified()) {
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

void ImporterController::showEndOfImport(const ImportRun& run, const QString& message) {
    AlertDescription alert;
    alert.style = AlertStyle::Informational;
    alert.messageText = message;
    alert.details = run.failures().join(QLatin1Char('\n'));
    alert.buttons = {QStringLiteral("Aceptar")};
    const QString folder = folderFilledByRun(run);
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
    if (catalogue_.isEmpty()) {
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
