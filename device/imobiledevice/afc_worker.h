#pragma once

#include "device/imobiledevice/afc_link.h"
#include "device/phone_thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/// The phone threads that talk to a phone. One of them opens the phone and reads its catalogue: lockdown
/// and the session's first file-service connection are used from it alone, in the order its jobs were
/// posted. A retry can wait for its time without holding up the jobs posted meanwhile. Requests about single files
/// (downloads, thumbnails, the catalogue's descriptions and headers) go to more connections of the same
/// session, each on a thread of its own, so that a phone's delay per request is paid several at a time:
/// libimobiledevice waits for each answer before the next request of a connection, and the phone serves
/// its connections side by side.
class AfcWorker {
public:
    struct Job {
        std::function<void(AfcWorker&)> run; ///< on the worker thread
        std::function<void()> cancel;        ///< instead of run, when the worker stops first; on any thread
    };
    /// A request about one file. `run` gets the connection it runs on, null when none could be opened.
    struct FileJob {
        std::function<void(AfcLink*)> run;
        std::function<void()> cancel;       ///< instead of run, when the worker stops first; on any thread
        std::function<void()> dropped = {}; ///< a download's: instead of run, when dropped before it starts
    };

    /// File-service connections per phone besides the worker thread's own.
    static constexpr int fileConnections = 7;

    /// The threads hold their own references until they end, so the worker may be let go from any thread,
    /// its own included.
    static std::shared_ptr<AfcWorker> create();
    ~AfcWorker();
    AfcWorker(const AfcWorker&) = delete;
    AfcWorker& operator=(const AfcWorker&) = delete;

    void post(Job job);
    /// Runs on one of the file connections, opened on first use while a session is open.
    void postFile(FileJob job);
    /// Runs `run` after `delay`, replacing a retry already waiting. Dropped when the worker stops.
    void retryAfter(std::chrono::milliseconds delay, std::function<void()> run);
    /// Brings a waiting retry forward to now.
    void retryNow();
    /// Drops the queued file jobs that can be dropped (downloads not started), each through `dropped`.
    void dropQueued();

    /// Worker thread only: `opened` is the session's first connection; the file connections open on the
    /// same phone as they are needed.
    void beginSession(const QString& udid, std::unique_ptr<AfcLink> opened);
    /// Worker thread only: every connection of the session is dropped.
    void endSession();
    /// Worker thread only, with a session open: runs `work` for each index below `count`, on this thread's
    /// connection and the file connections at once, and returns once every index has run.
    void forEach(qsizetype count, const std::function<void(qsizetype, AfcLink&)>& work);

    /// The phone is gone: the jobs in progress stop at their next read, queued jobs are cancelled here, the
    /// threads end. Waits for that, except on one of the worker's threads. Idempotent.
    void stop();
    const std::atomic<bool>& stopping() const { return thread_.stopping(); }

    /// The session's first connection; null while there is none. Worker thread only.
    std::unique_ptr<AfcLink> link;

private:
    /// A file connection's own thread and what it knows; touched on that thread only.
    struct FileConnection;

    AfcWorker();
    bool onOwnThread() const;
    PhoneQueue::Job queued(FileJob job);
    /// On a file connection's thread: `job` runs on its connection, opened on first use in a session.
    void runFile(FileConnection& connection, const FileJob& job);
    /// On a file connection's thread: a connection of a session that ended is closed.
    void followSession(FileConnection& connection);

    PhoneThread thread_;
    const std::shared_ptr<PhoneQueue> fileJobs_ = std::make_shared<PhoneQueue>();
    std::vector<std::unique_ptr<FileConnection>> fileConnections_;
    std::atomic<quint64> sessionGeneration_{0};
    std::mutex mutex_;
    std::optional<QString> sessionUdid_;  ///< guarded by mutex_
    int idleFileThreads_ = 0; ///< file threads that could not open their connection in this session; mutex_
};
