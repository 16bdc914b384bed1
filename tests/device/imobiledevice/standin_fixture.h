#pragma once

#include "tests/device/gphoto2/gphoto2_test_support.h"
#include "tests/support/standin_phone/standin_phone.h"

#include "device/imobiledevice/afc_browser.h"
#include "device/imobiledevice/afc_camera_device.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

/// The socket every test's stand-in phone listens on; USBMUXD_SOCKET_ADDRESS names it for the whole run.
QString standInSocketPath();

/// A stand-in phone serving its own folder, and the backend's browser watching it. The phone starts
/// plugged, trusted and unlocked; a test changes that before calling announce().
class StandInFixture : public ::testing::Test {
protected:
    QTemporaryDir phoneFolder;
    QTemporaryDir destination;
    std::unique_ptr<StandInPhone> phone;
    std::unique_ptr<AfcDeviceBrowser> browser;
    RecordingBrowserDelegate browserDelegate;
    RecordingCameraDelegate delegate;
    std::shared_ptr<AfcCameraDevice> device;

    void SetUp() override;
    void TearDown() override;

    QString phonePath(const QString& relative) const { return phoneFolder.filePath(relative); }
    /// Starts the browser and waits until it reports the phone; the device then has this fixture's delegate.
    void announce();
    /// announce(), opens the session and waits for the complete catalogue.
    void openAndWaitForCatalogue();
    QStringList mediaNames() const;
    std::shared_ptr<AfcCameraFile> mediaFile(const QString& name) const;
};
