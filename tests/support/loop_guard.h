#pragma once

#include <QCoreApplication>
#include <QTimer>

/// Ends the event loop when what should end it never comes: a hang becomes a failed expectation
/// instead of a test that runs until the suite's time-out.
class LoopGuard {
public:
    explicit LoopGuard(int milliseconds = 20'000) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            stuck_ = true;
            QCoreApplication::quit();
        });
        timer_.start(milliseconds);
    }
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;

    bool stuck() const { return stuck_; }

private:
    QTimer timer_;
    bool stuck_ = false;
};
