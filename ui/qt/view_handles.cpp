#include "ui/qt/view_handles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <utility>

LabelHandle::LabelHandle(QLabel* label) : QObject(label), label_(label) {}

void LabelHandle::setText(const QString& text) {
    label_->setText(text);
}

QString LabelHandle::text() const {
    return label_->text();
}

template <class Interface>
EnabledHandle<Interface>::EnabledHandle(QWidget* widget) : QObject(widget), widget_(widget) {}

template <class Interface> void EnabledHandle<Interface>::setEnabled(bool enabled) {
    if (enabled == widget_->isEnabled())
        return;
    // Qt would hand the keyboard to the next control in line, whatever that does on Return.
    // The window's focus widget, whether the window is active or behind a sheet now.
    QWidget* const window = widget_->window();
    if (!enabled && fallback_ && window->focusWidget() == widget_) {
        fallback_->setFocus(Qt::OtherFocusReason);
        lostFocus_ = true;
    }
    widget_->setEnabled(enabled);
    if (enabled && std::exchange(lostFocus_, false) && fallback_ && window->focusWidget() == fallback_)
        widget_->setFocus(Qt::OtherFocusReason);
}

template <class Interface> void EnabledHandle<Interface>::setToolTip(const QString& text) {
    widget_->setToolTip(text);
}

template <class Interface> bool EnabledHandle<Interface>::isEnabled() const {
    return widget_->isEnabled();
}

template class EnabledHandle<Control>;
template class EnabledHandle<Checkbox>;
template class EnabledHandle<PopUp>;

CheckboxHandle::CheckboxHandle(QCheckBox* checkbox) : EnabledHandle(checkbox), checkbox_(checkbox) {}

bool CheckboxHandle::isOn() const {
    return checkbox_->isChecked();
}

void CheckboxHandle::setOn(bool on) {
    // The action listens to clicks, which only the user makes; this changes the state alone.
    checkbox_->setChecked(on);
}

PopUpHandle::PopUpHandle(QComboBox* popUp) : EnabledHandle(popUp), popUp_(popUp) {}

QString PopUpHandle::titleOfSelectedItem() const {
    return popUp_->currentText();
}

ProgressHandle::ProgressHandle(QProgressBar* bar) : QObject(bar), bar_(bar) {
    show();
}

void ProgressHandle::setIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    show();
}

void ProgressHandle::setMaxValue(double value) {
    maxValue_ = value;
    show();
}

void ProgressHandle::setValue(double value) {
    value_ = value;
    show();
}

void ProgressHandle::startAnimation() {
    animating_ = true;
    show();
}

void ProgressHandle::stopAnimation() {
    animating_ = false;
    show();
}

void ProgressHandle::show() {
    if (indeterminate_) {
        // An empty range is Qt's busy indicator; a still indeterminate bar shows nothing moving.
        bar_->setRange(0, animating_ ? 0 : Steps);
        bar_->setValue(0);
        return;
    }
    const double fraction = maxValue_ > 0 && value_ > 0 ? std::min(value_ / maxValue_, 1.0) : 0.0;
    bar_->setRange(0, Steps);
    bar_->setValue(int(std::lround(fraction * Steps)));
}
