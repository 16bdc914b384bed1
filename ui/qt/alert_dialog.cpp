/*
 * Lays out an alert from its description in the constructor and closes it with a number that tells
 * which answer was given. Each button passes its own number to done(); the event filter does the
 * same for Return in a typed confirmation and for the arrow keys. A close by another way, such as
 * Escape, brings a number that belongs to no button, and responseFor() turns it into the last
 * button's, so a raw result has to go through it before it is acted on.
 */
#include "ui/qt/alert_dialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

namespace {

constexpr int IconSize = 64;
// Wide enough for the longest confirmation to wrap in a few lines, narrow enough to read.
constexpr int TextWidth = 380;
// A handful of lines; a longer list scrolls.
constexpr int DetailsHeight = 140;

QStyle::StandardPixmap iconFor(AlertStyle style) {
    switch (style) {
    case AlertStyle::Warning:
        return QStyle::SP_MessageBoxWarning;
    case AlertStyle::Informational:
        return QStyle::SP_MessageBoxInformation;
    case AlertStyle::Critical:
        return QStyle::SP_MessageBoxCritical;
    }
    return QStyle::SP_MessageBoxWarning;
}

QLabel* makeText(const QString& text, bool bold) {
    auto* label = new QLabel(text);
    // Left to guess the format, the label could read a name that contains tags as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMinimumWidth(TextWidth);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

} // namespace

AlertDialog::AlertDialog(const AlertDescription& alert, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QGuiApplication::applicationDisplayName());
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    // The dialog takes the size its contents ask for and cannot be resized, so the fixed widths of
    // the texts and details decide its shape.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // A picture is what the alert is about; a warning sign beside it would only compete with it.
    if (!alert.picture) {
        auto* icon = new QLabel;
        icon->setPixmap(
            style()->standardIcon(iconFor(alert.style), nullptr, this).pixmap(IconSize, IconSize));
        grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    }

    // Counts the rows used in the text column: each optional part takes the next one, so a part
    // that is absent leaves no gap.
    int row = 0;
    grid->addWidget(makeText(alert.messageText, true), row++, 1);
    if (!alert.informativeText.isEmpty())
        grid->addWidget(makeText(alert.informativeText, false), row++, 1);

    if (alert.textField) {
        field_ = new QLineEdit;
        field_->setObjectName(QStringLiteral("alertField"));
        field_->setFixedSize(alert.textField->size);
        field_->setPlaceholderText(alert.textField->placeholder);
        field_->setAccessibleName(alert.textField->placeholder);
        field_->setAccessibleDescription(alert.informativeText);
        // With no word to wait for, the field gets no filter of its own, and Return typed in it
        // goes on to the dialog's default button.
        returnConfirmsWhen_ = alert.textField->returnConfirmsWhen;
        if (!returnConfirmsWhen_.isEmpty())
            field_->installEventFilter(this);
        grid->addWidget(field_, row++, 1, Qt::AlignLeft);
    }
    if (alert.picture) {
        auto* picture = new QLabel;
        picture->setObjectName(QStringLiteral("alertPicture"));
        picture->setFixedSize(alert.picture->size);
        picture->setAlignment(Qt::AlignCenter);
        picture->setAccessibleName(QStringLiteral("Vista previa de ") + alert.messageText);
        picture->setAccessibleDescription(alert.informativeText);
        if (!alert.picture->image.isNull()) {
            // The image is scaled to device pixels and then marked with the ratio, so that it is
            // sharp and still fits the label. At a ratio of 2, a 200 × 200 box gets an image of at
            // most 400 × 400 pixels, shown in 200 × 200. A null image leaves the label empty at
            // its full size.
            const qreal ratio = devicePixelRatioF();
            QPixmap fitted = QPixmap::fromImage(alert.picture->image.scaled(
                alert.picture->size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            fitted.setDevicePixelRatio(ratio);
            picture->setPixmap(fitted);
        }
        grid->addWidget(picture, row++, 1, Qt::AlignLeft);
    }

    if (!alert.details.isEmpty()) {
        auto* details = new QPlainTextEdit(alert.details);
        details->setObjectName(QStringLiteral("alertDetails"));
        details->setAccessibleName(QStringLiteral("Detalles"));
        details->setReadOnly(true);
        details->setFixedSize(TextWidth, DetailsHeight);
        grid->addWidget(details, row++, 1, Qt::AlignLeft);
    }

    const QStringList titles =
        alert.buttons.isEmpty() ? QStringList{QStringLiteral("Aceptar")} : alert.buttons;
    auto* buttonRow = new QHBoxLayout;
    // From right to left, the first button added stands at the right edge, and the stretch added
    // last pushes the whole row there.
    buttonRow->setDirection(QBoxLayout::RightToLeft);
    // Return must never be what confirms a deletion: the last button, the one that does nothing, is
    // the default and has the focus, and no other button takes Return even when it has the focus.
    const qsizetype defaultIndex = titles.size() - 1;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles.at(i));
        // Buttons number upward from the first: three of them close with 1000, 1001 and 1002. The
        // lambda keeps its own copy, since `i` moves on.
        const int response = AlertFirstButtonReturn + int(i);
        button->setDefault(i == defaultIndex);
        button->setAutoDefault(i == defaultIndex);
        connect(button, &QPushButton::clicked, this, [this, response] { done(response); });
        buttonRow->addWidget(button);
        buttons_.append(button);
    }
    buttonRow->addStretch();
    // The icon spans rows 0 to 2, so the buttons start at row 3 or lower. With only a message and
    // an informative text, `row` is 2 here and the buttons still go to row 3.
    grid->addLayout(buttonRow, std::max(row, 3), 0, 1, 2);

