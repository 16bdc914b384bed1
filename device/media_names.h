#pragma once

#include <QString>

/// What a file of a phone is by its extension, case-insensitively. The photo of a Live Photo and its
/// video half share a stem but not a kind; companions are the edit sidecars (.AAE, .XMP) kept beside.
enum class MediaKind { Photo, Video, Companion, Other };
MediaKind mediaKindOf(const QString& name);

/// Photos and videos by their extension, case-insensitively. Sidecars (.AAE) are not media.
bool isMediaFileName(const QString& name);
bool isVideoFileName(const QString& name);
