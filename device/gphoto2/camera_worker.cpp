/*
 * Runs the work of one camera on one thread, as jobs queued by submit() and, between them, single
 * steps of idle(). Each job carries a run function and a cancel function, so that a request made
 * of a stopped worker is still answered. The state holding the connection is created by the first
 * job and destroyed when the thread ends, both on that thread, and so needs no lock; only the stop
 * reason is shared under a mutex. File objects hold their worker weakly and pass their requests on
 * to it.
 */
#include "device/gphoto2/camera_worker.h"

#include "device/gphoto2/camera_errors.h"
#include "device/gphoto2/camera_worker_state.h"

namespace {

// A locked phone does not answer events any faster; shorter waits only cost CPU.
constexpr int eventWaitMs = 150;
// How often a restricted phone's storages are looked at again, in case its unlock event was missed,
// and how often a phone that refused its session outright is asked again.
constexpr qint64 storageCheckIntervalMs = 2000;
constexpr qint64 reopenIntervalMs = 3000;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Camera files

Gphoto2CameraFile::Gphoto2CameraFile(CameraFileAttributes attributes, CameraWorker& worker, QString folder,
                                     QString cameraName, QString mimeType)
    : CameraFile(std::move(attributes)), worker_(worker.weak_from_this()), workerIdentity_(&worker),
      folder_(std::move(folder)), cameraName_(std::move(cameraName)), mimeType_(std::move(mimeType)) {}

// Compares addresses only and never dereferences the pointer, so it can be asked after the worker
// is gone.
bool Gphoto2CameraFile::belongsTo(const CameraWorker* worker) const {
    return worker == workerIdentity_;
}

void Gphoto2CameraFile::requestThumbnailData(const ThumbnailOptions& options,
                                             ThumbnailCompletion completion) {
    // The locked pointer keeps the worker alive until the request is queued. If it is already
    // gone, the completion runs right here, on the caller's thread.
    const std::shared_ptr<CameraWorker> worker = worker_.lock();
    if (!worker) {
        completion(std::nullopt, CameraErrors::disconnected());
        return;
    }
    // The job gets a shared pointer to this file, which keeps it alive even if the walk drops it
    // from the catalogue meanwhile. shared_from_this() requires that the file is owned by a
    // shared_ptr, as those made by the walk are.
    worker->requestThumbnail(std::static_pointer_cast<Gphoto2CameraFile>(shared_from_this()),
                             options.maxPixelSize, std::move(completion));
}

void Gphoto2CameraFile::requestDownload(const DownloadOptions& options, DownloadCompletion completion) {
    const std::shared_ptr<CameraWorker> worker = worker_.lock();
    if (!worker) {
        completion(QString(), CameraErrors::disconnected());
        return;
    }
    worker->requestDownload(std::static_pointer_cast<Gphoto2CameraFile>(shared_from_this()), options,
                            std::move(completion));
}

// ---------------------------------------------------------------------------------------------------
// The thread

CameraWorker::CameraWorker(CameraAddress address, ReportPoster post)
    : address_(std::move(address)), post_(std::move(post)),
      thread_(QStringLiteral("ptp-camera"), PhoneThread::Hooks{[this] { return idle(); }, {}, [this] {
                  // The camera is closed on the thread that used it.
                  if (state_) {
                      // The headers are saved and the camera closed while the state still exists.
                      // There is no state if no job ever ran.
                      state_->saveHeaderCache();
                      state_->connection.close();
                      state_.reset();
                  }
              }}) {}

CameraWorker::~CameraWorker() {
    // Changes nothing about the reason if shutdown() was called before: the first one stays.
    shutdown(CameraErrors::sessionClosed());
}

Error CameraWorker::stopReason() const {
    std::lock_guard lock(stopMutex_);
    return stopReason_.value_or(CameraErrors::sessionClosed());
}

void CameraWorker::submit(Job job) {
    PhoneThread::Job queued{[this, run = std::move(job.run)] {
                                // Creating the state here puts it on the worker thread and lets
                                // the run functions use state_ without checking it.
                                if (!state_)
                                    state_ = std::make_unique<State>(*this);
                                run();
                            },
                            [this, cancel = job.cancel] { cancel(stopReason()); }};
    // A download dropped from the queue was cancelled by itself, not by the worker stopping, so it
    // gets its own error instead of stopReason().
    if (job.download)
        queued.dropped = [cancel = job.cancel] { cancel(cancelledDownloadError()); };
    // The thread keeps its worker alive: whoever stops it does not wait for the libgphoto2 call in
    // progress, which may last seconds on a locked or vanishing phone.
    thread_.post(std::move(queued), shared_from_this());
}

void CameraWorker::shutdown(const Error& reason) {
    {
        // The lock is released before stop(), because requests cancelled there call stopReason(),
        // which takes the same mutex; holding it would deadlock. The reason is set first so that
        // they find it.
        std::lock_guard lock(stopMutex_);
        if (!stopReason_)
            stopReason_ = reason;
    }
    thread_.stop();
}

void CameraWorker::dropQueuedDownloads() {
    thread_.queue().dropQueued();
}

bool CameraWorker::idle() {
    if (!state_)
        return false;
    State& state = *state_;
    // The walk goes before events. One step per call lets the thread return to its queue in
    // between.
    if (state.walking()) {
        state.walkStep();
        return true;
    }
    using Phase = State::Phase;
    switch (state.phase) {
    case Phase::Closed:
        return false;
    case Phase::Refused:
        // A refused session has no events to wait for, so the time between attempts is spent
        // waiting for jobs, 150 ms at a time: about twenty waits for each 3000 ms interval.
        if (state.sinceStorageCheck.elapsed() >= reopenIntervalMs) {
            state.retryRefusedSession();
        } else {
            thread_.waitForJobs(std::chrono::milliseconds(eventWaitMs));
        }
        return true;
    case Phase::Open:
    case Phase::Restricted: {
        const CameraConnection::Event event = state.connection.waitForEvent(eventWaitMs);
        using Kind = CameraConnection::Event::Kind;
        // These results may come without the wait having taken any time; pausing here keeps the
        // loop from spinning. handle() ignores both kinds.
        if (event.kind == Kind::Unsupported || event.kind == Kind::Failed) {
            thread_.waitForJobs(std::chrono::milliseconds(eventWaitMs));
        }
        state.handle(event);
        // The phase is read again because handle() may just have changed it.
        if (state.phase == Phase::Restricted && state.sinceStorageCheck.elapsed() >= storageCheckIntervalMs) {
            state.checkRestriction();
        }
        return true;
    }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Requests

void CameraWorker::lookUpName(PhoneNameLookup lookup) {
    // Cancelling reports nothing, so a listener must not count on workerNameResolved() after a
    // stop.
    submit(Job{[this, lookup = std::move(lookup)] {
                   const std::optional<QString> name = lookup(address_.usbSerial, thread_.stopping());
                   post_([name](CameraWorkerListener& listener) { listener.workerNameResolved(name); });
               },
               [](const Error&) {}});
}

void CameraWorker::openSession() {
    // A cancelled opening still posts workerOpened(), with the stop reason as its error.
    submit(Job{[this] { state_->open(); },
               [this](const Error& reason) {
                   post_([reason](CameraWorkerListener& listener) {
                       listener.workerOpened(reason, false, std::nullopt);
                   });
               }});
}

void CameraWorker::closeSession() {
    // Nothing to do on cancel: the thread closes the camera itself when it ends.
    submit(Job{[this] { state_->close(); }, [](const Error&) {}});
}

void CameraWorker::requestThumbnail(Gphoto2CameraFilePtr file, int maxPixelSize,
                                    ThumbnailCompletion completion) {
    submit(Job{[this, file, maxPixelSize, completion] { state_->thumbnail(*file, maxPixelSize, completion); },
               [completion](const Error& reason) { completion(std::nullopt, reason); }});
}

void CameraWorker::requestDownload(Gphoto2CameraFilePtr file, DownloadOptions options,
                                   DownloadCompletion completion) {
    // The final true marks the job as a download, which is what lets dropQueuedDownloads() remove
    // it.
    submit(Job{[this, file, options, completion] { state_->download(*file, options, completion); },
               [completion](const Error& reason) { completion(QString(), reason); }, true});
}

void CameraWorker::requestCaptureDates(QList<Gphoto2CameraFilePtr> files,
                                       std::function<void(qsizetype done)> progress,
                                       std::function<void(QList<MediaMetadata>, MaybeError)> completion) {
    // All files are read within one job, so other requests and the walk wait until the last one is
    // done.
    submit(Job{[this, files, progress, completion] {
                   QList<MediaMetadata> headers;
                   for (const Gphoto2CameraFilePtr& file : files) {
                       // Size and modification time are part of the cache lookup: they must equal
                       // those stored with a header, or it is read from the phone again. A missing
                       // date becomes 0.
                       const CameraConnection::FileInfo info{
                           file->fileSize(),
                           file->fileModificationDate() ? file->fileModificationDate()->toSecsSinceEpoch() : 0,
                           file->mimeType()};
                       headers.append(state_->headerOf(file->folder(), file->cameraName(), info));
                       // Counts the files done, so three files report 1, 2 and 3, failed reads
                       // included.
                       progress(headers.size());
                   }
                   // Saved before completing, so the headers just read need not wait for the end
                   // of a walk or of the thread to reach the disk.
                   state_->saveHeaderCache();
                   completion(headers, std::nullopt);
               },
               [completion](const Error& reason) { completion({}, reason); }});
}

void CameraWorker::requestDeletion(CameraFileList files, DeleteFailedHandler deleteFailed,
                                   DeleteCompletion completion) {
    submit(
        Job{[this, files, deleteFailed, completion] { state_->deleteFiles(files, deleteFailed, completion); },
            [files, completion](const Error& reason) {
                // The first list is empty and the second holds every file, since the deletion
                // never began; deleteFailed is not called.
                completion(DeleteResult{CameraFileList{}, files}, reason);
            }});
}
