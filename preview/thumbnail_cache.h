#pragma once

#include "device/camera_service.h"

#include <QCache>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>

/// The list's thumbnails, kept at the size they are drawn at, within a bound of bytes: the least
/// recently shown go first, and a row that comes back into view asks the phone again. A thumbnail the
/// phone failed to give is not asked again until forgetFailures(): asked at every reload, it would keep
/// the phone busy for as long as its row is in view. Used on the main thread only.
class ThumbnailCache {
public:
    /// Hands work to the main thread; the work runs only while the cache's owner still exists. Callable
    /// from any thread.
    using MainThreadHop = std::function<void(std::function<void()>)>;

    /// How many bytes of decoded thumbnails the list keeps: some thousands of rows to scroll back to,
    /// whatever the size of the phone.
    static constexpr qsizetype kDefaultBytes = 24 * 1024 * 1024;
    /// The size the phone is asked to give a list thumbnail at.
    static constexpr int kRequestedPixels = 160;

    explicit ThumbnailCache(qsizetype maxBytes = kDefaultBytes) : images_(maxBytes) {}

    /// The size, in pixels, a thumbnail is kept at: the image cell's, on the sharpest screen. Empty:
    /// kept as the phone gives it.
    void setCellPixels(QSize pixels) { cellPixels_ = pixels; }

    /// The kept thumbnail under `key`, marked as recently shown; null when there is none.
    const QImage* image(const QString& key) const { return images_.object(key); }
    bool contains(const QString& key) const { return images_.contains(key); }
    bool isRequested(const QString& key) const { return requests_.contains(key); }
    bool hasRequests() const { return !requests_.isEmpty(); }
    bool isEmpty() const { return images_.isEmpty(); }
    qsizetype totalBytes() const { return images_.totalCost(); }
    void setMaxBytes(qsizetype bytes) { images_.setMaxCost(bytes); }

    /// Keeps `image` under `key`, scaled down to the cell.
    void insert(const QString& key, const QImage& image);

    /// Asks `file` for its thumbnail unless it is kept, asked for already or failed. Once the answer is
    /// kept or noted as failed, `arrived` runs on the main thread with the file, when it still exists.
    void request(const CameraFilePtr& file, const QString& key, const MainThreadHop& hop,
                 std::function<void(const CameraFilePtr&)> arrived);

    /// The phone may give the thumbnails it refused before (it was locked, or still listing).
    void forgetFailures() { failed_.clear(); }
    /// Forgets every thumbnail, kept, asked for or failed: the held phone changed.
    void clear();

    /// The picture scaled down to the cell's size.
    QImage forCell(const QImage& image) const;

private:
    void received(const QString& key, const std::optional<QByteArray>& data, bool failed);

    QCache<QString, QImage> images_;
    QSet<QString> requests_;
    QSet<QString> failed_;
    QSize cellPixels_;
};
