#pragma once

#include "device/camera_service.h"

#include <QList>

#include <memory>

class AfcCameraDevice;
class AfcDeviceBrowser;

/// The browser the program uses by default: iPhones through usbmuxd and their file service, other
/// cameras (and iPhones when usbmuxd is missing) through the PTP browser. An iPhone that both see is
/// presented once, through its file service, unless that service keeps failing: then its PTP device takes
/// its place. An iPhone presented over PTP carries a note saying what that costs and how to mend it.
/// Reports reach the delegate on the main thread.
class JoinedPhoneBrowser final : public DeviceBrowser, private DeviceBrowserDelegate {
public:
    JoinedPhoneBrowser(std::unique_ptr<AfcDeviceBrowser> afc, std::unique_ptr<DeviceBrowser> ptp);
    ~JoinedPhoneBrowser() override;

    void setDelegate(DeviceBrowserDelegate* delegate) override { delegate_ = delegate; }
    void setBrowsedDeviceTypeMask(unsigned mask) override;
    void start() override;
    void stop() override;

private:
    void deviceBrowserDidAddDevice(DeviceBrowser& browser, const DevicePtr& device, bool moreComing) override;
    void deviceBrowserDidRemoveDevice(DeviceBrowser& browser, const DevicePtr& device,
                                      bool moreGoing) override;
    /// The file service's device of this PTP camera's phone; null when it presents none.
    std::shared_ptr<AfcCameraDevice> afcDeviceFor(const DevicePtr& ptpDevice) const;
    void release(const DevicePtr& ptpDevice);
    /// Presents `ptpDevice` instead of `afcDevice`, whose file service keeps failing with `error`.
    void fallBackToPtp(const std::shared_ptr<AfcCameraDevice>& afcDevice, const DevicePtr& ptpDevice,
                       const Error& error);
    void afcDeviceFailing(const DevicePtr& afcDevice, const Error& error);
    /// Tells the delegate whether a PTP iPhone is held back.
    void tellWaiting();

    std::unique_ptr<AfcDeviceBrowser> afc_;
    std::unique_ptr<DeviceBrowser> ptp_;
    DeviceBrowserDelegate* delegate_ = nullptr;
    QList<DevicePtr> afcDevices_;
    QList<DevicePtr> heldBack_; ///< PTP iPhones waiting for usbmuxd, which may still report the same phone
    QList<DevicePtr> hidden_;   ///< PTP iPhones presented through the file service
    QList<DevicePtr> shown_;    ///< PTP cameras passed on
    QList<DevicePtr> givenUp_;  ///< file-service phones withdrawn in favour of their PTP device
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

/// The program's default browser; `ptpFactory` makes the PTP side.
DeviceBrowserFactory phoneBrowserFactory(DeviceBrowserFactory ptpFactory);
