#pragma once

#include "device/camera_service.h"

#include <QString>

#include <map>
#include <memory>

class AfcCameraDevice;

/// iPhones as usbmuxd reports them (USB only). Each phone gets its device object when usbmuxd attaches
/// it and is announced once its name is read. Reports reach the delegate on the main thread, queued,
/// between start() and stop().
class AfcDeviceBrowser final : public DeviceBrowser {
public:
    AfcDeviceBrowser();
    ~AfcDeviceBrowser() override;

    void setDelegate(DeviceBrowserDelegate* delegate) override { delegate_ = delegate; }
    void setBrowsedDeviceTypeMask(unsigned mask) override { mask_ = mask; }
    void start() override;
    void stop() override;

    /// Whether usbmuxd answered when the browser started.
    bool usbmuxdAvailable() const { return usbmuxdAvailable_; }
    /// The phone of that UDID, announced or not; null when usbmuxd does not see it.
    std::shared_ptr<AfcCameraDevice> deviceWithUdid(const QString& udid) const;

    /// Hands usbmuxd's reports to the main thread. Public for the callback only.
    struct Subscription;

private:
    void attached(const QString& udid);
    void detached(const QString& udid);
    void paired(const QString& udid);

    DeviceBrowserDelegate* delegate_ = nullptr;
    unsigned mask_ = DeviceTypeMask::Camera | DeviceTypeMask::Local;
    bool started_ = false;
    bool usbmuxdAvailable_ = false;
    struct Known {
        std::shared_ptr<AfcCameraDevice> device;
        bool announced = false;
    };
    std::map<QString, Known> devices_;
    std::unique_ptr<Subscription> subscription_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
