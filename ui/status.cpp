/*
 * Reports the controller's state to the user: the busy flag and status line change together, while
 * information and errors become one-button alerts handed to the toolkit without waiting for an
 * answer.
 */
#include "app/importer_controller.h"

void ImporterController::setBusy(bool isBusy, const QString& status) {
    // Flag and text change before refreshUI(), so it runs on the new state.
    busy = isBusy;
    statusLabel->setText(status);
    refreshUI();
}

void ImporterController::showInfo(const QString& message, const QString& details) {
    AlertDescription alert;
    alert.style = AlertStyle::Informational;
    alert.messageText = message;
    alert.details = details;
    alert.buttons = {QStringLiteral("Aceptar")};
    toolkit_.beginSheet(alert, {});
}

void ImporterController::showError(const QString& message) {
    AlertDescription alert;
    alert.style = AlertStyle::Critical;
    alert.messageText = QStringLiteral("Error");
    alert.informativeText = message;
    alert.buttons = {QStringLiteral("Aceptar")};
    toolkit_.beginSheet(alert, {});
}
