#pragma once

// An application delegate that writes down what the toolkit tells it, in order.

#include "ui/toolkit.h"

#include <QStringList>

#include <functional>

class RecordingApplicationDelegate final : public ApplicationDelegate {
public:
    QStringList calls;
    bool terminateAfterLastWindowClosed = true;
    /// Runs inside applicationDidFinishLaunching(), after it is written down.
    std::function<void()> onLaunch;

    void applicationDidFinishLaunching() override {
        calls << QStringLiteral("launched");
        if (onLaunch)
            onLaunch();
    }
    bool applicationShouldTerminateAfterLastWindowClosed() override { return terminateAfterLastWindowClosed; }
    void applicationWillTerminate() override { calls << QStringLiteral("terminating"); }
    bool windowShouldClose() override { return windowMayClose; }
    bool windowMayClose = true;
};
