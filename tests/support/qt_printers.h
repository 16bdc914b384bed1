#pragma once

// Readable failure messages for the Qt types the tests compare.

#include "device/camera_service.h"

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

inline void PrintTo(const CameraFilePtr& file, std::ostream* out) {
    *out << (file ? file->originalFilename().value_or(file->name().value_or(QStringLiteral("?"))).toStdString()
                  : std::string("null"));
}
