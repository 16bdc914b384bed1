#include "app/importer_controller.h"

void ImporterController::requestListThumbnailForFile(const CameraFilePtr& file) {
    const QString key = keyForFile(*file);
    if (thumbnailCache.contains(key) || thumbnailRequests.contains(key)) {
        return;
    }
    thumbnailRequests.insert(key);
    file->requestThumbnailData(
        ThumbnailOptions{160}, [controller = QPointer(this), key, file](std::optional<QByteArray> data, MaybeError error) {
            runOnMainThread(controller, [key, file, data = std::move(data),
                                         error = std::move(error)](ImporterController& self) {
                self.thumbnailRequests.remove(key);
                if (data && !error) {
                    const QImage image = QImage::fromData(*data);
                    if (!image.isNull()) {
                        self.thumbnailCache.insert(key, image);
                    }
                }
                const qsizetype row = self.files.indexOf(file);
                if (row >= 0) {
                    self.tableView->reloadCells(int(row), {0});
                }
            });
        });
}
