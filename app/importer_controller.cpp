/*
 * Sets up the controller and takes it down, and holds the helpers that bring work to the main
 * thread and keep a run's busy state.
 */
#include "app/importer_controller.h"
#include "device/main_thread.h"

#include <QThreadPool>

// The environment's toolkit must not be null, as it is dereferenced here. The record keeper gets
// functions, not values, so a destination changed later is seen at its next call.
ImporterController::ImporterController(ControllerEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), toolkit_(*environment_.toolkit),
      records_(*this, [this] { return metadataDirectory(); }, [this] { return now(); }, environment_.recordWriter) {
    monotonic_.start();
    // Named for the system's thread list (device/README.md lists every thread); Qt names a pool's threads
    // after the pool.
    QThreadPool::globalInstance()->setObjectName(QStringLiteral("shared-pool"));
    progressTimer_.setInterval(1000);
    connect(&progressTimer_, &QTimer::timeout, this, [this] { showTransferProgress(); });
}

// The phone and the browser hold this object as their delegate, so both are told to let go before
// it disappears.
ImporterController::~ImporterController() {
    if (camera) {
        camera->setDelegate(nullptr);
    }
    if (browser) {
        browser->setDelegate(nullptr);
    }
}

std::function<void(std::function<void()>)> ImporterController::mainThreadHop() {
    return [controller = QPointer(this)](std::function<void()> work) {
        postToMainThread(controller, [work = std::move(work)](ImporterController&) { work(); });
    };
}

bool ImporterController::runUnderway() const { return run_ || deletionUnderway(); }

void ImporterController::setBusyUnlessRunning(bool isBusy, const QString& status) {
    // A phone report of "not busy" during a run changes the text but leaves the window busy.
    setBusy(isBusy || runUnderway(), status);
}
