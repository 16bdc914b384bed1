#include "ui/qt/appearance.h"

#include <QApplication>
#include <QByteArrayList>
#include <QImageReader>

#include <algorithm>
#include <cmath>

QFont systemFont(double size, FontWeight weight) {
    QFont font = QApplication::font();
    const double scale = size / RegularTextSize;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    else
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * scale))));
    switch (weight) {
    case FontWeight::Regular:
        font.setWeight(QFont::Normal);
        break;
    case FontWeight::Medium:
        font.setWeight(QFont::Medium);
        break;
    case FontWeight::Semibold:
        font.setWeight(QFont::DemiBold);
        break;
    case FontWeight::Bold:
        font.setWeight(QFont::Bold);
        break;
    }
    return font;
}

QColor colorForText(TextColor color, const QPalette& palette, QPalette::ColorRole labelRole) {
    // Green and red keep their contrast on a dark scheme too.
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    switch (color) {
    case TextColor::Label:
        return palette.color(labelRole);
    case TextColor::SecondaryLabel:
        return palette.color(QPalette::PlaceholderText);
    case TextColor::SystemGreen:
        return dark ? QColor(0x66, 0xBB, 0x6A) : QColor(0x2E, 0x7D, 0x32);
    case TextColor::SystemRed:
        return dark ? QColor(0xEF, 0x53, 0x50) : QColor(0xC6, 0x28, 0x28);
    }
    return palette.color(labelRole);
}

QIcon placeholderPhotoIcon() {
    // The drawing is kept as a vector; Qt draws it as such only where its SVG plug-in is installed,
    // elsewhere a rendering at twice the cell's size stays sharp on high-density screens.
    static const bool vector = QImageReader::supportedImageFormats().contains("svg");
    return QIcon(vector ? QStringLiteral(":/quelmar/placeholder_photo.svg")
                        : QStringLiteral(":/quelmar/placeholder_photo.png"));
}

QString placeholderAccessibleText() {
    return QStringLiteral("Vista previa pendiente");
}
