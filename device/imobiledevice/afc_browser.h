#pragma once

#include "device/camera_service.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

class AfcCameraDevice;
class QTimer;

/// iPhones as usbmuxd reports them (USB only). Each phone gets its device object when usbmuxd attaches
/// it and is announced once its name is read. Reports reach the delegate on the main thread, queued,
/// between start() and stop().
class AfcDeviceBrowser final : public DeviceBrowser {
public:
    /// Whether usbmuxd is installed, so that it will start when an iPhone is plugged in.
    using UsbmuxdInstalled = std::function<bool()>;

    explicit AfcDeviceBrowser(UsbmuxdInstalled usbmuxdInstalled = usbmuxdInstalledOnThisSystem);
    ~AfcDeviceBrowser() override;

    /// Debian's usbmuxd package: its udev rule starts it at a phone's plug-in, its unit runs it.
    static bool usbmuxdInstalledOnThisSystem();

    void setDelegate(DeviceBrowserDelegate* delegate) override { delegate_ = delegate; }
    void setBrowsedDeviceTypeMask(unsigned mask) override { mask_ = mask; }
    void start() override;
    void stop() override;

    /// Whether usbmuxd may still announce a phone plugged in now: it answers, or it is installed and so
    /// starts when the phone is plugged in (it is not running before).
    bool usbmuxdMayAnnounce() const;
    /// The phone of that UDID, announced or not; null when usbmuxd does not see it.
    std::shared_ptr<AfcCameraDevice> deviceWithUdid(const QString& udid) const;

    /// Hands usbmuxd's reports to the main thread. Public for the callback only.
    struct Subscription;

private:
    void subscribe();
    void attached(const QString& udid);
    void detached(const QString& udid);
    void paired(const QString& udid);

    DeviceBrowserDelegate* delegate_ = nullptr;
    unsigned mask_ = DeviceTypeMask::Camera | DeviceTypeMask::Local;
    bool started_ = false;
    UsbmuxdInstalled usbmuxdInstalled_;
    struct Known {
        std::shared_ptr<AfcCameraDevice> device;
        bool announced = false;
    };
    std::map<QString, Known> devices_;
    std::unique_ptr<Subscription> subscription_;
    std::unique_ptr<QTimer> socketWait_; ///< polls for a usbmuxd named by USBMUXD_SOCKET_ADDRESS
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
