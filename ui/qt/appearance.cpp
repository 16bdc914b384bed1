/*
 * Turns the roles a description names (a text size and weight, a text colour, an icon) into Qt
 * values that follow the user's desktop. Fonts are scaled from the application's own font, and
 * colours come from the palette passed in, except green and red, which are fixed pairs chosen by
 * how dark the palette is. Secondary text is the one colour that is computed: it is moved toward
 * the text colour in steps, each tested with contrastRatio().
 */
#include "ui/qt/appearance.h"

#include <QApplication>
#include <QByteArrayList>
#include <QImageReader>

#include <algorithm>
#include <cmath>

QFont systemFont(double size, FontWeight weight) {
    QFont font = QApplication::font();
    const double scale = size / RegularTextSize;
    // A font set in pixels reports a point size of -1, so its pixel size is scaled instead, to a
    // whole number of at least 1. With a desktop font of 10 points, a size of 13 gives 10 points
    // and a size of 26 gives 20.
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

namespace {

// Channels are made linear before they are weighted, as WCAG defines it. The weights add up to 1,
// so black gives 0 and white gives 1.
double relativeLuminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// An amount of 0 gives `from` and 1 gives `to`. The result is opaque, whatever the alpha of either
// colour.
QColor mix(const QColor& from, const QColor& to, double amount) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

/// The style's placeholder colour, darkened (or lightened) toward the text colour until it reads
/// against every background it is drawn on: styles make it faint, often below what the eye needs.
QColor secondaryText(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    QColor placeholder = palette.color(QPalette::PlaceholderText);
    // The contrast formula ignores alpha, so a translucent placeholder is first flattened onto the
    // window colour: black at half alpha over white becomes a middle grey.
    placeholder = mix(window, placeholder, placeholder.alphaF());
    const QPalette::ColorRole backgrounds[] = {QPalette::Window, QPalette::Base, QPalette::AlternateBase};
    // Steps of 5%, from the placeholder itself at 0 to the full text colour at 20. The first that
    // passes on all three backgrounds wins, which keeps the text as faint as it may be; if even
    // the last fails, the text colour is used anyway.
    for (int step = 0; step <= 20; ++step) {
        const QColor candidate = mix(placeholder, text, step / 20.0);
        const bool readable =
            std::all_of(std::begin(backgrounds), std::end(backgrounds), [&](QPalette::ColorRole role) {
                return contrastRatio(candidate, palette.color(role)) >= MinimumTextContrast;
            });
        if (readable)
            return candidate;
    }
    return text;
}

} // namespace

double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor colorForText(TextColor color, const QPalette& palette, QPalette::ColorRole labelRole) {
    // Green and red keep their contrast on a dark scheme too.
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    switch (color) {
    case TextColor::Label:
        return palette.color(labelRole);
    case TextColor::SecondaryLabel:
        return secondaryText(palette);
    case TextColor::SystemGreen:
        return dark ? QColor(0x66, 0xBB, 0x6A) : QColor(0x2E, 0x7D, 0x32);
    case TextColor::SystemRed:
        return dark ? QColor(0xEF, 0x53, 0x50) : QColor(0xC6, 0x28, 0x28);
    }
    return palette.color(labelRole);
}

namespace {

/// A bundled drawing: kept as a vector, which Qt draws as such only where its SVG plug-in is
/// installed; elsewhere a rendering large enough to stay sharp on high-density screens.
QIcon bundledIcon(const QString& name) {
    // Asked once, at the first icon, and kept for the rest of the run.
    static const bool vector = QImageReader::supportedImageFormats().contains("svg");
    return QIcon(QStringLiteral(":/quelmar/") + name +
                 (vector ? QStringLiteral(".svg") : QStringLiteral(".png")));
}

} // namespace

QIcon placeholderPhotoIcon() {
    return bundledIcon(QStringLiteral("placeholder_photo"));
}

QIcon applicationIcon() {
    return QIcon::fromTheme(QString::fromLatin1(ApplicationId),
                            bundledIcon(QStringLiteral("application_icon")));
}

QString placeholderAccessibleText() {
    return QStringLiteral("Vista previa pendiente");
}
