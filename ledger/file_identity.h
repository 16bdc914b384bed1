#pragma once

#include "device/camera_service.h"

#include <QDateTime>
#include <QString>

#include <optional>

/// The name a file is shown and copied under: its original name, else its name, reduced to the last
/// path component; "archivo" when nothing usable is left.
QString displayNameOfFile(const CameraFile& file);

/// The first of the file's dates that is present: creation, EXIF creation, file creation,
/// modification, file modification. The dates are not compared with each other.
std::optional<QDateTime> dateOfFile(const CameraFile& file);

/// The identity of a file across runs: "device|name|size|seconds|group". `device` may be null (no
/// phone open). Stable character for character: the import record is keyed by it.
QString fileKey(const CameraFile& file, const CameraDevice* device);
