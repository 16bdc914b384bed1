/*
 * Draws a label's text itself, cut in the middle to the current width, instead of letting QLabel
 * paint it whole. The text and colour role stay as they were set; what is shown is worked out
 * again at each paint, so a new width or palette needs no bookkeeping.
 */
#include "ui/qt/eliding_label.h"

#include "ui/qt/appearance.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidingLabel::setTextColor(TextColor color) {
    color_ = color;
    update();
}

QColor ElidingLabel::resolvedTextColor() const {
    return colorForText(color_, palette());
}

QString ElidingLabel::elidedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize ElidingLabel::minimumSizeHint() const {
    // Room for an ellipsis and a character on each side of it: what is left of any text.
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("M…M"));
    return {width + contentsMargins().left() + contentsMargins().right(), QLabel::minimumSizeHint().height()};
}

bool ElidingLabel::event(QEvent* event) {
    // A tool tip set explicitly is left to QLabel. Otherwise the whole text shows only when
    // something was cut from it.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (elidedText() != text())
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPalette colours = palette();
    // Only this copy of the palette changes: setting the colour on the widget would alter what
    // resolvedTextColor() starts from.
    colours.setColor(QPalette::WindowText, resolvedTextColor());
    style()->drawItemText(&painter, contentsRect(), int(alignment()), colours, isEnabled(), elidedText(),
                          QPalette::WindowText);
}
