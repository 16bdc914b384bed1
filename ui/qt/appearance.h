#pragma once

// Fonts, colours and the placeholder picture shared by the window's labels and the file table, so
// that a role named by the controller looks the same wherever it appears.

#include "ui/toolkit.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>

/// The application's font at `size` points and the given weight.
QFont systemFont(double size, FontWeight weight = FontWeight::Regular);

/// The colour that `color` stands for on `palette`; `TextColor::Label` is `labelRole` of it.
QColor colorForText(TextColor color, const QPalette& palette,
                    QPalette::ColorRole labelRole = QPalette::WindowText);

/// A photo lying on a card: shown in a preview cell until the file's thumbnail arrives.
QIcon placeholderPhotoIcon();

/// What assistive technologies read for the placeholder.
QString placeholderAccessibleText();
