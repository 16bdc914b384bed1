#pragma once

// The simulated phone: a folder that behaves like an iPhone (device/simulated/README.md).
//
// Threading: the browser and the device live on the main thread; their reports are delivered there.
// Downloads, thumbnails and deletions of one device run on that device's own worker thread, strictly
// in the order requested, and their completions are called on that worker thread.
//
// Lifetime: a device that is unplugged or destroyed with work still queued calls each pending
// completion once, on the worker thread, with the error "El iPhone se desconectó." (a download under
// way stops at its next chunk and leaves nothing behind). The destructor waits for those completions;
// they must therefore never block on the main thread. A request made on a file whose device no longer
// exists completes at once, on the calling thread, with the same error.

#include "device/camera_service.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PhoneWorker;
class QFileSystemWatcher;
class QObject;
class QTimer;
struct FolderSnapshot;
struct MediaOnDisk;
struct FileEntry;
struct PhoneDescription;

struct SimulatedPhoneOptions {
    /// How often the folder is read again whatever the file-system watcher says: it catches files
    /// rewritten in place, and the folder appearing under a parent that did not exist yet. A folder
    /// that takes long to read is read less often (five times its reading time at most). 0: never.
    int pollIntervalMs = 1500;
    /// Changes seen by the watcher are gathered this long before the folder is read again.
    int settleMs = 40;
};

/// A browser that finds the simulated phone kept in `folder`.
DeviceBrowserFactory simulatedPhoneBrowserFactory(const QString& folder);
DeviceBrowserFactory simulatedPhoneBrowserFactory(const QString& folder, SimulatedPhoneOptions options);

class SimulatedCameraDevice;

/// One media file of the simulated phone. Its attributes never change: when the file on disk or its
/// entry in phone.json changes, the phone reports it removed and a new object added.
class SimulatedCameraFile final : public CameraFile {
public:
    /// Where the file comes from and what it is made to do; copied into each request.
    struct Source {
        QString relativePath;
        QString absolutePath;
        qint64 diskSize = 0;
        QDateTime diskModified;
        bool isVideo = false;
        bool hasEntry = false;
        QJsonObject entry; ///< the entry as written in phone.json
        std::optional<QString> downloadError;
        std::optional<qint64> truncateDownloadTo;
        std::optional<QString> thumbnailError;
        bool refuseDelete = false;
    };

    SimulatedCameraFile(CameraFileAttributes attributes, Source source, std::weak_ptr<PhoneWorker> worker,
                        const SimulatedCameraDevice* owner);

    /// The path relative to the phone's folder, "/"-separated: its key in phone.json.
    const QString& relativePath() const { return source_.relativePath; }
    const QString& absolutePath() const { return source_.absolutePath; }

    void requestThumbnailData(const ThumbnailOptions& options, ThumbnailCompletion completion) override;
    /// `overwrite` is ignored: an existing item is never replaced (camera_service.h).
    void requestDownload(const DownloadOptions& options, DownloadCompletion completion) override;

private:
    friend class SimulatedCameraDevice;

    Source source_;
    std::weak_ptr<PhoneWorker> worker_;
    const SimulatedCameraDevice* owner_; ///< compared, never followed
};

/// The simulated phone. Made by SimulatedBrowser, which feeds it what it reads in the folder.
class SimulatedCameraDevice final : public CameraDevice {
public:
    /// Use SimulatedBrowser; public only for std::make_shared.
    explicit SimulatedCameraDevice(QString folder);
    ~SimulatedCameraDevice() override;

    QString folder() const { return folder_; }

    std::optional<QString> name() const override { return name_; }
    std::optional<QString> persistentIDString() const override { return persistentID_; }
    std::optional<QString> serialNumberString() const override { return serialNumber_; }
    bool supportsHEIF() const override { return supportsHEIF_; }
    bool isAccessRestrictedAppleDevice() const override { return locked_; }
    ICloudPhotos iCloudPhotosEnabled() const override { return iCloudPhotos_; }
    /// Absent until a session is open, and again once it is closed or the phone unplugged. While the
    /// phone is locked the list is present and empty, as a locked phone shows an empty placeholder
    /// storage; the files are back, as the same objects, with the catalogue-complete report after the
    /// unlock. Otherwise the media files in the order of their paths.
    std::optional<QList<CameraItemPtr>> mediaFiles() const override;

    void setDelegate(CameraDeviceDelegate* delegate) override { delegate_ = delegate; }
    /// Remembered only: the simulated phone always presents the files of its folder as they are.
    void setMediaPresentation(MediaPresentation presentation) override { presentation_ = presentation; }
    /// Reports deviceDidOpenSession later from the event loop, then, unless the phone is locked,
    /// deviceDidBecomeReadyWithCompleteContentCatalog. An unplugged phone reports an error instead.
    void requestOpenSession() override;
    void requestCloseSession() override;
    /// Files that are not in the current catalogue (of another phone, replaced, or already deleted)
    /// fail with "El archivo ya no está en el iPhone."; a locked phone deletes nothing and completes
    /// with an error. The deleted files are reported removed on the main thread before the completion
    /// could reach it through the main thread's queue.
    void requestDeleteFiles(const CameraFileList& files, DeleteFailedHandler deleteFailed,
                            DeleteCompletion completion) override;
    void cancelDownload() override;
    void cancelQueuedDownloads() override;

private:
    friend class SimulatedBrowser;

