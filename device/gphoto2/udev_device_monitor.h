#pragma once

#include "device/gphoto2/device_monitor.h"

#include <memory>

/// USB devices through libudev: the devices present at start, then the monitor's add and remove events,
/// read on the main thread when its descriptor becomes readable. Without a running udev (a container)
/// only the devices present at start are seen.
std::unique_ptr<DeviceMonitor> makeUdevDeviceMonitor();
