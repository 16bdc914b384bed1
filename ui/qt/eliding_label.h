#pragma once

#include "ui/toolkit.h"

#include <QLabel>

/// A one-line label that keeps the beginning and the end of a text too long for its width and
/// loses the middle to "…". It can shrink to a few characters, so a layout can make it the view
/// that gives way; its size hint is still the whole text. The colour is a role, resolved against
/// the current palette each time the label is drawn.
class ElidingLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidingLabel(const QString& text, QWidget* parent = nullptr);

    void setTextColor(TextColor color);
    TextColor textColor() const { return color_; }
    /// The colour the text is drawn in now.
    QColor resolvedTextColor() const;
    /// The text as it fits the label's current width.
    QString elidedText() const;

    QSize minimumSizeHint() const override;

protected:
    /// A text that does not fit shows whole in its tool tip.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TextColor color_ = TextColor::Label;
};
