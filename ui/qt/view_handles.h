#pragma once

// The handles the controller keeps of the window's views. Each is a child object of the widget it
// speaks for, so the window owns it and it lives exactly as long as that widget.

#include "ui/toolkit.h"

#include <QObject>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QWidget;

class LabelHandle final : public QObject, public Label {
public:
    explicit LabelHandle(QLabel* label);
    void setText(const QString& text) override;
    QString text() const override;

private:
    QLabel* label_;
};

template <class Interface> class EnabledHandle : public QObject, public Interface {
public:
    explicit EnabledHandle(QWidget* widget);
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;
    void setToolTip(const QString& text) override;
    /// Where the keyboard goes when the control it is on is disabled, instead of the next control in
    /// line; it comes back when the control is enabled again and the keyboard has not moved since.
    void setFocusFallback(QWidget* fallback) { fallback_ = fallback; }

private:
    QWidget* widget_;
    QWidget* fallback_ = nullptr;
    bool lostFocus_ = false;
};

using ControlHandle = EnabledHandle<Control>;

class CheckboxHandle final : public EnabledHandle<Checkbox> {
public:
    explicit CheckboxHandle(QCheckBox* checkbox);
    bool isOn() const override;
    void setOn(bool on) override;

private:
    QCheckBox* checkbox_;
};

class PopUpHandle final : public EnabledHandle<PopUp> {
public:
    explicit PopUpHandle(QComboBox* popUp);
    QString titleOfSelectedItem() const override;

private:
    QComboBox* popUp_;
};

/// Keeps the values as the controller gives them (a range from 0 to `maxValue`) and shows them on
/// the bar's integer scale.
class ProgressHandle final : public QObject, public ProgressBar {
public:
    /// Steps of the bar's integer scale: whole percents. Each step is an event for a screen reader,
    /// which speaks percents anyway.
    static constexpr int Steps = 100;

    explicit ProgressHandle(QProgressBar* bar);
    void setIndeterminate(bool indeterminate) override;
    bool isIndeterminate() const override { return indeterminate_; }
    void setMaxValue(double value) override;
    double maxValue() const override { return maxValue_; }
    void setValue(double value) override;
    double value() const override { return value_; }
    void startAnimation() override;
    void stopAnimation() override;
    bool isAnimating() const override { return animating_; }

private:
    void show();

    QProgressBar* bar_;
    bool indeterminate_ = false;
    bool animating_ = false;
    double maxValue_ = 1;
    double value_ = 0;
};
