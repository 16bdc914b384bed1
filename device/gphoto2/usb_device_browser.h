#pragma once

#include "device/camera_service.h"
#include "device/gphoto2/desktop_tools.h"
#include "device/gphoto2/device_monitor.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

class Gphoto2CameraDevice;

/// Whether a USB device is a phone or camera this backend opens: tagged by libgphoto2's udev rules, or an
/// Apple handheld (iPhone, iPad, iPod: Apple also makes keyboards and mice).
bool isCameraDevice(const UsbDeviceDescription& device);

/// The name shown for a camera before the phone can tell its own: libgphoto2's generic model names
/// ("Apple iPhone 5 (PTP mode)" for every iPhone) are reduced to what is certain.
QString displayNameForModel(const QString& model);

/// Phones as a DeviceMonitor announces them. Each camera gets its device object when it appears; an Apple
/// phone is reported once its owner's name is known (or the lookup gave up). Reports reach the delegate on
/// the main thread, queued, and only between start() and stop().
class UsbDeviceBrowser final : public DeviceBrowser, private DeviceMonitorSink {
public:
    /// `nameLookup` may be empty: phones are then named after their model.
    UsbDeviceBrowser(std::unique_ptr<DeviceMonitor> monitor, PhoneNameLookup nameLookup);
    ~UsbDeviceBrowser() override;

    void setDelegate(DeviceBrowserDelegate* delegate) override { delegate_ = delegate; }
    void setBrowsedDeviceTypeMask(unsigned mask) override { mask_ = mask; }
    void start() override;
    void stop() override;

private:
    struct Known {
        std::shared_ptr<Gphoto2CameraDevice> device;
        bool announced = false;
    };

    void usbDeviceAdded(const UsbDeviceDescription& description) override;
    void usbDeviceRemoved(const QString& port) override;
    void announce(const QString& port);
    /// Runs `work` on the main thread after the current call returns, unless the browser is gone by then.
    void later(std::function<void()> work);

    std::unique_ptr<DeviceMonitor> monitor_;
    PhoneNameLookup nameLookup_;
    DeviceBrowserDelegate* delegate_ = nullptr;
    unsigned mask_ = DeviceTypeMask::Camera | DeviceTypeMask::Local;
    bool started_ = false;
    std::map<QString, Known> devices_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

/// One camera named by its libgphoto2 model and port, reported at start and never removed: for
/// diagnosis, cameras udev does not tag, and the tests.
class FixedCameraBrowser final : public DeviceBrowser {
public:
    FixedCameraBrowser(QString model, QString port);
    ~FixedCameraBrowser() override;

    void setDelegate(DeviceBrowserDelegate* delegate) override { delegate_ = delegate; }
    void setBrowsedDeviceTypeMask(unsigned mask) override { mask_ = mask; }
    void start() override;
    void stop() override { started_ = false; }

private:
    QString model_;
    QString port_;
    DeviceBrowserDelegate* delegate_ = nullptr;
    unsigned mask_ = DeviceTypeMask::Camera | DeviceTypeMask::Local;
    bool started_ = false;
    std::shared_ptr<Gphoto2CameraDevice> device_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
