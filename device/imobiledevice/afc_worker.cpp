/*
 * Runs a phone's jobs on one session thread and several file threads. Jobs given to post run on
 * thread_; those given to postFile enter fileJobs_, a queue the file threads share, and run on the
 * connection of whichever thread takes them. beginSession and endSession raise sessionGeneration_,
 * and a file thread whose own copy differs drops its connection. mutex_ guards the UDID and the
 * count of failed opens, which decides whether a job goes back to the queue or runs with null.
 */
#include "device/imobiledevice/afc_worker.h"

#include <algorithm>

struct AfcWorker::FileConnection {
    std::unique_ptr<AfcLink> link;
    quint64 generation = 0;
    /// Its connection would not open in this session: it leaves the jobs to the others.
    bool idle = false;
    std::unique_ptr<PhoneThread> thread;
};

AfcWorker::AfcWorker()
    : thread_(QStringLiteral("afc-session"), PhoneThread::Hooks{{}, {}, [this] { link.reset(); }}) {
    for (int index = 1; index <= fileConnections; ++index) {
        auto connection = std::make_unique<FileConnection>();
        // The hooks keep this reference. It survives the move into the vector, because only the
        // pointer moves, not the object.
        FileConnection& own = *connection;
        connection->thread = std::make_unique<PhoneThread>(
            QStringLiteral("afc-file-%1").arg(index),
            PhoneThread::Hooks{[this, &own] {
                                   followSession(own);
                                   return false;
                               },
                               [this, &own] { return !own.idle || own.generation != sessionGeneration_; },
                               [&own] { own.link.reset(); }},
            fileJobs_);
        fileConnections_.push_back(std::move(connection));
    }
}

std::shared_ptr<AfcWorker> AfcWorker::create() {
    std::shared_ptr<AfcWorker> worker(new AfcWorker);
    // The threads start only here, since each start takes a shared reference to the worker, which
    // does not exist yet inside the constructor.
    worker->thread_.start(worker);
    for (const auto& connection : worker->fileConnections_)
        connection->thread->start(worker);
    return worker;
}

AfcWorker::~AfcWorker() = default;

bool AfcWorker::onOwnThread() const {
    return thread_.onThread() ||
           std::any_of(fileConnections_.begin(), fileConnections_.end(),
                       [](const auto& connection) { return connection->thread->onThread(); });
}

void AfcWorker::post(Job job) {
    thread_.post({[this, run = std::move(job.run)] { run(*this); }, std::move(job.cancel)});
}

PhoneQueue::Job AfcWorker::queued(FileJob job) {
    // cancel and dropped are copied before `job` is moved: the closure keeps the whole job, so
    // that runFile can queue it again with its callbacks.
    PhoneQueue::Job queued{{}, job.cancel, job.dropped};
    queued.run = [this, job = std::move(job)] {
        for (const auto& connection : fileConnections_) {
            if (connection->thread->onThread())
                return runFile(*connection, job);
        }
    };
    return queued;
}

void AfcWorker::postFile(FileJob job) {
    fileJobs_->post(queued(std::move(job)));
}

void AfcWorker::retryAfter(std::chrono::milliseconds delay, std::function<void()> run) {
    thread_.retryAfter(delay, std::move(run));
}

void AfcWorker::retryNow() {
    thread_.retryNow();
}

void AfcWorker::dropQueued() {
    fileJobs_->dropQueued();
}

void AfcWorker::beginSession(const QString& udid, std::unique_ptr<AfcLink> opened) {
    link = std::move(opened);
    {
        std::lock_guard lock(mutex_);
        sessionUdid_ = udid;
        idleFileThreads_ = 0;
        ++sessionGeneration_;
    }
    // An idle thread sits out until the generation changes, so it must be woken to look again.
    fileJobs_->wakeAll();
}

void AfcWorker::endSession() {
    link.reset();
    {
        std::lock_guard lock(mutex_);
        sessionUdid_.reset();
        ++sessionGeneration_;
    }
    fileJobs_->wakeAll();
}

void AfcWorker::followSession(FileConnection& connection) {
    if (connection.generation == sessionGeneration_)
        return;
    connection.generation = sessionGeneration_;
    connection.idle = false;
    connection.link.reset();
}

void AfcWorker::runFile(FileConnection& connection, const FileJob& job) {
    followSession(connection);
    std::unique_lock lock(mutex_);
    const std::optional<QString> udid = sessionUdid_;
    // The lock is not held while the connection opens, so that beginSession, endSession and the
    // other file threads need not wait for it.
    lock.unlock();
    if (!connection.link && udid)
        connection.link = AfcLink::open(*udid).link;
    lock.lock();
    // With seven file connections, the first six failures bring the count to 1 through 6 and hand
    // the job on. The seventh makes it 7, which is not below 7, so the job runs with null instead
    // of circling in the queue. A failure is not counted once the session has changed.
    if (!connection.link && udid && connection.generation == sessionGeneration_ &&
        ++idleFileThreads_ < fileConnections) {
        // Another connection may yet open: the job waits for it rather than failing here.
        connection.idle = true;
        lock.unlock();
        fileJobs_->postFront(queued(job));
        return;
    }
    lock.unlock();
    job.run(connection.link.get());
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
    // Shared ownership, because a helper may start after forEach has returned; it then draws an
    // index past the end and does not touch `work`.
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
    thread_.stop();
    for (const auto& connection : fileConnections_)
        connection->thread->stop();
    // A thread waiting for its own end would never get there.
    if (onOwnThread())
        return;
    thread_.wait();
    for (const auto& connection : fileConnections_)
        connection->thread->wait();
}
