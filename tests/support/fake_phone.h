#pragma once

// A phone under the test's exact control: every request is held until the test answers it, from the
// main thread or from a thread of its own, in whatever order the test chooses.

#include "device/camera_service.h"
#include "files/content_digest.h"
#include "files/file_names.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <thread>

/// The thread a completion is called from.
enum class From { MainThread, OtherThread };

template <typename Fn>
void callFrom(From from, Fn&& fn) {
    if (from == From::MainThread) {
        fn();
    } else {
        std::thread(std::forward<Fn>(fn)).join();
    }
}

class FakeCameraFile : public CameraFile {
public:
    using CameraFile::CameraFile;

    struct ThumbnailRequest {
        ThumbnailOptions options;
        ThumbnailCompletion completion;
    };
    struct DownloadRequest {
        DownloadOptions options;
        DownloadCompletion completion;
    };

    void requestThumbnailData(const ThumbnailOptions& options, ThumbnailCompletion completion) override {
        thumbnailRequests.append({options, std::move(completion)});
    }
    void requestDownload(const DownloadOptions& options, DownloadCompletion completion) override {
        downloadRequests.append({options, std::move(completion)});
    }

    /// Writes `bytes` where the last download asked and answers it with `savedName` (the requested
    /// name when absent) and `error`.
    void answerDownload(const QByteArray& bytes, From from = From::MainThread, MaybeError error = std::nullopt,
                        std::optional<QString> savedName = std::nullopt) {
        answer([&](QFile& out) { out.write(bytes); }, from, std::move(error), std::move(savedName), bytes);
    }
    /// The same for a copy whose bytes were changed on the disk after they arrived: the phone's
    /// backend digested `arrived`, as it streamed them, and the file holds `onDisk`.
    void answerDownloadChangedAfterArrival(const QByteArray& arrived, const QByteArray& onDisk) {
        answer([&](QFile& out) { out.write(onDisk); }, From::MainThread, std::nullopt, std::nullopt, arrived);
    }
    /// The same with a copy of `size` bytes that takes no room on disk: its bytes are a hole.
    void answerDownloadOfSize(qint64 size, From from = From::MainThread) {
        answer([&](QFile& out) { out.resize(size); }, from, std::nullopt, std::nullopt, std::nullopt);
    }

    void answerThumbnail(std::optional<QByteArray> data, MaybeError error = std::nullopt,
                         From from = From::MainThread) {
        ThumbnailRequest request = thumbnailRequests.takeFirst();
        callFrom(from, [&] { request.completion(std::move(data), std::move(error)); });
    }

    QList<ThumbnailRequest> thumbnailRequests;
    QList<DownloadRequest> downloadRequests;

private:
    /// `arrived`: the bytes the backend digested as they came, as the file service's and the simulated
    /// phone's backends do; none, as libgphoto2's, whose copies are digested before their flush.
    void answer(const std::function<void(QFile&)>& fill, From from, MaybeError error,
                std::optional<QString> savedName, std::optional<QByteArray> arrived) {
        DownloadRequest request = downloadRequests.takeFirst();
        if (arrived && request.options.report && !error) {
            ContentDigest digest;
            digest.add(arrived->constData(), arrived->size());
            request.options.report->digest = digest.text();
        }
        // As a phone backend does: into the folder the importer holds open, not through its path.
        const QString directory = request.options.writableDirectory() + QLatin1Char('/');
        // As a phone does: the next free name when the one asked for is taken by then.
        const QString name = savedName.value_or(
            firstFreeFileName(request.options.saveAsFilename, [&](const QString& candidate) {
                const QFileInfo item(directory + candidate);
                return item.exists() || item.isSymLink();
            }));
        QFile out(directory + (name.isEmpty() ? request.options.saveAsFilename : name));
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            fill(out);
        }
        out.close();
        callFrom(from, [&] { request.completion(name, error); });
    }
};
using FakeFilePtr = std::shared_ptr<FakeCameraFile>;

/// A catalogue item that is not a media file (a folder, say).
class FakeFolderItem : public CameraItem {};

