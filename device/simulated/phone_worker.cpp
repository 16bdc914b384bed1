#include "device/simulated/phone_worker.h"

#include "device/job_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct PhoneWorker::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue; // guarded by mutex
    bool stopping = false; // guarded by mutex
    std::thread thread;    // touched by the owner only, under shutdownMutex
    std::mutex shutdownMutex;
    PhoneLiveState live;
};

PhoneWorker::PhoneWorker() : state_(std::make_shared<State>()) {
    state_->thread = std::thread([state = state_] { runLoop(state); });
}

PhoneWorker::~PhoneWorker() {
    shutdown();
}

void PhoneWorker::runLoop(const std::shared_ptr<State>& state) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            if (state->queue.empty()) {
                return;
            }
            job = std::move(state->queue.front());
            state->queue.pop_front();
        }
        if (state->live.disconnected.load()) {
            if (job.cancel) {
                job.cancel();
            }
        } else if (job.run) {
            job.run(state->live);
        }
        // What the job captured (completions, shared files) is released here, on this thread.
        job = PhoneWorker::Job();
    }
}

void PhoneWorker::post(Job job) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopping) {
            state_->queue.push_back(std::move(job));
            state_->wake.notify_one();
            return;
        }
    }
    if (job.cancel) {
        job.cancel();
    }
}

void PhoneWorker::disconnect() {
    state_->live.disconnected.store(true);
}

void PhoneWorker::shutdown() {
    disconnect();
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->wake.notify_all();
    }
    std::lock_guard lock(state_->shutdownMutex);
    if (!state_->thread.joinable()) {
        return;
    }
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

void PhoneWorker::setLocked(bool locked) {
    state_->live.locked.store(locked);
}

void PhoneWorker::cancelDownloads() {
    state_->live.downloadCancels.fetch_add(1);
}

void PhoneWorker::dropQueuedDownloads() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(state_->mutex);
        dropped = takeDroppable(state_->queue, [](const Job& job) { return bool(job.dropped); });
    }
    for (Job& job : dropped) {
        job.dropped();
    }
}

quint64 PhoneWorker::downloadCancels() const {
    return state_->live.downloadCancels.load();
}

void PhoneWorker::setDelayMsPerMB(int delay) {
    state_->live.delayMsPerMB.store(delay);
}
