#pragma once

#include "device/camera_service.h"
#include "files/alert_description.h"

#include <QImage>
#include <QString>

/// The size the phone is asked to give a preview at.
inline constexpr int kPreviewPixels = 1200;

/// The sheet that shows `file`'s preview: its name, size and kind, its picture, and the arrows to the
/// rows beside `row` of `rowCount`.
AlertDescription previewAlert(const CameraFile& file, const QString& name, const QImage& image, qsizetype row,
                              qsizetype rowCount);

/// What the user reads when the phone gave no picture for a preview.
QString previewFailureText(const MaybeError& error);
