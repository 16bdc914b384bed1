#pragma once

// Real image files for the tests, made as a phone's camera would store them.

#include <QSize>
#include <QString>

/// A JPEG of a colour gradient.
void writeJpeg(const QString& path, QSize size);
/// A real HEIC (x265 through libheif) with an embedded thumbnail whose longer side is `thumbnailSide`.
void writeHeic(const QString& path, QSize size, int thumbnailSide);