    hasPreviousItem_ = alert.hasPreviousItem;
    hasNextItem_ = alert.hasNextItem;
    // The buttons take the arrow keys to move the focus among themselves: the dialog hears them first.
    if (hasPreviousItem_ || hasNextItem_)
        QCoreApplication::instance()->installEventFilter(this);

    if (field_)
        field_->setFocus();
    else
        buttons_.at(defaultIndex)->setFocus();
}

bool AlertDialog::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the application, the filter also sees events for objects that are not widgets,
    // such as windows; the type check is what allows the cast to QWidget further down.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QDialog::eventFilter(watched, event);
    if (watched == field_ && !returnConfirmsWhen_.isEmpty()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Return in the field never cancels what the user is typing the word for.
            if (field_->text() == returnConfirmsWhen_)
                done(AlertFirstButtonReturn);
            return true;
        }
    }
    // Key presses meant for other windows pass through here too while the application is filtered;
    // they go on untouched.
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != this && !isAncestorOf(widget))
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Arrow keys can carry the keypad modifier without the user holding anything, so it is left
    // out of the test. Arrows with Shift, Ctrl or Alt keep their usual meaning.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QDialog::eventFilter(watched, event);
    const bool back = key->key() == Qt::Key_Left || key->key() == Qt::Key_Up;
    const bool forward = key->key() == Qt::Key_Right || key->key() == Qt::Key_Down;
    if (back || forward) {
        // At the first or last item the arrow toward the missing side closes nothing, but it is
        // still consumed, so the focus does not jump between buttons there.
        if ((back && hasPreviousItem_) || (forward && hasNextItem_))
            done(back ? AlertPreviousItemReturn : AlertNextItemReturn);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

int AlertDialog::responseFor(int result) const {
    if (result >= AlertFirstButtonReturn && result < AlertFirstButtonReturn + buttons_.size())
        return result;
    if (result == AlertPreviousItemReturn || result == AlertNextItemReturn)
        return result;
    // Escape and the window's close button reject the dialog with 0, which is outside both ranges
    // above. With three buttons, 0 becomes 1002, the last button's answer.
    return AlertFirstButtonReturn + int(buttons_.size()) - 1;
}

QString AlertDialog::fieldText() const {
    return field_ ? field_->text() : QString();
}
