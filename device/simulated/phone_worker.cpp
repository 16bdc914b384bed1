#include "device/simulated/phone_worker.h"

#include "device/phone_thread.h"

struct PhoneWorker::State {
    explicit State(const QString& name) : thread(name) {}
    PhoneLiveState live;
    PhoneThread thread;
};

PhoneWorker::PhoneWorker(const QString& threadName) : state_(std::make_shared<State>(threadName)) {
    state_->thread.start(state_);
}

PhoneWorker::~PhoneWorker() {
    shutdown();
}

void PhoneWorker::post(Job job) {
    PhoneQueue::Job queued{{}, job.cancel, job.dropped};
    // An unplugged phone still takes requests in order: each fails on this thread as it comes up.
    queued.run = [live = &state_->live, job = std::move(job)] {
        if (live->disconnected.load()) {
            if (job.cancel) {
                job.cancel();
            }
        } else if (job.run) {
            job.run(*live);
        }
    };
    state_->thread.queue().post(std::move(queued));
}

void PhoneWorker::disconnect() {
    state_->live.disconnected.store(true);
}

void PhoneWorker::shutdown() {
    disconnect();
    // Stopped from its own thread, behind the requests still queued: they fail there as they come up,
    // as after an unplug, and only what is posted later is answered on the posting thread.
    state_->thread.queue().post({[state = state_.get()] { state->thread.stop(); }, {}});
    state_->thread.wait();
}

void PhoneWorker::setLocked(bool locked) {
    state_->live.locked.store(locked);
}

void PhoneWorker::cancelDownloads() {
    state_->live.downloadCancels.fetch_add(1);
}

void PhoneWorker::dropQueuedDownloads() {
    state_->thread.queue().dropQueued();
}

quint64 PhoneWorker::downloadCancels() const {
    return state_->live.downloadCancels.load();
}

void PhoneWorker::setDelayMsPerMB(int delay) {
    state_->live.delayMsPerMB.store(delay);
}
