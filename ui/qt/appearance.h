#pragma once

// Fonts, colours and the placeholder picture shared by the window's labels and the file table, so
// that a role named by the controller looks the same wherever it appears.

#include "ui/toolkit.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>

/// The size of ordinary text in the descriptions' unit: a point there is a logical pixel, and 13 of
/// them is the body text that buttons and other standard controls also use.
inline constexpr double RegularTextSize = 13;

/// The application's font at `size` (in the descriptions' unit) and the given weight. Sizes keep
/// their proportion to the desktop's own font, which stands for `RegularTextSize`: a window laid out
/// in logical pixels with 13-pixel text would otherwise get text a third larger (13 points at 96 dpi)
/// than the room measured for it, and the user's choice of font size would be lost.
QFont systemFont(double size, FontWeight weight = FontWeight::Regular);

/// The least contrast of secondary text with the backgrounds it stands on (WCAG's for body text).
inline constexpr double MinimumTextContrast = 4.5;

/// WCAG's contrast ratio of two opaque colours, from 1 to 21.
double contrastRatio(const QColor& first, const QColor& second);

/// The colour that `color` stands for on `palette`; `TextColor::Label` is `labelRole` of it.
QColor colorForText(TextColor color, const QPalette& palette,
                    QPalette::ColorRole labelRole = QPalette::WindowText);

/// A photo lying on a card: shown in a preview cell until the file's thumbnail arrives.
QIcon placeholderPhotoIcon();

/// The program's icon: the desktop theme's when it is installed, the bundled drawing otherwise.
QIcon applicationIcon();

/// The name of the program's desktop entry and icon, without extension.
inline constexpr char ApplicationId[] = "ar.quelmar.Importer";

/// What assistive technologies read for the placeholder.
QString placeholderAccessibleText();
