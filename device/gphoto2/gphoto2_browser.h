#pragma once

#include "device/gphoto2/desktop_tools.h"

#include "device/camera_service.h"

#include <QString>

#include <optional>

struct Gphoto2BrowserOptions {
    std::optional<QString> cameraModel;
    std::optional<QString> cameraPort;
    /// How an iPhone found through udev learns the name its owner gave it; empty: through the desktop's
    /// `ideviceinfo`, when it is installed.
    PhoneNameLookup nameLookup = {};
};

/// With a model and a port: that one camera, opened at start (no hot-plug). Otherwise: phones found through
/// udev.
DeviceBrowserFactory gphoto2BrowserFactory(Gphoto2BrowserOptions options);
