#include "device/imobiledevice/afc_worker.h"

#include "device/job_queue.h"

std::shared_ptr<AfcWorker> AfcWorker::create() {
    std::shared_ptr<AfcWorker> worker(new AfcWorker);
    std::lock_guard lock(worker->mutex_);
    worker->thread_ = std::thread([worker] { worker->loop(); });
    worker->threadId_ = worker->thread_.get_id();
    return worker;
}

// Only the thread's own last reference can bring us here once it has started: it is ending.
AfcWorker::~AfcWorker() {
    if (thread_.joinable())
        thread_.detach();
}

void AfcWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            jobs_.push_back(std::move(job));
            wake_.notify_all();
            return;
        }
    }
    if (job.cancel)
        job.cancel();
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
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = takeDroppable(jobs_, [](const Job& job) { return bool(job.dropped); });
    }
    for (Job& job : dropped) {
        job.dropped();
    }
}

void AfcWorker::stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    if (std::this_thread::get_id() != threadId_)
        wake_.wait(lock, [this] { return finished_; });
}

void AfcWorker::loop() {
    std::unique_lock lock(mutex_);
    threadId_ = std::this_thread::get_id();
    for (;;) {
        if (stopping_) {
            std::deque<Job> dropped;
            dropped.swap(jobs_);
            retry_ = nullptr;
            lock.unlock();
            for (Job& job : dropped) {
                if (job.cancel)
                    job.cancel();
            }
            link.reset();
            lock.lock();
            finished_ = true;
            wake_.notify_all();
            return;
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
