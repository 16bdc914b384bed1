/*
 * Turns USB reports into delegate calls for phones and cameras. An accepted device is entered in
 * devices_ under its port at once but announced later, after the name lookup or from the main
 * thread's queue; a removal takes the entry out at once and queues its report. Callbacks that may
 * outlive a browser hold a weak reference to its alive_. FixedCameraBrowser needs no monitor and
 * queues its single device at start().
 */
#include "device/gphoto2/usb_device_browser.h"

#include "device/gphoto2/gphoto2_camera_device.h"
#include "device/main_thread.h"

#include <QCoreApplication>

namespace {

const QLatin1String appleVendorId("05ac");

bool isAppleHandheldModel(const QString& model) {
    for (const char* family : {"iPhone", "iPad", "iPod"}) {
        if (model.contains(QLatin1String(family), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool browsesCameras(unsigned mask) {
    return (mask & DeviceTypeMask::Camera) != 0 && (mask & DeviceTypeMask::Local) != 0;
}

// Queued on the main thread; dropped when `alive` has expired, that is once its browser is gone.
void queueWhileAlive(const std::shared_ptr<int>& alive, std::function<void()> work) {
    postToMainThread(std::weak_ptr<int>(alive), std::move(work));
}

} // namespace

// The vendor alone is not enough: an untagged keyboard with vendor 05ac fails the model test.
bool isCameraDevice(const UsbDeviceDescription& device) {
    return device.cameraTagged || (device.vendorId == appleVendorId && isAppleHandheldModel(device.model));
}

QString displayNameForModel(const QString& model) {
    // The family is returned as spelled here, so "apple ipad" gives "iPad". Other models only lose
    // the suffix: "X100 (PTP mode)" gives "X100".
    for (const char* family : {"iPhone", "iPad", "iPod"}) {
        if (model.contains(QLatin1String(family), Qt::CaseInsensitive)) {
            return QLatin1String(family);
        }
    }
    QString name = model;
    name.remove(QStringLiteral(" (PTP mode)"));
    return name.trimmed();
}

// ---------------------------------------------------------------------------------------------------

UsbDeviceBrowser::UsbDeviceBrowser(std::unique_ptr<DeviceMonitor> monitor, PhoneNameLookup nameLookup)
    : monitor_(std::move(monitor)), nameLookup_(std::move(nameLookup)) {}

// The monitor holds this object as its sink, so it is stopped while all members still exist.
UsbDeviceBrowser::~UsbDeviceBrowser() {
    stop();
}

void UsbDeviceBrowser::later(std::function<void()> work) {
    queueWhileAlive(alive_, std::move(work));
}

void UsbDeviceBrowser::start() {
    if (started_) {
        return;
    }
    // Set before the monitor starts, because it may report the devices present from within
    // start(), and usbDeviceAdded() drops reports while this is false.
    started_ = true;
    monitor_->start(*this);
}

void UsbDeviceBrowser::stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    monitor_->stop();
    // Devices the controller holds live on with it; the others (still being named) end here.
    devices_.clear();
}

void UsbDeviceBrowser::usbDeviceAdded(const UsbDeviceDescription& description) {
    // The mask is read when a device appears, so a later change leaves known devices alone. A
    // second report for the same port is dropped here.
    if (!started_ || !browsesCameras(mask_) || !isCameraDevice(description) ||
        devices_.count(description.port) != 0) {
        return;
    }
    const bool apple = description.vendorId == appleVendorId;
    Gphoto2CameraDevice::Identity identity;
    identity.name = description.model.isEmpty()
                        ? std::nullopt
                        : std::optional<QString>(displayNameForModel(description.model));
    identity.persistentID =
        description.serial.isEmpty() ? std::nullopt : std::optional<QString>(description.serial);
    identity.apple = apple;
    // libgphoto2 finds the driver itself from the port (an iPhone is a PTP camera).
    auto device = Gphoto2CameraDevice::create(CameraAddress{QString(), description.port, description.serial},
                                              std::move(identity));
    // Must be stored before the lookup or the queued call, since announce() finds the device by
    // its port.
    devices_[description.port] = Known{device, false};
    const QString port = description.port;
    if (apple && nameLookup_ && !description.serial.isEmpty()) {
        // Tested before `this` is touched, as the lookup may finish after the browser is gone.
        const std::weak_ptr<int> alive = alive_;
        device->lookUpName(nameLookup_, [this, alive, port] {
            if (!alive.expired()) {
                announce(port);
            }
        });
    } else {
        later([this, port] { announce(port); });
    }
}

void UsbDeviceBrowser::announce(const QString& port) {
    const auto found = devices_.find(port);
    // The phone may have been unplugged, or the browser stopped, while the name was sought.
    if (!started_ || found == devices_.end() || found->second.announced) {
        return;
    }
    found->second.announced = true;
    // A share of its own keeps the device alive through the delegate call, even if the map is
    // cleared meanwhile.
    const std::shared_ptr<Gphoto2CameraDevice> device = found->second.device;
    if (delegate_) {
        delegate_->deviceBrowserDidAddDevice(*this, device, false);
    }
}

void UsbDeviceBrowser::usbDeviceRemoved(const QString& port) {
    const auto found = devices_.find(port);
    if (found == devices_.end()) {
        return;
    }
    const Known known = found->second;
    // Erased at once, not in the queued work, so that a pending announcement finds nothing and a
    // new device at this port is not taken for a duplicate.
    devices_.erase(found);
    later([this, known] {
        // A device that was never announced is not reported to the delegate as removed, but the
        // device itself is still told.
        if (known.announced && delegate_) {
            delegate_->deviceBrowserDidRemoveDevice(*this, known.device, false);
        }
        known.device->reportRemoved();
    });
}

// ---------------------------------------------------------------------------------------------------

FixedCameraBrowser::FixedCameraBrowser(QString model, QString port)
    : model_(std::move(model)), port_(std::move(port)) {}

FixedCameraBrowser::~FixedCameraBrowser() = default;

void FixedCameraBrowser::start() {
    // With an unsuitable mask started_ stays false, so a later start() can succeed once the mask
    // is changed.
    if (started_ || !browsesCameras(mask_)) {
        return;
    }
    started_ = true;
    // Kept across stop(), so a second start() announces the same object.
    if (!device_) {
        Gphoto2CameraDevice::Identity identity;
        identity.name = displayNameForModel(model_);
        identity.apple =
            model_.contains(QLatin1String("Apple"), Qt::CaseInsensitive) || isAppleHandheldModel(model_);
        device_ = Gphoto2CameraDevice::create(CameraAddress{model_, port_, QString()}, std::move(identity));
    }
    queueWhileAlive(alive_, [this] {
        // A stop() before this runs suppresses the announcement.
        if (started_ && delegate_) {
            delegate_->deviceBrowserDidAddDevice(*this, device_, false);
        }
    });
}
