#include "app/importer_controller.h"
#include "device/media_names.h"
#include "ui/formatting.h"

#include <algorithm>
#include <cstdio>

void ImporterController::previewNeighbour(const CameraFile& file, int step) {
    const auto found = std::find_if(files.cbegin(), files.cend(), [&file](const CameraFilePtr& candidate) {
        return candidate.get() == &file;
    });
    if (found == files.cend())
        return;
    const qsizetype row = (found - files.cbegin()) + step;
    if (row < 0 || row >= files.size())
        return;
    tableView->selectRows({int(row)}, false);
    tableView->showRow(int(row));
    previewSelected();
}

void ImporterController::previewSelected() {
    const CameraFileList selection = selectedFiles();
    if (selection.isEmpty()) {
        showInfo(QStringLiteral("Seleccioná una foto o video para abrir su vista previa."));
        return;
    }
    const CameraFilePtr file = selection.first();
    // The status line goes back to what it said once the preview is there: stepping through previews
    // keeps the first one's.
    if (statusBeforePreview_.isEmpty()) {
        statusBeforePreview_ = statusLabel->text();
    }
    setBusy(true, QStringLiteral("Generando vista previa de %1…").arg(fileNameForFile(*file)));
    file->requestThumbnailData(ThumbnailOptions{1200}, [controller = QPointer(this), file](
                                                           std::optional<QByteArray> data, MaybeError error) {
        runOnMainThread(controller, [file, data = std::move(data),
                                     error = std::move(error)](ImporterController& self) {
            // A preview never ends the busy state of an import or deletion still running.
            self.setBusyUnlessRunning(false, std::exchange(self.statusBeforePreview_, QString()));
            const QImage image = data ? QImage::fromData(*data) : QImage();
            if (image.isNull() || error) {
                const bool described = error && !error->description.isEmpty();
                self.showError(
                    described ? error->description
                              : QStringLiteral("El iPhone no entregó una vista previa para este archivo."));
                return;
            }
            QString kind = QStringLiteral("foto");
            // PTP reports no duration, so a video is known by its type alone.
            if (file->duration() <= 0 && isVideoFileName(self.fileNameForFile(*file))) {
                kind = QStringLiteral("video");
            } else if (file->duration() > 0) {
                char seconds[400];
                std::snprintf(seconds, sizeof seconds, "%.0f", file->duration());
                kind = QStringLiteral("video de %1 s").arg(QLatin1String(seconds));
            }
            AlertDescription alert;
            alert.messageText = self.fileNameForFile(*file);
            alert.informativeText = QStringLiteral("%1 · %2").arg(formatFileSize(file->fileSize()), kind);
            alert.picture = AlertDescription::Picture{QSize(640, 460), image};
            alert.buttons = {QStringLiteral("Cerrar")};
            const qsizetype row = self.files.indexOf(file);
            alert.hasPreviousItem = row > 0;
            alert.hasNextItem = row >= 0 && row + 1 < self.files.size();
            self.toolkit_.beginSheet(alert, [controller = QPointer(&self), file](int response,
                                                                                 const QString&) {
                if (controller && (response == AlertPreviousItemReturn || response == AlertNextItemReturn))
                    controller->previewNeighbour(*file, response == AlertNextItemReturn ? 1 : -1);
            });
        });
    });
}
