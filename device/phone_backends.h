#pragma once

#include "device/camera_service.h"
#include "device/gphoto2/desktop_tools.h"

#include <QString>

#include <optional>

/// What a user asks of the phone's side, the same for the window and the command line.
struct PhoneBackendChoice {
    std::optional<QString> simulatedPhone; ///< a folder that plays the phone (absolute path)
    std::optional<QString> cameraModel;    ///< with cameraPort: that one libgphoto2 camera
    std::optional<QString> cameraPort;
};

/// The one place that decides how phones are reached: a folder played as a phone when one is named,
/// the one libgphoto2 camera when model and port are named, and otherwise iPhones through their file
/// service (usbmuxd) with every other camera, and iPhones without usbmuxd, through PTP. Both front ends
/// use it, so that a file keeps the same key and the same folder whichever of them copied it.
DeviceBrowserFactory phoneBackends(const PhoneBackendChoice& choice);

/// The name the owner gave an iPhone, asked of the phone by its USB serial through usbmuxd with the same
/// library the file service uses, so that the PTP road names the phone as the file service does, with no
/// desktop program installed. Nothing when usbmuxd does not know the phone (not installed, not running
/// yet): the phone is then named after its model, and its note says to install usbmuxd.
PhoneNameLookup fileServicePhoneNameLookup();
