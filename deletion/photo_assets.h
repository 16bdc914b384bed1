#pragma once

#include "device/camera_service.h"

#include <QStringList>

#include <functional>

/// What a deletion takes once the files of one photo of the phone's library go together.
struct AssetDeletion {
    CameraFileList toDelete;
    CameraFileList kept;
    QStringList reasons; ///< one line per kept file, in Spanish
};

/// The phone deletes a Live Photo's still and video, and an edited version with its original, as one
/// photo of its library: the files of `list` go only with every other file of their photo in
/// `catalogue`. Those with a copy that `verified` vouches for join the deletion; when one has none,
/// the files of that photo stay on the phone, each with its reason.
AssetDeletion withWholeAssets(const CameraFileList& list, const CameraFileList& catalogue,
                              const std::function<bool(const CameraFile&)>& verified,
                              const std::function<QString(const CameraFile&)>& nameOf);
