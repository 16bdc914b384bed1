/*
 * Sets the busy state together with its status text, and shows messages as sheets with a single
 * button. The alerts wait for no answer: each is handed to the toolkit with an empty callback.
 */
#include "app/importer_controller.h"

void ImporterController::setBusy(bool isBusy, const QString& status) {
    // The flag changes before refreshUI(), so that the controls are evaluated against the new
    // state.
    busy = isBusy;
    statusLabel->setText(status);
    refreshUI();
}

namespace {

AlertDescription newsAlert(AlertStyle style, const QString& message, const QString& details) {
    AlertDescription alert;
    alert.style = style;
    alert.messageText = message;
    alert.details = details;
    alert.buttons = {QStringLiteral("Aceptar")};
    return alert;
}

} // namespace

void ImporterController::showInfo(const QString& message, const QString& details) {
    toolkit_.beginSheet(newsAlert(AlertStyle::Informational, message, details), {});
}

void ImporterController::showWarning(const QString& message, const QString& details) {
    toolkit_.beginSheet(newsAlert(AlertStyle::Warning, message, details), {});
}

void ImporterController::showError(const QString& message) {
    AlertDescription alert;
    alert.style = AlertStyle::Critical;
    // The title is fixed here and the message goes below it, whereas newsAlert() puts the message
    // in the title.
    alert.messageText = QStringLiteral("Error");
    alert.informativeText = message;
    alert.buttons = {QStringLiteral("Aceptar")};
    toolkit_.beginSheet(alert, {});
}
