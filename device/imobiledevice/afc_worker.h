#pragma once

#include "device/imobiledevice/afc_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

/// The one thread that talks to a phone: lockdown and the file service are used from it alone, in the
/// order the jobs were posted. A retry can wait for its time without holding up the jobs posted meanwhile.
class AfcWorker {
public:
    struct Job {
        std::function<void(AfcWorker&)> run; ///< on the worker thread
        std::function<void()> cancel;        ///< instead of run, when the worker stops first; on any thread
        std::function<void()> dropped = {};  ///< a download's: instead of run, when dropped before it starts
    };

    /// The thread holds its own reference until it ends, so the worker may be let go from any thread,
    /// its own included.
    static std::shared_ptr<AfcWorker> create();
    ~AfcWorker();
    AfcWorker(const AfcWorker&) = delete;
    AfcWorker& operator=(const AfcWorker&) = delete;

    void post(Job job);
    /// Runs `run` after `delay`, replacing a retry already waiting. Dropped when the worker stops.
    void retryAfter(std::chrono::milliseconds delay, std::function<void()> run);
    /// Brings a waiting retry forward to now.
    void retryNow();
    /// Drops the queued jobs that can be dropped (downloads not started), each through `dropped`.
    void dropQueued();

    /// The phone is gone: the job in progress stops at its next read, queued jobs are cancelled, the
    /// thread ends. Waits for that, except on the worker thread itself. Idempotent.
    void stop();
    const std::atomic<bool>& stopping() const { return stopping_; }

    /// The open file service; null while there is none. Worker thread only.
    std::unique_ptr<AfcLink> link;

private:
    AfcWorker() = default;
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::function<void()> retry_;
    std::chrono::steady_clock::time_point retryAt_;
    std::atomic<bool> stopping_{false};
    bool finished_ = false;
    std::thread::id threadId_;
    std::thread thread_;
};