    /// Takes in the folder as read now and sends the reports due (main thread).
    void update(const FolderSnapshot& snapshot, const PhoneDescription& description);
    /// The phone was unplugged: work stops, and the delegate hears didRemoveDevice.
    void unplug();
    /// Drops the files the worker deleted from the catalogue and reports them removed.
    void noteDeleted(const QStringList& relativePaths);
    void reportItemChanges(const QList<CameraItemPtr>& removed, const QList<CameraItemPtr>& added);
    std::shared_ptr<SimulatedCameraFile> makeFile(const MediaOnDisk& media, const FileEntry* entry) const;
    bool reportsItems() const { return sessionOpen_ && !locked_ && !removed_; }
    /// Runs `work` from the event loop, after the caller returns, as a phone's report would come;
    /// nothing happens if the device is gone by then.
    void later(std::function<void(SimulatedCameraDevice&)> work);

    QString folder_;
    std::unique_ptr<QObject> context_; ///< receives the queued session reports
    std::shared_ptr<PhoneWorker> worker_;
    CameraDeviceDelegate* delegate_ = nullptr;
    MediaPresentation presentation_ = MediaPresentation::ConvertedAssets;

    std::optional<QString> name_;
    std::optional<QString> persistentID_;
    std::optional<QString> serialNumber_;
    bool supportsHEIF_ = true;
    bool locked_ = false;
    ICloudPhotos iCloudPhotos_ = ICloudPhotos::Off;
    bool sessionOpen_ = false;
    bool removed_ = false;

    QList<std::shared_ptr<SimulatedCameraFile>> catalogue_; ///< in the order of their paths
    QHash<QString, std::shared_ptr<SimulatedCameraFile>> byPath_;
};

/// Watches one folder for the simulated phone. Creating the folder plugs the phone in; removing it,
/// or "connected": false in phone.json, unplugs it. Plugging it in again makes a new device object.
/// A phone.json that cannot be read as JSON (for instance caught half written) changes nothing: the
/// last description read stands, or, before any, the defaults.
class SimulatedBrowser final : public DeviceBrowser {
public:
    explicit SimulatedBrowser(QString folder, SimulatedPhoneOptions options = {});
    ~SimulatedBrowser() override;

    void setDelegate(DeviceBrowserDelegate* delegate) override { delegate_ = delegate; }
    /// The phone is reported only while the mask includes cameras.
    void setBrowsedDeviceTypeMask(unsigned mask) override;
    /// Reads the folder from the event loop, then follows it. After a stop() the phone still there is
    /// reported again (the same object), or reported removed if it went away meanwhile.
    void start() override;
    /// No report until the next start().
    void stop() override;

    /// Reads the folder now, on the calling (main) thread, and sends the reports due, without waiting
    /// for the watcher. The reads the browser makes by itself run on a thread of their own, so that a
    /// large folder does not stall the window; only their outcome is taken in on the main thread.
    void rescan();
    /// The phone plugged in now, if any.
    std::shared_ptr<SimulatedCameraDevice> device() const { return device_; }

private:
    void scheduleRescan();
    void startScan();
    void scanFinished(quint64 ticket, const FolderSnapshot& snapshot, qint64 elapsedMs);
    void apply(quint64 ticket, const FolderSnapshot& snapshot);
    void watch(const FolderSnapshot& snapshot);
    void directoryChanged(const QString& path);

    QString folder_;
    QString parent_;
    SimulatedPhoneOptions options_;
    DeviceBrowserDelegate* delegate_ = nullptr;
    unsigned mask_ = DeviceTypeMask::Camera | DeviceTypeMask::Local;
    bool running_ = false;
    bool announce_ = false; ///< report the held device again at the next read
    bool applying_ = false;
    bool folderExisted_ = false;
    bool scanInFlight_ = false;
    bool scanAgain_ = false;
    quint64 lastTicket_ = 0;    ///< given to the latest read started
    quint64 appliedTicket_ = 0; ///< of the latest read taken in; older ones are dropped
    std::unique_ptr<QObject> context_;
    std::unique_ptr<PhoneWorker> scanner_;  ///< reads the folder off the main thread
    QFileSystemWatcher* watcher_ = nullptr; ///< owned by context_
    QTimer* pollTimer_ = nullptr;           ///< owned by context_
    QTimer* settleTimer_ = nullptr;         ///< owned by context_
    std::shared_ptr<SimulatedCameraDevice> device_;
    std::unique_ptr<PhoneDescription> lastDescription_;
};
