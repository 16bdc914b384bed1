#pragma once

#include "device/camera_service.h"
#include "device/gphoto2/desktop_tools.h"
#include "device/metadata/media_metadata.h"
#include "device/phone_thread.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CameraWorker;

/// Where a camera is reached.
struct CameraAddress {
    QString model;     ///< libgphoto2's model name; empty lets libgphoto2 detect it at the port
    QString port;      ///< libgphoto2's port, "usb:001,005" or "disk:/folder"
    QString usbSerial; ///< for finding the phone's gvfs mount and asking its name; may be empty
};

/// A media file of a phone, named by its folder and name on the camera. Its requests go to the worker
/// of the phone that listed it; once that phone is gone they complete at once with an error.
class Gphoto2CameraFile final : public CameraFile {
public:
    Gphoto2CameraFile(CameraFileAttributes attributes, CameraWorker& worker, QString folder,
                      QString cameraName, QString mimeType);

    const QString& folder() const { return folder_; }
    const QString& cameraName() const { return cameraName_; }
    const QString& mimeType() const { return mimeType_; }
    bool belongsTo(const CameraWorker* worker) const;

    void requestThumbnailData(const ThumbnailOptions& options, ThumbnailCompletion completion) override;
    void requestDownload(const DownloadOptions& options, DownloadCompletion completion) override;

private:
    std::weak_ptr<CameraWorker> worker_;
    const CameraWorker* workerIdentity_;
    QString folder_;
    QString cameraName_;
    QString mimeType_;
};
using Gphoto2CameraFilePtr = std::shared_ptr<Gphoto2CameraFile>;

/// What a worker reports about its camera. Called on the main thread only.
class CameraWorkerListener {
public:
    virtual ~CameraWorkerListener() = default;
    virtual void workerNameResolved(const std::optional<QString>& name) = 0;
    virtual void workerOpened(const MaybeError& error, bool restricted,
                              const std::optional<QString>& serialNumber) = 0;
    virtual void workerRestrictionChanged(bool restricted) = 0;
    /// The serial number, once a phone that refused its session at first has opened it.
    virtual void workerSerialNumberRead(const QString& serialNumber) = 0;
    virtual void workerItemsAdded(const CameraFileList& files) = 0;
    virtual void workerItemsRemoved(const CameraFileList& files) = 0;
    /// `unlistedFiles`: how many files the driver said it left out of the listings.
    /// `hidden`: the phone's PTP side showed nothing through libgphoto2 and our own session could not
    /// be opened, so its files cannot be deleted.
    virtual void workerCatalogueComplete(int unlistedFiles, bool hidden) = 0;
    virtual void workerClosed(const MaybeError& error) = 0;
};

/// Hands a report to the main thread, where it reaches the listener if that still exists.
using ReportPoster = std::function<void(std::function<void(CameraWorkerListener&)> report)>;

/// The thread of one camera. Every libgphoto2 call on the camera happens on it, one after the other:
/// queued requests first, then the catalogue walk in small steps (so that requests are not held up
/// by a long walk), and between them short waits for the camera's events.
///
/// Requests may be made from any thread. Completions run on the worker thread, except thumbnails
/// decoded from originals, which complete on a thread of Qt's global pool.
class CameraWorker : public std::enable_shared_from_this<CameraWorker> {
public:
    CameraWorker(CameraAddress address, ReportPoster post);
    /// Shuts down as shutdown() does, with "session closed" as the reason. Runs on the worker's own
    /// thread when that thread outlived every other owner.
    ~CameraWorker();
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;

    void lookUpName(PhoneNameLookup lookup);
    void openSession();
    void closeSession();
    void requestThumbnail(Gphoto2CameraFilePtr file, int maxPixelSize, ThumbnailCompletion completion);
    void requestDownload(Gphoto2CameraFilePtr file, DownloadOptions options, DownloadCompletion completion);
    void requestDeletion(CameraFileList files, DeleteFailedHandler deleteFailed, DeleteCompletion completion);
    /// Whether the walk reads each new file's header for its capture date (the default). Without, a file's
    /// date comes only from the phone's header cache, and requestCaptureDates() reads those asked for.
    void setReadsHeadersWhileListing(bool reads) { readsHeaders_ = reads; }
    /// Reads the headers of `files` (from the cache when it knows them), telling `progress` after each one;
    /// both run on the worker thread. The result follows the order of `files`; a failed read gives an empty
    /// MediaMetadata.
    void requestCaptureDates(QList<Gphoto2CameraFilePtr> files, std::function<void(qsizetype done)> progress,
                             std::function<void(QList<MediaMetadata>, MaybeError)> completion);

    /// Stops the thread without waiting for it: the libgphoto2 call in progress finishes alone (a
    /// transfer is cancelled), then the camera is closed and the thread ends; reports it makes meanwhile
    /// find nobody. Requests that had not run, and every later one, complete at once, on the calling
    /// thread, with `reason` (deletions list all their files as failed).
    void shutdown(const Error& reason);
    /// Drops the downloads that have not started: each completes with cancelledDownloadError().
    void dropQueuedDownloads();

private:
    struct Job {
        std::function<void()> run;
        /// Answers instead of run once the worker has stopped, with the reason it stopped for.
        std::function<void(const Error&)> cancel;
        bool download = false; ///< may be dropped before it starts
    };
    struct State;

    void submit(Job job);
    /// The phone thread's work between requests: a step of the walk, or a short wait for the camera's
    /// events. False while the camera is closed: then only a request wakes the thread.
    bool idle();
    Error stopReason() const;

    const CameraAddress address_;
    const ReportPoster post_;
    std::atomic<bool> readsHeaders_{true};

    mutable std::mutex stopMutex_;
    std::optional<Error> stopReason_;

    // Touched only by the worker thread.
    std::unique_ptr<State> state_;
    /// Last, so that it stops before the members its jobs use go.
    PhoneThread thread_;
};
