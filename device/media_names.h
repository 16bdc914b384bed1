#pragma once

#include <QString>

/// Photos and videos by their extension, case-insensitively. Sidecars (.AAE) are not media.
bool isMediaFileName(const QString& name);
bool isVideoFileName(const QString& name);
