#include "device/gphoto2/camera_worker.h"

#include "device/job_queue.h"

#include "device/gphoto2/camera_errors.h"
#include "device/gphoto2/camera_worker_state.h"

#include <QCoreApplication>

namespace {

// A locked phone does not answer events any faster; shorter waits only cost CPU.
constexpr int eventWaitMs = 150;
// How often a restricted phone's storages are looked at again, in case its unlock event was missed,
// and how often a phone that refused its session outright is asked again.
constexpr qint64 storageCheckIntervalMs = 2000;
constexpr qint64 reopenIntervalMs = 3000;

// Worker threads are never joined by whoever stops them, but the process must not end under one that
// is still closing its camera (static objects would be destroyed beneath it): the application's end
// waits a little for them, after its window is gone.
constexpr int exitWaitMs = 3000;

struct RunningWorkers {
    std::mutex mutex;
    std::condition_variable finished;
    int count = 0;
};

RunningWorkers& runningWorkers() {
    static RunningWorkers* workers = new RunningWorkers; // never freed: threads may outlive statics
    return *workers;
}

void waitForRunningWorkers() {
    RunningWorkers& workers = runningWorkers();
    std::unique_lock lock(workers.mutex);
    workers.finished.wait_for(lock, std::chrono::milliseconds(exitWaitMs),
                              [&] { return workers.count == 0; });
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Camera files

Gphoto2CameraFile::Gphoto2CameraFile(CameraFileAttributes attributes, CameraWorker& worker, QString folder,
                                     QString cameraName, QString mimeType)
    : CameraFile(std::move(attributes)), worker_(worker.weak_from_this()), workerIdentity_(&worker),
      folder_(std::move(folder)), cameraName_(std::move(cameraName)), mimeType_(std::move(mimeType)) {}

bool Gphoto2CameraFile::belongsTo(const CameraWorker* worker) const {
    return worker == workerIdentity_;
}

void Gphoto2CameraFile::requestThumbnailData(const ThumbnailOptions& options,
                                             ThumbnailCompletion completion) {
    const std::shared_ptr<CameraWorker> worker = worker_.lock();
    if (!worker) {
        completion(std::nullopt, CameraErrors::disconnected());
        return;
    }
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
    : address_(std::move(address)), post_(std::move(post)) {}

CameraWorker::~CameraWorker() {
    shutdown(CameraErrors::sessionClosed());
}

void CameraWorker::submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        const Error reason = stopReason_.value_or(CameraErrors::sessionClosed());
        lock.unlock();
        job.cancel(reason);
        return;
    }
    jobs_.push_back(std::move(job));
    if (!started_) {
        started_ = true;
        // The thread keeps its worker alive and is never joined: whoever stops it does not wait for the
        // libgphoto2 call in progress, which may last seconds on a locked or vanishing phone.
        static std::once_flag exitHook;
        std::call_once(exitHook, [] { qAddPostRoutine(&waitForRunningWorkers); });
        {
            const std::lock_guard running(runningWorkers().mutex);
            ++runningWorkers().count;
        }
        std::thread([self = shared_from_this()] {
            self->run();
            RunningWorkers& workers = runningWorkers();
            const std::lock_guard running(workers.mutex);
            --workers.count;
            workers.finished.notify_all();
        }).detach();
    }
    wake_.notify_one();
}

void CameraWorker::shutdown(const Error& reason) {
    std::deque<Job> unfinished;
    Error stopReason = reason;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            stopReason_ = reason;
        }
        stopReason = *stopReason_;
        cancelled_ = true;
        unfinished.swap(jobs_);
        wake_.notify_all();
    }
    for (Job& job : unfinished) {
        job.cancel(stopReason);
    }
}

void CameraWorker::dropQueuedDownloads() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = takeDroppable(jobs_, [](const Job& job) { return job.download; });
    }
    for (Job& job : dropped) {
        job.cancel(cancelledDownloadError());
    }
}

bool CameraWorker::pauseUnlessStopped(int milliseconds) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
}

void CameraWorker::waitForWork(int milliseconds) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                   [this] { return stopping_ || !jobs_.empty(); });
}

bool CameraWorker::runOneJob() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
            return false;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job.run();
    return true;
}

void CameraWorker::run() {
    state_ = std::make_unique<State>(*this);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        if (runOneJob()) {
            continue;
        }
        if (state_->walking()) {
            state_->walkStep();
            continue;
        }
        idle();
    }
    state_->saveHeaderCache();
    state_->connection.close();
    state_.reset();
}

void CameraWorker::idle() {
    State& state = *state_;
    using Phase = State::Phase;
    switch (state.phase) {
    case Phase::Closed: {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        return;
    }
    case Phase::Refused:
        if (state.sinceStorageCheck.elapsed() >= reopenIntervalMs) {
            state.retryRefusedSession();
        } else {
            waitForWork(eventWaitMs);
        }
        return;
    case Phase::Open:
    case Phase::Restricted: {
        const CameraConnection::Event event = state.connection.waitForEvent(eventWaitMs);
        using Kind = CameraConnection::Event::Kind;
        if (event.kind == Kind::Unsupported || event.kind == Kind::Failed) {
            waitForWork(eventWaitMs);
        }
        state.handle(event);
        if (state.phase == Phase::Restricted && state.sinceStorageCheck.elapsed() >= storageCheckIntervalMs) {
            state.checkRestriction();
        }
        return;
    }
    }
}

// ---------------------------------------------------------------------------------------------------
// Requests

void CameraWorker::lookUpName(PhoneNameLookup lookup) {
    submit(Job{[this, lookup = std::move(lookup)] {
                   const std::optional<QString> name = lookup(address_.usbSerial, cancelled_);
                   post_([name](CameraWorkerListener& listener) { listener.workerNameResolved(name); });
               },
               [](const Error&) {}});
}

void CameraWorker::openSession() {
    submit(Job{[this] { state_->open(); },
               [this](const Error& reason) {
                   post_([reason](CameraWorkerListener& listener) {
                       listener.workerOpened(reason, false, std::nullopt);
                   });
               }});
}

void CameraWorker::closeSession() {
    submit(Job{[this] { state_->close(); }, [](const Error&) {}});
}

void CameraWorker::requestThumbnail(Gphoto2CameraFilePtr file, int maxPixelSize,
                                    ThumbnailCompletion completion) {
    submit(Job{[this, file, maxPixelSize, completion] { state_->thumbnail(*file, maxPixelSize, completion); },
               [completion](const Error& reason) { completion(std::nullopt, reason); }});
}

void CameraWorker::requestDownload(Gphoto2CameraFilePtr file, DownloadOptions options,
                                   DownloadCompletion completion) {
    submit(Job{[this, file, options, completion] { state_->download(*file, options, completion); },
               [completion](const Error& reason) { completion(QString(), reason); }, true});
}

void CameraWorker::requestCaptureDates(QList<Gphoto2CameraFilePtr> files,
                                       std::function<void(qsizetype done)> progress,
                                       std::function<void(QList<MediaMetadata>, MaybeError)> completion) {
    submit(Job{[this, files, progress, completion] {
                   QList<MediaMetadata> headers;
                   for (const Gphoto2CameraFilePtr& file : files) {
                       const CameraConnection::FileInfo info{
                           file->fileSize(),
                           file->fileModificationDate() ? file->fileModificationDate()->toSecsSinceEpoch() : 0,
                           file->mimeType()};
                       headers.append(state_->headerOf(file->folder(), file->cameraName(), info));
                       progress(headers.size());
                   }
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
                completion(DeleteResult{CameraFileList{}, files}, reason);
            }});
}
