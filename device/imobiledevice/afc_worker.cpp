#include "device/imobiledevice/afc_worker.h"

#include "device/job_queue.h"

#include <algorithm>

std::shared_ptr<AfcWorker> AfcWorker::create() {
    std::shared_ptr<AfcWorker> worker(new AfcWorker);
    std::lock_guard lock(worker->mutex_);
    worker->runningThreads_ = 1 + fileConnections;
    worker->threads_.emplace_back([worker] { worker->loop(); });
    for (int i = 0; i < fileConnections; ++i)
        worker->threads_.emplace_back([worker] { worker->fileLoop(); });
    for (const std::thread& thread : worker->threads_)
        worker->threadIds_.push_back(thread.get_id());
    return worker;
}

// Only a thread's own last reference can bring us here once they have started: they are ending.
AfcWorker::~AfcWorker() {
    for (std::thread& thread : threads_) {
        if (thread.joinable())
            thread.detach();
    }
}

bool AfcWorker::onOwnThread() const {
    return std::find(threadIds_.begin(), threadIds_.end(), std::this_thread::get_id()) != threadIds_.end();
}

template <typename Queued> void AfcWorker::enqueue(std::deque<Queued>& queue, Queued job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue.push_back(std::move(job));
            wake_.notify_all();
            return;
        }
    }
    if (job.cancel)
        job.cancel();
}

void AfcWorker::post(Job job) {
    enqueue(jobs_, std::move(job));
}

void AfcWorker::postFile(FileJob job) {
    enqueue(fileJobs_, std::move(job));
}

void AfcWorker::retryAfter(std::chrono::milliseconds delay, std::function<void()> run) {
    std::lock_guard lock(mutex_);
    retry_ = std::move(run);
    retryAt_ = std::chrono::steady_clock::now() + delay;
    wake_.notify_all();
}

void AfcWorker::retryNow() {
    std::lock_guard lock(mutex_);
    retryAt_ = std::chrono::steady_clock::now();
    wake_.notify_all();
}

void AfcWorker::dropQueued() {
    std::deque<FileJob> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = takeDroppable(fileJobs_, [](const FileJob& job) { return bool(job.dropped); });
    }
    for (FileJob& job : dropped) {
        job.dropped();
    }
}

void AfcWorker::beginSession(const QString& udid, std::unique_ptr<AfcLink> opened) {
    link = std::move(opened);
    std::lock_guard lock(mutex_);
    sessionUdid_ = udid;
    ++sessionGeneration_;
    idleFileThreads_ = 0;
    wake_.notify_all();
}

void AfcWorker::endSession() {
    link.reset();
    std::lock_guard lock(mutex_);
    sessionUdid_.reset();
    ++sessionGeneration_;
    wake_.notify_all();
}

void AfcWorker::forEach(qsizetype count, const std::function<void(qsizetype, AfcLink&)>& work) {
    struct Shared {
        explicit Shared(std::function<void(qsizetype, AfcLink&)> w, qsizetype c)
            : work(std::move(w)), count(c) {}
        const std::function<void(qsizetype, AfcLink&)> work;
        const qsizetype count;
        std::atomic<qsizetype> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        qsizetype done = 0;

        void takeAll(AfcLink& on) {
            for (qsizetype index = next++; index < count; index = next++) {
                work(index, on);
                std::lock_guard lock(mutex);
                if (++done == count)
                    finished.notify_all();
            }
        }
    };
    if (count <= 0 || !link)
        return;
    auto shared = std::make_shared<Shared>(work, count);
    // A file connection that comes late, or never, leaves its share to the others.
    for (qsizetype helper = 0; helper < std::min<qsizetype>(fileConnections, count - 1); ++helper)
        postFile({[shared](AfcLink* on) {
                      if (on)
                          shared->takeAll(*on);
                  },
                  {}});
    shared->takeAll(*link);
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == count; });
}

void AfcWorker::stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    if (!onOwnThread())
        wake_.wait(lock, [this] { return runningThreads_ == 0; });
}

template <typename Queued>
void AfcWorker::finishThread(std::unique_lock<std::mutex>& lock, std::deque<Queued>& queue,
                             std::unique_ptr<AfcLink>& connection) {
    std::deque<Queued> dropped;
    dropped.swap(queue);
    lock.unlock();
    for (Queued& job : dropped) {
        if (job.cancel)
            job.cancel();
    }
    connection.reset();
    lock.lock();
    --runningThreads_;
    wake_.notify_all();
}

void AfcWorker::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) {
            retry_ = nullptr;
            return finishThread(lock, jobs_, link);
        }
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job.run(*this);
            lock.lock();
            continue;
        }
        if (retry_ && std::chrono::steady_clock::now() >= retryAt_) {
            auto run = std::exchange(retry_, nullptr);
            lock.unlock();
            run();
            lock.lock();
            continue;
        }
        if (retry_)
            wake_.wait_until(lock, retryAt_);
        else
            wake_.wait(lock);
    }
}

void AfcWorker::fileLoop() {
    std::unique_ptr<AfcLink> own;
    quint64 generation = 0;
    bool idle = false; ///< its connection would not open in this session: it leaves the jobs to the others
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_)
            return finishThread(lock, fileJobs_, own);
        if (generation != sessionGeneration_) {
            generation = sessionGeneration_;
            idle = false;
            lock.unlock();
            own.reset();
            lock.lock();
            continue;
        }
        if (fileJobs_.empty() || idle) {
            wake_.wait(lock);
            continue;
        }
        FileJob job = std::move(fileJobs_.front());
        fileJobs_.pop_front();
        const std::optional<QString> udid = sessionUdid_;
        lock.unlock();
        if (!own && udid)
            own = AfcLink::open(*udid).link;
        lock.lock();
        if (!own && udid && generation == sessionGeneration_ && ++idleFileThreads_ < fileConnections) {
            // Another connection may yet open: the job waits for it rather than failing here.
            idle = true;
            fileJobs_.push_front(std::move(job));
            wake_.notify_all();
            continue;
        }
        lock.unlock();
        job.run(own.get());
        lock.lock();
    }
}
