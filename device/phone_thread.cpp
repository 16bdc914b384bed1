#include "device/phone_thread.h"

#include <QCoreApplication>

#include <pthread.h>
#include <thread>

// ---------------------------------------------------------------------------------------------------
// The queue

void PhoneQueue::enqueue(Job job, bool front) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            if (front)
                jobs_.push_front(std::move(job));
            else
                jobs_.push_back(std::move(job));
            wake_.notify_all();
            return;
        }
    }
    if (job.cancel)
        job.cancel();
}

void PhoneQueue::post(Job job) {
    enqueue(std::move(job), false);
}

void PhoneQueue::postFront(Job job) {
    enqueue(std::move(job), true);
}

void PhoneQueue::dropQueued() {
    std::deque<Job> taken;
    {
        std::lock_guard lock(mutex_);
        std::deque<Job> kept;
        for (Job& job : jobs_)
            (job.dropped ? taken : kept).push_back(std::move(job));
        jobs_.swap(kept);
    }
    for (Job& job : taken)
        job.dropped();
}

void PhoneQueue::close() {
    std::deque<Job> unanswered;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        unanswered.swap(jobs_);
        wake_.notify_all();
    }
    for (Job& job : unanswered) {
        if (job.cancel)
            job.cancel();
    }
}

void PhoneQueue::wakeAll() {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
}

// ---------------------------------------------------------------------------------------------------
// The threads still running, for the application's end

namespace {

// Phone threads are not joined by whoever stops them, but the process must not end under one still
// closing its phone (static objects would be destroyed beneath it): the application's end waits a little
// for them, after its window is gone.
constexpr auto exitWait = std::chrono::milliseconds(3000);

struct RunningThreads {
    std::mutex mutex;
    std::condition_variable finished;
    int count = 0;
};

RunningThreads& runningThreads() {
    static RunningThreads* threads = new RunningThreads; // never freed: threads may outlive statics
    return *threads;
}

void waitForRunningThreads() {
    RunningThreads& threads = runningThreads();
    std::unique_lock lock(threads.mutex);
    threads.finished.wait_for(lock, exitWait, [&] { return threads.count == 0; });
}

} // namespace

void PhoneThread::nameCurrentThread(const QString& name) {
    // The kernel keeps 15 bytes and refuses longer names outright.
    QByteArray bytes = name.toUtf8().left(15);
    pthread_setname_np(pthread_self(), bytes.constData());
}

void PhoneThread::startNamed(const QString& name, const std::function<void()>& start) {
    char own[16] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    nameCurrentThread(name);
    start();
    pthread_setname_np(pthread_self(), own);
}

// ---------------------------------------------------------------------------------------------------
// The thread

struct PhoneThread::Core {
    Core(QString threadName, Hooks threadHooks, std::shared_ptr<PhoneQueue> jobs)
        : name(std::move(threadName)), hooks(std::move(threadHooks)), queue(std::move(jobs)) {}

    const QString name;
    Hooks hooks; // cleared on the thread once it ends
    const std::shared_ptr<PhoneQueue> queue;
    std::atomic<bool> stopping{false};

    // Guarded by queue->mutex_.
    bool started = false;
    bool ended = false;
    std::function<void()> retry;
    std::chrono::steady_clock::time_point retryAt;

    void run();
    bool jobReady() const { return !queue->jobs_.empty() && (!hooks.takesJobs || hooks.takesJobs()); }
};

namespace {
thread_local const void* currentCore = nullptr;
}

