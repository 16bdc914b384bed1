#include "preview/thumbnail_cache.h"

#include <memory>
#include <utility>

void ThumbnailCache::insert(const QString& key, const QImage& image) {
    auto kept = new QImage(forCell(image));
    images_.insert(key, kept, kept->sizeInBytes());
}

void ThumbnailCache::request(const CameraFilePtr& file, const QString& key, const MainThreadHop& hop,
                             std::function<void(const CameraFilePtr&)> arrived) {
    if (images_.contains(key) || requests_.contains(key) || failed_.contains(key)) {
        return;
    }
    requests_.insert(key);
    // The phone may keep the completion with the file itself until it answers: a strong reference here
    // would keep both alive forever when it never does.
    std::weak_ptr<CameraFile> weakFile = file;
    file->requestThumbnailData(
        ThumbnailOptions{kRequestedPixels},
        [this, hop, key, weakFile, arrived = std::move(arrived)](std::optional<QByteArray> data, MaybeError error) {
            hop([this, key, weakFile, arrived, data = std::move(data), failed = error.has_value()] {
                received(key, data, failed);
                if (const CameraFilePtr shown = weakFile.lock()) {
                    arrived(shown);
                }
            });
        });
}

void ThumbnailCache::received(const QString& key, const std::optional<QByteArray>& data, bool failed) {
    requests_.remove(key);
    const QImage image = data && !failed ? QImage::fromData(*data) : QImage();
    if (image.isNull()) {
        failed_.insert(key);
    } else {
        insert(key, image);
    }
}

void ThumbnailCache::clear() {
    images_.clear();
    requests_.clear();
    failed_.clear();
}

QImage ThumbnailCache::forCell(const QImage& image) const {
    // The phone's picture is several times the size it is drawn at, and as many times the memory.
    if (cellPixels_.isEmpty() || (image.width() <= cellPixels_.width() && image.height() <= cellPixels_.height())) {
        return image;
    }
    return image.scaled(cellPixels_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
