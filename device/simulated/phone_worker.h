#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

/// What the simulated phone's worker thread may read of the phone while a job runs. Written on the
/// main thread, read on the worker thread: atomics only.
struct PhoneLiveState {
    std::atomic<bool> disconnected{false}; ///< unplugged or destroyed: jobs stop and fail
    std::atomic<bool> locked{false};
    std::atomic<int> delayMsPerMB{0};
    /// Counts the calls to cancelDownload(); a download asked for before the latest one stops.
    std::atomic<quint64> downloadCancels{0};
};

/// One phone thread that runs a phone's requests strictly in the order they were posted, like the one
/// connection of a real phone. Each job carries its own copy of what it needs; it must not touch
/// main-thread state.
class PhoneWorker {
public:
    struct Job {
        /// Runs on the worker thread.
        std::function<void(const PhoneLiveState& state)> run;
        /// Runs instead of `run` when the job is dropped (the phone is gone): on the worker thread, or
        /// on the posting thread when the worker has already ended.
        std::function<void()> cancel;
        /// For a download: runs instead of `run` when the job is dropped before it starts (a stop).
        std::function<void()> dropped = {};
    };

    /// `threadName`: what `ps -T` shows for its thread.
    explicit PhoneWorker(const QString& threadName);
    /// Same as shutdown().
    ~PhoneWorker();
    PhoneWorker(const PhoneWorker&) = delete;
    PhoneWorker& operator=(const PhoneWorker&) = delete;

    void post(Job job);

    /// The phone went away: the running job stops at its next chunk, queued and later jobs are
    /// cancelled. The thread goes on until shutdown(), so every cancel still runs on it.
    void disconnect();

    /// disconnect(), then ends the thread once every queued job has been cancelled. Waits for that,
    /// except when called on the worker thread itself (a completion that held the last reference to
    /// the phone), where the thread finishes on its own. Idempotent.
    void shutdown();

    void setLocked(bool locked);
    void setDelayMsPerMB(int delay);
    /// Downloads posted until now stop at their next chunk; answers the new count of cancels.
    void cancelDownloads();
    /// Downloads queued and not started are dropped, each through its `dropped`, on this thread.
    void dropQueuedDownloads();
    quint64 downloadCancels() const;

private:
    /// The thread holds its own reference to the state, so that it may outlive the PhoneWorker.
    struct State;

    std::shared_ptr<State> state_;
};
