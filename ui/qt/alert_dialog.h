#pragma once

#include "ui/toolkit.h"

#include <QDialog>
#include <QList>

class QLineEdit;
class QPushButton;

/// An alert made from its description: an icon for its style (none beside a picture), the message in
/// bold, the informative text, an optional field or picture under them, and the buttons. The first button
/// stands at the trailing edge, where the desktop puts the answer that goes ahead; each button closes
/// the dialog with its response, 1000 for the first. Return and Escape answer like the last button
/// ("Cancelar" in every confirmation), which has the focus unless a field takes it; the others answer
/// only to a click or to Space. A field that names a word for Return (the typed confirmation) takes
/// Return itself: the first button when it reads that word, nothing otherwise.
/// The arrow keys step to the previous or next item when the alert has one.
class AlertDialog final : public QDialog {
    Q_OBJECT

public:
    explicit AlertDialog(const AlertDescription& alert, QWidget* parent = nullptr);

    /// The response the dialog closed with, as a `QDialog::finished` result; see the class.
    int responseFor(int result) const;
    /// The field's text, empty when the alert has no field.
    QString fieldText() const;

    const QList<QPushButton*>& buttons() const { return buttons_; }
    QLineEdit* field() const { return field_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool hasPreviousItem_ = false;
    bool hasNextItem_ = false;
    QList<QPushButton*> buttons_;
    QLineEdit* field_ = nullptr;
    QString returnConfirmsWhen_;
};
