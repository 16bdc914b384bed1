#include "app/importer_controller.h"

void ImporterController::resetThumbnails() {
    thumbnailCache.clear();
    thumbnailRequests.clear();
    failedThumbnails_.clear();
}

void ImporterController::requestListThumbnailForFile(const CameraFilePtr& file) {
    const QString key = keyForFile(*file);
    if (thumbnailCache.contains(key) || thumbnailRequests.contains(key) || failedThumbnails_.contains(key)) {
        return;
    }
    thumbnailRequests.insert(key);
    file->requestThumbnailData(
        ThumbnailOptions{160}, [controller = QPointer(this), key, file](std::optional<QByteArray> data, MaybeError error) {
            runOnMainThread(controller, [key, file, data = std::move(data),
                                         error = std::move(error)](ImporterController& self) {
                self.thumbnailRequests.remove(key);
                const QImage image = data && !error ? QImage::fromData(*data) : QImage();
                if (image.isNull()) {
                    self.failedThumbnails_.insert(key);
                } else {
                    self.thumbnailCache.insert(key, image);
                }
                const qsizetype row = self.files.indexOf(file);
                if (row >= 0) {
                    self.tableView->reloadCells(int(row), {0});
                }
            });
        });
}
