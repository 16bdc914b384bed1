#pragma once

#include "device/camera_service.h"

#include <QString>

#include <optional>

struct Gphoto2BrowserOptions {
    std::optional<QString> cameraModel;
    std::optional<QString> cameraPort;
};

/// With a model and a port: that one camera, opened at start (no hot-plug). Otherwise: phones found through
/// udev.
DeviceBrowserFactory gphoto2BrowserFactory(Gphoto2BrowserOptions options);
