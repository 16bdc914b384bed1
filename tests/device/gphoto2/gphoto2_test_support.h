#pragma once

#include "tests/support/image_files.h"
#include "tests/support/test_files.h"

#include "device/camera_service.h"

#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>

// Shared by the libgphoto2 backend's tests: delegates that record what they hear, blocking wrappers
// around the requests (completions arrive on other threads), and the files a phone would hold.

/// Generous: a slow, sanitized build on a shared machine must not turn into false failures.
inline constexpr int reportTimeoutMs = 15000;

class RecordingCameraDelegate final : public CameraDeviceDelegate {
public:
    /// One line per report, in order: "open", "open-error", "complete", "closed", "removed-device",
    /// "locked", "unlocked", "added", "removed", "renamed", "capability".
    QStringList reports;
    MaybeError openError;
    QList<CameraItemPtr> lastAdded;
    QList<CameraItemPtr> lastRemoved;
    /// Each catalogue progress report: files read, of the total (0 when unknown).
    QList<std::pair<qsizetype, qsizetype>> catalogueProgress;

    bool waitFor(const QString& report, int count = 1);

    void deviceDidOpenSession(CameraDevice&, const MaybeError& error) override;
    void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override;
    void deviceDidCloseSession(CameraDevice&, const MaybeError& error) override;
    void didRemoveDevice(CameraDevice&) override;
    void cameraDeviceDidEnableAccessRestriction(CameraDevice&) override;
    void cameraDeviceDidRemoveAccessRestriction(CameraDevice&) override;
    void cameraDeviceDidAddItems(CameraDevice&, const QList<CameraItemPtr>& items) override;
    void cameraDeviceDidRemoveItems(CameraDevice&, const QList<CameraItemPtr>& items) override;
    void cameraDeviceDidRenameItems(CameraDevice&, const QList<CameraItemPtr>&) override;
    void cameraDeviceDidChangeCapability(CameraDevice&) override;
    void cameraDeviceDidReportCatalogueProgress(CameraDevice&, qsizetype read, qsizetype total) override {
        catalogueProgress.append({read, total});
    }
    /// What a deletion said while it waited, in order.
    QStringList deletionPreparation;
    void cameraDeviceDidReportDeletionPreparation(CameraDevice&, const QString& status) override {
        deletionPreparation.append(status);
    }
};

class RecordingBrowserDelegate final : public DeviceBrowserDelegate {
public:
    QList<DevicePtr> added;
    QList<DevicePtr> removed;
    QStringList waiting; ///< the texts of the waits reported, an empty one when a wait ended

    void deviceBrowserDidAddDevice(DeviceBrowser&, const DevicePtr& device, bool) override {
        added.append(device);
    }
    void deviceBrowserDidRemoveDevice(DeviceBrowser&, const DevicePtr& device, bool) override {
        removed.append(device);
    }
    void deviceBrowserIsWaitingForDevice(DeviceBrowser&, const QString& status) override {
        waiting.append(status);
    }
};

/// A value handed over by a completion on another thread; waited for on the main thread while its
/// event loop keeps running (reports must go on arriving meanwhile).
template <typename T> class Handover {
public:
    void set(T value) {
        std::lock_guard lock(state_->mutex);
        state_->values.push_back(std::move(value));
    }
    int count() const {
        std::lock_guard lock(state_->mutex);
        return static_cast<int>(state_->values.size());
    }
    QList<T> all() const {
        std::lock_guard lock(state_->mutex);
        return QList<T>(state_->values.begin(), state_->values.end());
    }
    /// The first value, once it came; absent after the time-out.
    std::optional<T> wait(int timeoutMs = reportTimeoutMs) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<T> values;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = reportTimeoutMs);

template <typename T> std::optional<T> Handover<T>::wait(int timeoutMs) const {
    if (!waitUntil([this] { return count() > 0; }, timeoutMs)) {
        return std::nullopt;
    }
    std::lock_guard lock(state_->mutex);
    return state_->values.front();
}

struct DownloadOutcome {
    QString savedName;
    MaybeError error;
};
struct ThumbnailOutcome {
    std::optional<QByteArray> data;
    MaybeError error;
};
struct DeleteOutcome {
    QList<DeleteFailure> reportedFailures;
    DeleteResult result;
    MaybeError error;
};

DownloadOutcome downloadNow(const CameraFilePtr& file, const DownloadOptions& options,
                            int timeoutMs = reportTimeoutMs);
ThumbnailOutcome thumbnailNow(const CameraFilePtr& file, int maxPixelSize);
DeleteOutcome deleteNow(CameraDevice& device, const CameraFileList& files);

DownloadOptions downloadInto(const QString& directory, const QString& name, bool sidecars = true);

/// Every entry of a folder, hidden ones included (a leftover temporary file must show).
QStringList entriesOf(const QString& directory);

void setModificationTime(const QString& path, qint64 secondsSinceEpoch);
QImage imageFrom(const QByteArray& data);

/// One camera opened through gphoto2BrowserFactory with a model and a port, as the program's options
/// give it. Owns the phone's folder and a destination folder.
class OpenedCameraFixture : public ::testing::Test {
protected:
    QTemporaryDir phoneFolder;
    QTemporaryDir destination;
    std::unique_ptr<DeviceBrowser> browser;
    RecordingBrowserDelegate browserDelegate;
    RecordingCameraDelegate delegate;
    std::shared_ptr<CameraDevice> device;

    QString phonePath(const QString& relative) const { return phoneFolder.filePath(relative); }
    /// Reports the camera, takes it and opens its session; waits for the first report after opening.
    void openCamera(const QString& model, const QString& port = {});
    /// Reports the camera and takes it, without opening it. The port is the phone folder's
    /// "disk:" port unless `port` names another.
    void takeCamera(const QString& model, const QString& port = {});
    void openAndWaitForCatalogue(const QString& model, const QString& port = {});
    QStringList mediaNames() const;
    CameraFilePtr mediaFile(const QString& name) const;
    /// Drops the camera and forgets its reports; the test may open it again.
    void TearDown() override;
};

/// The operations the test iPhone answered (its ".iphone-log" in `folder`), "OPCODE PARAMS -> RESPONSE" in hex.
QStringList testIphoneLog(const QString& folder);
/// Where that log breaks a deletion safeguard: more than `maxDeletions` DeleteObject, the all-objects
/// handle, and, through our own PTP session (`ownSession`), a DeleteObject not right after the phone was
/// asked for that object's info. Empty when every safeguard held.
QStringList deletionSafeguardBreaches(const QStringList& log, bool ownSession, qsizetype maxDeletions = 1);

inline const QString directoryModel = QStringLiteral("Directory Browse");
inline const QString testPhoneModel = QStringLiteral("Quelmar Test Phone");
/// The test iPhone (test_iolib/) as libgphoto2 lists it, on its one USB port.
inline const QString testIphoneModel = QStringLiteral("Apple iPhone 5 (PTP mode)");
inline const QString testIphonePort = QStringLiteral("usb:002,042");
