#pragma once

#include <QString>

/// A USB device as the system announces it. Only what the browser needs to tell phones apart.
struct UsbDeviceDescription {
    QString port;              ///< libgphoto2's port, "usb:BUS,DEV"
    QString serial;            ///< the USB serial number (stable across connections), may be empty
    QString vendorId;          ///< four lower-case hexadecimal digits, "05ac" for Apple
    QString model;             ///< the product as the device names itself, "iPhone"
    bool cameraTagged = false; ///< the system knows it as a libgphoto2 camera (udev ID_GPHOTO2)
};

/// Receives the announcements of a DeviceMonitor, on the main thread.
class DeviceMonitorSink {
public:
    virtual ~DeviceMonitorSink() = default;
    virtual void usbDeviceAdded(const UsbDeviceDescription& device) = 0;
    virtual void usbDeviceRemoved(const QString& port) = 0;
};

/// Where USB devices come from: udev in the program, a scripted source in the tests.
class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;
    /// Announces every device present now, then follows additions and removals until stop().
    virtual void start(DeviceMonitorSink& sink) = 0;
    virtual void stop() = 0;
};
