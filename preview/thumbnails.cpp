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
    // The phone may keep the completion with the file itself until it answers: a strong reference here
    // would keep both alive forever when it never does.
    std::weak_ptr<CameraFile> weakFile = file;
    file->requestThumbnailData(ThumbnailOptions{160}, [controller = QPointer(this), key, weakFile](
                                                          std::optional<QByteArray> data, MaybeError error) {
        runOnMainThread(controller, [key, weakFile, data = std::move(data),
                                     error = std::move(error)](ImporterController& self) {
            self.thumbnailRequests.remove(key);
            const QImage image = data && !error ? QImage::fromData(*data) : QImage();
            if (image.isNull()) {
                self.failedThumbnails_.insert(key);
            } else {
                auto kept = new QImage(self.thumbnailForCell(image));
                self.thumbnailCache.insert(key, kept, kept->sizeInBytes());
            }
            const CameraFilePtr shown = weakFile.lock();
            const qsizetype row = shown ? self.files.indexOf(shown) : -1;
            if (row >= 0) {
                self.tableView->reloadCells(int(row), {0});
            }
        });
    });
}

QImage ImporterController::thumbnailForCell(const QImage& image) const {
    // The phone's picture is several times the size it is drawn at, and as many times the memory.
    if (thumbnailPixels_.isEmpty() ||
        (image.width() <= thumbnailPixels_.width() && image.height() <= thumbnailPixels_.height())) {
        return image;
    }
    return image.scaled(thumbnailPixels_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
