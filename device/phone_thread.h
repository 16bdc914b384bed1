#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

/// The requests waiting for a phone, served by one phone thread or shared by several. It keeps the
/// promise every backend makes: each request posted is answered exactly once, through `run` on a phone
/// thread, through `cancel` once the phone is gone, or through `dropped` when the user stops the queued
/// downloads. Once closed, what was queued is cancelled at once on the closing thread, and what is posted
/// later on the posting thread: a phone thread stuck in a long call to a vanishing phone holds nobody up.
class PhoneQueue {
public:
    struct Job {
        std::function<void()> run;          ///< on a phone thread
        std::function<void()> cancel;       ///< instead of run, when the phone goes first; may be empty
        std::function<void()> dropped = {}; ///< a download's: instead of run, when dropped before it starts
    };

    void post(Job job);
    /// Puts `job` back before the others: a thread that cannot serve it leaves it to the next one.
    void postFront(Job job);
    /// Answers through `dropped`, here, the jobs that have one; the others keep their order.
    void dropQueued();
    /// No more jobs: the queued ones are cancelled here. Idempotent.
    void close();
    /// Makes the threads serving this queue look again at what they wait for.
    void wakeAll();

private:
    friend class PhoneThread;
    void enqueue(Job job, bool front);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

/// A named thread that talks to one phone: it runs the jobs of its queue one after the other, and between
/// them a backend's retry and idle work. Requests may come from any thread.
///
/// How it ends, for every backend alike: stop() closes the queue (see PhoneQueue) and raises stopping(),
/// which the job in progress reads to end early; the thread then runs its `finished` hook and ends on its
/// own. Nobody has to wait for it: wait() does, where the owner's state must outlive the thread, and the
/// application's end waits a little for the threads still closing their phones. Destroying a PhoneThread
/// stops it and waits, except on the thread itself.
class PhoneThread {
public:
    using Job = PhoneQueue::Job;
    struct Hooks {
        /// While no job waits and no retry is due: a short piece of the backend's own work (a step of a
        /// catalogue walk, a wait for the phone's events). False when there is none: the thread sleeps
        /// until a job, a retry or wake().
        std::function<bool()> idle;
        /// Whether this thread takes jobs now; where several serve one queue, one may stand aside.
        /// Called with the queue locked: it reads atomics only.
        std::function<bool()> takesJobs;
        /// On the thread, after its last job: where the phone's connection is closed.
        std::function<void()> finished;
    };

    /// `name` is what `ps -T` shows, at most 15 bytes. Without `queue` the thread has one of its own.
    explicit PhoneThread(QString name, Hooks hooks = {}, std::shared_ptr<PhoneQueue> queue = nullptr);
    ~PhoneThread();
    PhoneThread(const PhoneThread&) = delete;
    PhoneThread& operator=(const PhoneThread&) = delete;

    /// Starts the thread unless it has started or stopped. `keepAlive` is held by the thread until it
    /// ends, so that its owner may be let go from any thread.
    void start(std::shared_ptr<void> keepAlive = nullptr);
    /// Queues `job`, starting the thread on first use.
    void post(Job job, std::shared_ptr<void> keepAlive = nullptr);
    PhoneQueue& queue() { return *queue_; }

    /// Runs `run` on the thread after `delay`, replacing a retry already waiting. Dropped when it stops.
    void retryAfter(std::chrono::milliseconds delay, std::function<void()> run);
    /// Brings a waiting retry forward to now.
    void retryNow();
    void wake();

    /// See the class. Idempotent; any thread.
    void stop();
    /// Waits for the thread's end, unless called on it.
    void wait();
    const std::atomic<bool>& stopping() const;
    bool onThread() const;

    /// On the thread: waits `duration` whatever is queued; false when the thread is stopping.
    bool pause(std::chrono::milliseconds duration);
    /// On the thread: waits until a job is queued, the thread stops or `duration` passes.
    void waitForJobs(std::chrono::milliseconds duration);

    /// Gives the calling thread `name` in the system's thread list (at most 15 bytes are kept): for threads
    /// that are not phone threads but must be told apart in `ps -T` all the same.
    static void nameCurrentThread(const QString& name);
    /// Runs `start` with the calling thread named `name`, then gives it back its own name: a thread that a
    /// library starts inside `start` keeps `name`, as Linux hands a thread's name on to the threads it
    /// starts.
    static void startNamed(const QString& name, const std::function<void()>& start);

private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::shared_ptr<PhoneQueue> queue_;
};
