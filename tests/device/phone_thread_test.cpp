// The phone thread every backend runs on: its promise that each request is answered exactly once, where
// the answers run, and the hooks the backends lean on. The backends' own tests drive it through real
// phones' stand-ins; these drive it alone, with jobs that block until told.

#include "device/phone_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

/// What happened to each job, and on which thread.
struct Answers {
    // Jobs write from the phone's thread while cancellations may write from the test's, so both
    // accessors take this lock.
    std::mutex mutex;
    std::vector<std::string> events;
    void note(std::string event) {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy made under the lock, which a test can compare while other threads keep adding
    // events.
    std::vector<std::string> all() {
        const std::lock_guard lock(mutex);
        return events;
    }
};

std::string threadName() {
    // Linux allows 15 characters and a terminating null in a thread name, so 16 bytes hold the
    // longest.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

/// A job that holds the thread until released, or until the thread is stopped.
struct Gate {
    // Set once the job is running, so a test knows that whatever it posts next has to queue.
    // Promises work once, so each Gate serves a single job.
    std::promise<void> entered;
    std::promise<void> release;
    PhoneThread::Job job(PhoneThread& thread, Answers& answers) {
        return {[this, &thread, &answers, released = release.get_future().share()] {
                    entered.set_value();
                    // Polls every 5 ms instead of blocking for good: stop() does not fulfil the
                    // release promise, so the loop has to notice stopping() by itself.
                    while (released.wait_for(5ms) != std::future_status::ready && !thread.stopping()) {
                    }
                    answers.note(thread.stopping() ? "gate stopped early" : "gate ran");
                },
                [&answers] { answers.note("gate cancelled"); }};
    }
};

// Each callback records the outcome and the thread it ran on. Only downloads get a dropped
// callback, the one difference between the jobs that dropQueued() takes out and those it leaves.
PhoneThread::Job noted(Answers& answers, const std::string& name, bool download = false) {
    PhoneThread::Job job{[&answers, name] { answers.note(name + " ran on " + threadName()); },
                         [&answers, name] { answers.note(name + " cancelled on " + threadName()); }};
    if (download)
        job.dropped = [&answers, name] { answers.note(name + " dropped on " + threadName()); };
    return job;
}

} // namespace

TEST(PhoneThreadTest, StoppingAnswersEveryRequestOnceWhereverItIsQueued) {
    PhoneThread::nameCurrentThread(QStringLiteral("test-main"));
    Answers answers;
    std::promise<std::string> finishedOn;
    PhoneThread thread(QStringLiteral("test-phone"),
                       PhoneThread::Hooks{{}, {}, [&finishedOn] { finishedOn.set_value(threadName()); }});
    Gate gate;
    thread.post(gate.job(thread, answers));
    // From here the thread is held by the gate, so "a" and "b" are certainly still queued when
    // stop() is called.
    gate.entered.get_future().wait();
    thread.post(noted(answers, "a"));
    thread.post(noted(answers, "b", true));

    thread.stop();
    // Posting after stop() must still answer, by cancelling on the calling thread. The second
    // stop() further down must add no further answers.
    thread.post(noted(answers, "late"));
    thread.wait();
    thread.stop();

    std::vector<std::string> all = answers.all();
    // The job in progress ends on its own thread, at its own moment.
    const auto gateAnswers = std::erase(all, std::string("gate stopped early"));
    // std::erase returns how many entries it removed, so this also shows that the gate answered
    // exactly once.
    EXPECT_EQ(gateAnswers, 1u);
    EXPECT_EQ(all, (std::vector<std::string>{"a cancelled on test-main", "b cancelled on test-main",
                                             "late cancelled on test-main"}));
    EXPECT_EQ(finishedOn.get_future().get(), "test-phone") << "the phone is closed on its own thread";
}

TEST(PhoneThreadTest, DroppingTakesOutTheQueuedDownloadsAndKeepsTheRestInOrder) {
    PhoneThread::nameCurrentThread(QStringLiteral("test-main"));
    Answers answers;
    PhoneThread thread(QStringLiteral("test-phone"));
    Gate gate;
    thread.post(gate.job(thread, answers));
    gate.entered.get_future().wait();
    thread.post(noted(answers, "download 1", true));
    thread.post(noted(answers, "thumbnail 1"));
    thread.post(noted(answers, "download 2", true));
    thread.post(noted(answers, "thumbnail 2"));

    // The dropped callbacks run on the calling thread before the gate opens, which is why they
    // head the expected list.
    thread.queue().dropQueued();
    gate.release.set_value();
    std::promise<void> drained;
    // Queued last, so once it runs all the jobs before it have been answered.
    thread.post({[&drained] { drained.set_value(); }, {}});
    drained.get_future().wait();

    EXPECT_EQ(answers.all(),
              (std::vector<std::string>{"download 1 dropped on test-main", "download 2 dropped on test-main",
                                        "gate ran", "thumbnail 1 ran on test-phone",
                                        "thumbnail 2 ran on test-phone"}));
}

TEST(PhoneThreadTest, ARetryRunsOnceAtItsTimeOrWhenBroughtForward) {
    Answers answers;
    std::atomic<int> idleCalls{0};
    PhoneThread thread(QStringLiteral("test-phone"),
                       PhoneThread::Hooks{[&idleCalls] {
                                              ++idleCalls;
                                              return false; // nothing to do: the thread sleeps
                                          },
                                          {},
                                          {}});
    thread.start();
    // A later retryAfter() replaces the pending one, so this note must never appear. Ten minutes
    // is far beyond the 10 s wait below: only retryNow() can make the second retry run in time.
    thread.retryAfter(10min, [&answers] { answers.note("replaced retry"); });
    std::promise<void> retried;
    thread.retryAfter(10min, [&answers, &retried] {
        answers.note("retry");
        retried.set_value();
    });
    thread.post(noted(answers, "job"));
    thread.retryNow();
    ASSERT_EQ(retried.get_future().wait_for(10s), std::future_status::ready);
    // Leaves time for a second run of the retry, or a spinning idle hook, to show up.
    std::this_thread::sleep_for(50ms);

    EXPECT_EQ(answers.all(), (std::vector<std::string>{"job ran on test-phone", "retry"}));
    EXPECT_LT(idleCalls.load(), 10) << "an idle hook with nothing to do does not spin";
}

TEST(PhoneThreadTest, AThreadStandingAsideLeavesASharedQueueToTheOthers) {
    Answers answers;
    const auto shared = std::make_shared<PhoneQueue>();
    std::atomic<bool> firstTakesJobs{false};
    PhoneThread first(QStringLiteral("test-first"),
                      PhoneThread::Hooks{{}, [&] { return firstTakesJobs.load(); }, {}}, shared);
    PhoneThread second(QStringLiteral("test-second"), {}, shared);
    first.start();
    second.start();
    Gate gate;
    shared->post(gate.job(second, answers));
    gate.entered.get_future().wait();
    shared->post(noted(answers, "waits for a thread"));

    // The second thread is held by the gate and the first declines jobs, so nothing may run during
    // this pause.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answers.all(), std::vector<std::string>{}) << "the first thread stands aside";
    std::promise<void> done;
    firstTakesJobs = true;
    shared->post({[&done] { done.set_value(); }, {}});
    // Changing the flag wakes nobody, so sleeping threads have to be woken to ask their hook
    // again.
    shared->wakeAll();
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);

    // Checked before the gate is released, otherwise "gate ran" could slip into the list.
    EXPECT_EQ(answers.all(), std::vector<std::string>{"waits for a thread ran on test-first"});
    gate.release.set_value();
}

TEST(PhoneThreadTest, AnOwnerLetGoOnItsOwnThreadEndsWithoutWaitingForItself) {
    struct Owner {
        PhoneThread thread{QStringLiteral("test-phone")};
    };
    auto owner = std::make_shared<Owner>();
    std::promise<void> ran;
    // The owner is handed over with the job, which lets the thread keep it alive after the test
    // drops its own reference.
    owner->thread.post({[&ran] { ran.set_value(); }, {}}, owner);
    ran.get_future().wait();
    std::weak_ptr<Owner> watched = owner;
    owner->thread.stop();
    owner.reset(); // the thread holds the last reference and lets it go as it ends

    // Waits up to 1000 times 5 ms, about 5 s, for the owner to be destroyed. A thread that tried
    // to join itself would never get there cleanly.
    for (int tries = 0; tries < 1000 && !watched.expired(); ++tries)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watched.expired());
}
