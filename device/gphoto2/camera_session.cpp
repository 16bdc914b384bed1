/*
 * Opens and closes the phone's session and keeps the phase in step with whether the phone is
 * unlocked. open() ends in Refused when the phone denies the session, in Restricted when it opens
 * but shows no real storage, and in Open otherwise; only Open starts the walk through the folders.
 * From there checkRestriction moves between Open and Restricted, and retryRefusedSession leads out
 * of Refused. Listeners hear of the results through worker.post_.
 */
#include "device/gphoto2/camera_worker_state.h"

#include "device/gphoto2/camera_errors.h"
#include "files/file_names.h"

#include <algorithm>

namespace {

// usbmuxd's udev rule resets a phone's USB configuration right after it is plugged in.
constexpr std::chrono::milliseconds usbRetryDelay{1500};
// With the delay above this allows four opens and 4.5 seconds of waiting; openWithRetries may add
// a fifth open after an unmount.
constexpr int usbRetries = 3;

} // namespace

// Returns the last attempt's failure, or nothing on success. gvfs is written only when the claim
// still fails after the retries; otherwise it keeps the caller's value.
std::optional<GpFailure> CameraWorker::State::openWithRetries(GvfsOutcome& gvfs) {
    std::optional<GpFailure> failure = connection.open(worker.address_.model, worker.address_.port);
    // usbmuxd resets the phone's USB configuration at plug-in: the first claims fail for a moment
    // whether gvfs is there or not.
    const bool usb = worker.address_.port.startsWith(QLatin1String("usb:"));
    // Waiting does not unlock a phone, so a denial ends the loop at once. A port such as
    // "disk:/folder" gets a single attempt.
    for (int retry = 0; failure && !failure->isAccessDenied() && usb && retry < usbRetries; ++retry) {
        if (!worker.thread_.pause(usbRetryDelay)) {
            return failure;
        }
        failure = connection.open(worker.address_.model, worker.address_.port);
    }
    if (failure && failure->isClaimFailure()) {
        // Comes after the retries because a claim can also fail from the reset at plug-in, which
        // passes without touching the desktop's mount.
        gvfs = unmountGphoto2Mount(worker.address_.port, worker.address_.usbSerial);
        if (gvfs == GvfsOutcome::Unmounted) {
            failure = connection.open(worker.address_.model, worker.address_.port);
        }
    }
    return failure;
}

// Acts only from Closed. A failure other than a denial leaves the phase Closed, so open() can be
// called again.
void CameraWorker::State::open() {
    if (phase != Phase::Closed) {
        return;
    }
    GvfsOutcome gvfs = GvfsOutcome::NoMount;
    const std::optional<GpFailure> failure = openWithRetries(gvfs);
    if (failure && failure->isAccessDenied()) {
        // The phone refuses even the session until it is unlocked: report it open and restricted, and
        // keep asking.
        phase = Phase::Refused;
        sinceStorageCheck.start();
        worker.post_([](CameraWorkerListener& listener) {
            listener.workerOpened(std::nullopt, true, std::nullopt);
        });
        return;
    }
    if (failure) {
        const Error error = failure->isClaimFailure()
                                ? CameraErrors::claimFailed(*failure, gvfs != GvfsOutcome::NoMount,
                                                            gvfs == GvfsOutcome::Unmounted)
                                : CameraErrors::openFailed(*failure);
        worker.post_([error](CameraWorkerListener& listener) {
            listener.workerOpened(error, false, std::nullopt);
        });
        return;
    }
    const std::optional<QString> serial = serialNumber();
    // An unknown answer counts as unrestricted here, so the walk starts; a later checkRestriction
    // can still correct the phase.
    const bool restricted = storagesRestricted().value_or(false);
    phase = restricted ? Phase::Restricted : Phase::Open;
    sinceStorageCheck.start();
    worker.post_([restricted, serial](CameraWorkerListener& listener) {
        listener.workerOpened(std::nullopt, restricted, serial);
    });
    if (!restricted) {
        startWalk();
    }
}

void CameraWorker::State::close() {
    if (phase == Phase::Closed) {
        return;
    }
    // Pending visits go first, as they need the session that ends below. The phase becomes Closed
    // even if closing fails; the listener just receives the error.
    visits.clear();
    announceCompleteAfterWalk = false;
    phase = Phase::Closed;
    saveHeaderCache();
    const std::optional<GpFailure> failure = connection.close();
    const MaybeError error = failure ? MaybeError(CameraErrors::closeFailed(*failure)) : std::nullopt;
    worker.post_([error](CameraWorkerListener& listener) { listener.workerClosed(error); });
}