void PhoneThread::Core::run() {
    nameCurrentThread(name);
    currentCore = this;
    std::unique_lock lock(queue->mutex_);
    for (;;) {
        if (stopping || queue->closed_)
            break;
        if (jobReady()) {
            Job job = std::move(queue->jobs_.front());
            queue->jobs_.pop_front();
            lock.unlock();
            job.run();
            // What the job captured (completions, files) is released here, on this thread.
            job = Job();
            lock.lock();
            continue;
        }
        if (retry && std::chrono::steady_clock::now() >= retryAt) {
            std::function<void()> due = std::exchange(retry, nullptr);
            lock.unlock();
            due();
            due = nullptr;
            lock.lock();
            continue;
        }
        if (hooks.idle) {
            lock.unlock();
            const bool more = hooks.idle();
            lock.lock();
            if (more)
                continue;
            // Something may have come while the hook ran: look before sleeping.
            if (stopping || queue->closed_ || jobReady() ||
                (retry && std::chrono::steady_clock::now() >= retryAt))
                continue;
        }
        if (retry)
            queue->wake_.wait_until(lock, retryAt);
        else
            queue->wake_.wait(lock);
    }
    retry = nullptr;
    lock.unlock();
    if (hooks.finished)
        hooks.finished();
    hooks = Hooks();
}

PhoneThread::PhoneThread(QString name, Hooks hooks, std::shared_ptr<PhoneQueue> queue)
    : queue_(queue ? std::move(queue) : std::make_shared<PhoneQueue>()) {
    core_ = std::make_shared<Core>(std::move(name), std::move(hooks), queue_);
}

PhoneThread::~PhoneThread() {
    stop();
    wait();
}

void PhoneThread::start(std::shared_ptr<void> keepAlive) {
    {
        std::lock_guard lock(queue_->mutex_);
        if (core_->started || core_->stopping)
            return;
        core_->started = true;
    }
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { qAddPostRoutine(&waitForRunningThreads); });
    {
        const std::lock_guard running(runningThreads().mutex);
        ++runningThreads().count;
    }
    // Never joined: whoever stops the thread need not wait for the call to the phone in progress, which
    // may last seconds on a locked or vanishing phone. wait() is there for those who must.
    std::thread([core = core_, keepAlive = std::move(keepAlive)]() mutable {
        core->run();
        // The owner may go now, and with it the PhoneThread: on this thread, which it then does not wait for.
        keepAlive.reset();
        {
            std::lock_guard lock(core->queue->mutex_);
            core->ended = true;
            core->queue->wake_.notify_all();
        }
        RunningThreads& threads = runningThreads();
        const std::lock_guard running(threads.mutex);
        --threads.count;
        threads.finished.notify_all();
    }).detach();
}

void PhoneThread::post(Job job, std::shared_ptr<void> keepAlive) {
    start(std::move(keepAlive));
    queue_->post(std::move(job));
}

void PhoneThread::retryAfter(std::chrono::milliseconds delay, std::function<void()> run) {
    std::lock_guard lock(queue_->mutex_);
    core_->retry = std::move(run);
    core_->retryAt = std::chrono::steady_clock::now() + delay;
    queue_->wake_.notify_all();
}

void PhoneThread::retryNow() {
    std::lock_guard lock(queue_->mutex_);
    core_->retryAt = std::chrono::steady_clock::now();
    queue_->wake_.notify_all();
}

void PhoneThread::wake() {
    queue_->wakeAll();
}

void PhoneThread::stop() {
    {
        std::lock_guard lock(queue_->mutex_);
        core_->stopping = true;
    }
    queue_->close();
}

void PhoneThread::wait() {
    if (onThread())
        return;
    std::unique_lock lock(queue_->mutex_);
    queue_->wake_.wait(lock, [this] { return !core_->started || core_->ended; });
}

const std::atomic<bool>& PhoneThread::stopping() const {
    return core_->stopping;
}

bool PhoneThread::onThread() const {
    return currentCore == core_.get();
}

bool PhoneThread::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(queue_->mutex_);
    return !queue_->wake_.wait_for(lock, duration, [this] { return core_->stopping.load(); });
}

void PhoneThread::waitForJobs(std::chrono::milliseconds duration) {
    std::unique_lock lock(queue_->mutex_);
    queue_->wake_.wait_for(lock, duration,
                           [this] { return core_->stopping || queue_->closed_ || core_->jobReady(); });
}