class FakeCameraDevice : public CameraDevice {
public:
    std::optional<QString> name() const override { return name_; }
    std::optional<QString> persistentIDString() const override { return persistentID_; }
    std::optional<QString> serialNumberString() const override { return serial_; }
    bool supportsHEIF() const override { return supportsHEIF_; }
    bool isAccessRestrictedAppleDevice() const override { return restricted_; }
    ICloudPhotos iCloudPhotosEnabled() const override { return iCloud_; }
    std::optional<QList<CameraItemPtr>> mediaFiles() const override { return mediaFiles_; }
    std::optional<QString> deletionUnavailableReason() const override { return cannotDelete_; }
    std::optional<QString> deletionNote(const CameraFileList&) const override { return deletionNote_; }

    void setDelegate(CameraDeviceDelegate* delegate) override { delegate_ = delegate; }
    void setMediaPresentation(MediaPresentation presentation) override { presentation_ = presentation; }
    void requestOpenSession() override { ++openRequests; }
    void requestCloseSession() override { ++closeRequests; }

    struct DeleteRequest {
        CameraFileList files;
        DeleteFailedHandler deleteFailed;
        DeleteCompletion completion;
    };
    void cancelDownload() override { ++cancelRequests; }
    void cancelQueuedDownloads() override { ++queuedCancelRequests; }
    void requestDeleteFiles(const CameraFileList& files, DeleteFailedHandler deleteFailed,
                            DeleteCompletion completion) override {
        deleteRequests.append({files, std::move(deleteFailed), std::move(completion)});
    }

    /// Answers the oldest deletion request: the listed files are deleted, the others failed.
    void answerDelete(const CameraFileList& deleted, const CameraFileList& failed, MaybeError error = std::nullopt,
                      From from = From::MainThread) {
        DeleteRequest request = deleteRequests.takeFirst();
        callFrom(from, [&] { request.completion(DeleteResult{deleted, failed}, error); });
    }

    FakeFilePtr addFile(CameraFileAttributes attributes) {
        auto file = std::make_shared<FakeCameraFile>(std::move(attributes));
        if (!mediaFiles_) {
            mediaFiles_ = QList<CameraItemPtr>();
        }
        mediaFiles_->append(file);
        return file;
    }

    CameraDeviceDelegate* delegate_ = nullptr;
    std::optional<QString> name_ = QStringLiteral("Mi iPhone");
    std::optional<QString> persistentID_ = QStringLiteral("00008120-001A45813E9B401E");
    std::optional<QString> serial_ = QStringLiteral("F2LXK0ABCDEF");
    bool supportsHEIF_ = true;
    bool restricted_ = false;
    ICloudPhotos iCloud_ = ICloudPhotos::Off;
    std::optional<QString> cannotDelete_;
    std::optional<QString> deletionNote_;
    std::optional<QList<CameraItemPtr>> mediaFiles_;
    std::optional<MediaPresentation> presentation_;
    int openRequests = 0;
    int closeRequests = 0;
    int cancelRequests = 0;
    int queuedCancelRequests = 0;
    QList<DeleteRequest> deleteRequests;
};
using FakeDevicePtr = std::shared_ptr<FakeCameraDevice>;

/// A device that is not a camera (a scanner, say).
class FakeOtherDevice : public Device {};

class FakeDeviceBrowser : public DeviceBrowser {
public:
    void setDelegate(DeviceBrowserDelegate* delegate) override { delegate_ = delegate; }
    void setBrowsedDeviceTypeMask(unsigned mask) override { mask_ = mask; }
    void start() override { started_ = true; }
    void stop() override { stopped_ = true; }

    void plug(const DevicePtr& device) { delegate_->deviceBrowserDidAddDevice(*this, device, false); }
    void unplug(const DevicePtr& device) { delegate_->deviceBrowserDidRemoveDevice(*this, device, false); }

    DeviceBrowserDelegate* delegate_ = nullptr;
    unsigned mask_ = 0;
    bool started_ = false;
    bool stopped_ = false;
};

/// A factory of fake browsers that tells `browser` which one it made: the test plugs its phones there.
inline DeviceBrowserFactory fakeBrowserFactory(FakeDeviceBrowser*& browser) {
    return [&browser] {
        auto created = std::make_unique<FakeDeviceBrowser>();
        browser = created.get();
        return std::unique_ptr<DeviceBrowser>(std::move(created));
    };
}