std::optional<QString> CameraWorker::State::serialNumber() {
    // ptp2's summary is the PTP DeviceInfo, "  Serial Number: F2LXK0ABCDEF" in the desktop's language.
    static const char* const english = "  Serial Number: %s\n";
    QStringList labels{QString::fromLatin1(english)};
    labels.append(CameraErrors::libraryText(english));
    for (QString& label : labels) {
        // Cuts the format down to its label, "Serial Number:". The summary's lines are trimmed as
        // well, so indentation plays no part in the match.
        label = label.left(label.indexOf(QLatin1String("%s"))).trimmed();
    }
    const QStringList lines = connection.summary().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        for (const QString& label : labels) {
            // An empty label would match every line and return the first non-empty one as the
            // serial number.
            if (!label.isEmpty() && trimmed.startsWith(label)) {
                const QString value = trimmed.mid(label.size()).trimmed();
                if (!value.isEmpty()) {
                    return value;
                }
            }
        }
    }
    return std::nullopt;
}

// True or false when the phone gave an answer, nothing when it could not be told. A denial counts
// as an answer: the phone is locked.
std::optional<bool> CameraWorker::State::storagesRestricted() {
    sinceStorageCheck.restart();
    // Listing "/" would answer from the storage ids the driver cached at opening; the phone is asked.
    GpResult<QStringList> current = connection.storages();
    if (const GpFailure* failure = failureOf(current); failure && failure->isNotSupported()) {
        connection.forgetListings();
        current = connection.listFolders(QStringLiteral("/"));
    }
    if (const GpFailure* failure = failureOf(current)) {
        return failure->isAccessDenied() ? std::optional<bool>(true) : std::nullopt;
    }
    // Storages come as paths and the fallback listing as bare names; lastPathComponent brings both
    // to one form. One real storage among placeholders is enough for false.
    const QStringList& names = std::get<QStringList>(current);
    // A phone without any storage shows nothing to import yet: locked, or not trusting this computer.
    return std::all_of(names.begin(), names.end(),
                       [](const QString& name) { return isPlaceholderStorage(lastPathComponent(name)); });
}

// The check on Open keeps listeners from being told twice.
void CameraWorker::State::becomeRestricted() {
    if (phase != Phase::Open) {
        return;
    }
    phase = Phase::Restricted;
    visits.clear();
    // The catalogue stays: the files come back when the phone is unlocked.
    reportChanges(true);
    worker.post_([](CameraWorkerListener& listener) { listener.workerRestrictionChanged(true); });
}

// Does not check the earlier phase, so callers must: each call starts another walk.
void CameraWorker::State::becomeUnrestricted() {
    phase = Phase::Open;
    worker.post_([](CameraWorkerListener& listener) { listener.workerRestrictionChanged(false); });
    startWalk();
}

// An unknown answer changes nothing, so one failed query does not drop the pending visits. Closed
// and Refused match neither branch.
void CameraWorker::State::checkRestriction() {
    const std::optional<bool> restricted = storagesRestricted();
    if (!restricted) {
        return;
    }
    if (*restricted && phase == Phase::Open) {
        becomeRestricted();
    } else if (!*restricted && phase == Phase::Restricted) {
        becomeUnrestricted();
    }
}

void CameraWorker::State::retryRefusedSession() {
    sinceStorageCheck.restart();
    // Any failure, not only a denial, keeps the phase Refused for another attempt.
    if (connection.open(worker.address_.model, worker.address_.port)) {
        return;
    }
    // open() reported no serial number when the phone refused the session, so it is delivered
    // separately now.
    if (const std::optional<QString> serial = serialNumber()) {
        worker.post_([serial = *serial](CameraWorkerListener& listener) {
            listener.workerSerialNumberRead(serial);
        });
    }
    const bool restricted = storagesRestricted().value_or(false);
    // If the phone is still restricted nothing is posted, because listeners were told so when the
    // phase became Refused.
    phase = Phase::Restricted;
    if (!restricted) {
        becomeUnrestricted();
    }
}

std::optional<Error> CameraWorker::State::unavailable() const {
    if (phase == Phase::Open) {
        return std::nullopt;
    }
    if (phase == Phase::Closed) {
        return CameraErrors::notOpen();
    }
    return CameraErrors::locked();
}
