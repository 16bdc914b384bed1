#pragma once

// Real videos encoded on the spot by libavcodec, for the tests of whatever shows a video's picture.

#include <QByteArray>
#include <QColor>
#include <QSize>

struct MovieRecipe {
    QSize size{320, 180};
    QColor top = Qt::red;     ///< the upper half of every frame, as stored
    QColor bottom = Qt::blue; ///< the lower half
    /// Clockwise degrees the player turns the stored frames by (the display matrix): 90 for a phone held
    /// upright.
    int rotation = 0;
    int frames = 3;
    /// libavcodec's encoder: "mpeg4", "libx264", "libx265", or "rawvideo" (uncompressed frames of RGB).
    const char* encoder = "mpeg4";
    bool movieBoxFirst = false; ///< `moov` before `mdat` (otherwise after it, as phones write)
    qint64 bitRate = 0;         ///< what the encoder aims at, in bits per second; 0: its own choice
    /// Grain that drifts from frame to frame, so that frames compress to a camera's sizes.
    bool grain = false;
};

/// A QuickTime file with `recipe.frames` frames at 30 per second; empty when this libavcodec lacks the
/// encoder.
QByteArray movieSample(const MovieRecipe& recipe);
