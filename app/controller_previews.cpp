/*
 * Fills the table's thumbnail column and opens single-file previews as sheets. A finished
 * thumbnail has its row looked up afresh, and only that cell is reloaded. A preview starts from
 * the selection, asks the phone for the picture, returns to the main thread and opens a sheet. The
 * sheet's previous and next answers select the neighbouring row and start the same path again.
 */
#include "app/importer_controller.h"
#include "device/main_thread.h"
#include "preview/preview_sheet.h"

#include <algorithm>

void ImporterController::requestListThumbnailForFile(const CameraFilePtr& file) {
    thumbnails_.request(file, keyForFile(*file), mainThreadHop(), [this](const CameraFilePtr& shown) {
        // The row is looked up on arrival, not at the request, because the catalogue may have been
        // rebuilt meanwhile. Column 0 is "preview" in buildWindow().
        const qsizetype row = catalogue_.rowOf(shown);
        if (row >= 0) {
            tableView->reloadCells(int(row), {0});
        }
    });
}

void ImporterController::previewNeighbour(const CameraFile& file, int step) {
    // The file is matched by address, so an object the catalogue no longer lists ends the
    // stepping.
    const auto found = std::find_if(catalogue_.files().cbegin(), catalogue_.files().cend(), [&file](const CameraFilePtr& candidate) {
        return candidate.get() == &file;
    });
    if (found == catalogue_.files().cend())
        return;
    // With 40 files, stepping back from row 0 gives -1 and forward from row 39 gives 40; both stop
    // below.
    const qsizetype row = (found - catalogue_.files().cbegin()) + step;
    if (row < 0 || row >= catalogue_.size())
        return;
    // The selection must move first: previewSelected() takes its file from it.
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
    file->requestThumbnailData(ThumbnailOptions{kPreviewPixels}, [controller = QPointer(this), file](
                                                                      std::optional<QByteArray> data, MaybeError error) {
        postToMainThread(controller, [file, data = std::move(data),
                                     error = std::move(error)](ImporterController& self) {
            // A preview never ends the busy state of an import or deletion still running.
            self.setBusyUnlessRunning(false, std::exchange(self.statusBeforePreview_, QString()));
            const QImage image = data ? QImage::fromData(*data) : QImage();
            // Bytes that do not decode count as a failure, and so does an error that came with a
            // usable picture.
            if (image.isNull() || error) {
                self.showError(previewFailureText(error));
                return;
            }
            const AlertDescription alert =
                previewAlert(*file, self.fileNameForFile(*file), image, self.catalogue_.rowOf(file), self.catalogue_.size());
            self.toolkit_.beginSheet(alert, [controller = QPointer(&self), file](int response,
                                                                                 const QString&) {
                if (controller && (response == AlertPreviousItemReturn || response == AlertNextItemReturn))
                    controller->previewNeighbour(*file, response == AlertNextItemReturn ? 1 : -1);
            });
        });
    });
}
