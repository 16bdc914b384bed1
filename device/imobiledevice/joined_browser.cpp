#include "device/imobiledevice/joined_browser.h"

#include "device/imobiledevice/afc_browser.h"
#include "device/imobiledevice/afc_camera_device.h"

#include <QTimer>

namespace {

// usbmuxd usually reports a phone well within this after the PTP side saw it.
constexpr int usbmuxdGraceMs = 3000;

/// A phone's id as both sides spell it: usbmuxd's UDID has a dash that the USB serial number lacks.
QString phoneKey(const DevicePtr& device) {
    const auto camera = std::dynamic_pointer_cast<CameraDevice>(device);
    QString id = camera ? camera->persistentIDString().value_or(QString()) : QString();
    id.remove(QLatin1Char('-'));
    return id.toUpper();
}

bool isApplePhone(const DevicePtr& device) {
    const auto camera = std::dynamic_pointer_cast<CameraDevice>(device);
    return camera && camera->supportsHEIF();
}

} // namespace

JoinedPhoneBrowser::JoinedPhoneBrowser(std::unique_ptr<AfcDeviceBrowser> afc,
                                       std::unique_ptr<DeviceBrowser> ptp)
    : afc_(std::move(afc)), ptp_(std::move(ptp)) {
    afc_->setDelegate(this);
    ptp_->setDelegate(this);
}

JoinedPhoneBrowser::~JoinedPhoneBrowser() {
    stop();
}

void JoinedPhoneBrowser::setBrowsedDeviceTypeMask(unsigned mask) {
    afc_->setBrowsedDeviceTypeMask(mask);
    ptp_->setBrowsedDeviceTypeMask(mask);
}

void JoinedPhoneBrowser::start() {
    afc_->start();
    ptp_->start();
}

void JoinedPhoneBrowser::stop() {
    afc_->stop();
    ptp_->stop();
}

std::shared_ptr<AfcCameraDevice> JoinedPhoneBrowser::afcDeviceFor(const DevicePtr& ptpDevice) const {
    const QString key = phoneKey(ptpDevice);
    if (key.isEmpty())
        return nullptr;
    for (const DevicePtr& device : afcDevices_) {
        if (phoneKey(device) == key)
            return std::dynamic_pointer_cast<AfcCameraDevice>(device);
    }
    return nullptr;
}

void JoinedPhoneBrowser::release(const DevicePtr& ptpDevice) {
    if (!heldBack_.removeOne(ptpDevice))
        return;
    if (const auto afcDevice = afcDeviceFor(ptpDevice)) {
        hidden_.append(ptpDevice);
        afcDevice->attachPtpDevice(std::dynamic_pointer_cast<CameraDevice>(ptpDevice));
        return;
    }
    shown_.append(ptpDevice);
    if (delegate_)
        delegate_->deviceBrowserDidAddDevice(*this, ptpDevice, false);
}

void JoinedPhoneBrowser::deviceBrowserDidAddDevice(DeviceBrowser& browser, const DevicePtr& device,
                                                   bool moreComing) {
    if (&browser == afc_.get()) {
        afcDevices_.append(device);
        for (const DevicePtr& waiting : QList<DevicePtr>(heldBack_)) {
            if (afcDeviceFor(waiting))
                release(waiting);
        }
        if (delegate_)
            delegate_->deviceBrowserDidAddDevice(*this, device, moreComing);
        return;
    }
    if (isApplePhone(device) && afc_->usbmuxdAvailable()) {
        heldBack_.append(device);
        if (afcDeviceFor(device)) {
            release(device);
            return;
        }
        QTimer::singleShot(usbmuxdGraceMs, [this, device, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired())
                release(device);
        });
        return;
    }
    shown_.append(device);
    if (delegate_)
        delegate_->deviceBrowserDidAddDevice(*this, device, moreComing);
}

void JoinedPhoneBrowser::deviceBrowserDidRemoveDevice(DeviceBrowser& browser, const DevicePtr& device,
                                                      bool moreGoing) {
    if (&browser == afc_.get()) {
        afcDevices_.removeOne(device);
    } else {
        heldBack_.removeOne(device);
        if (hidden_.removeOne(device)) {
            if (const auto afcDevice = afcDeviceFor(device); afcDevice && afcDevice->ptpDevice() == device)
                afcDevice->attachPtpDevice(nullptr);
            return;
        }
        if (!shown_.removeOne(device))
            return;
    }
    if (delegate_)
        delegate_->deviceBrowserDidRemoveDevice(*this, device, moreGoing);
}

DeviceBrowserFactory phoneBrowserFactory(DeviceBrowserFactory ptpFactory) {
    return [ptpFactory]() -> std::unique_ptr<DeviceBrowser> {
        return std::make_unique<JoinedPhoneBrowser>(std::make_unique<AfcDeviceBrowser>(), ptpFactory());
    };
}
