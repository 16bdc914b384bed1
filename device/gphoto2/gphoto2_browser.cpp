/*
 * Builds the function that makes a browser: a fixed camera when both model and port are given,
 * otherwise one fed by udev, with the system's name lookup unless the options bring their own.
 */
#include "device/gphoto2/gphoto2_browser.h"

#include "device/gphoto2/udev_device_monitor.h"
#include "device/gphoto2/usb_device_browser.h"

DeviceBrowserFactory gphoto2BrowserFactory(Gphoto2BrowserOptions options) {
    return [options]() -> std::unique_ptr<DeviceBrowser> {
        if (options.cameraModel && options.cameraPort) {
            return std::make_unique<FixedCameraBrowser>(*options.cameraModel, *options.cameraPort);
        }
        return std::make_unique<UsbDeviceBrowser>(makeUdevDeviceMonitor(),
                                                  options.nameLookup ? options.nameLookup : systemPhoneNameLookup());
    };
}
