#include "app/importer_controller.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>

namespace {

/// How long a confirmed quit waits for the phone to give up the file under way.
constexpr int kQuitGraceMs = 5000;

/// Where the copies go when the setting is absent or empty.
QString defaultDestinationRoot() {
    // The user's pictures folder as the desktop names it (XDG), e.g. ~/Imágenes.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath();
    return pictures + QStringLiteral("/Fotos y Videos");
}

} // namespace

QString chosenDestinationRoot(const std::optional<QString>& override, QSettings* settings) {
    QString path = override.value_or(QString());
    if (path.isEmpty() && settings) {
        path = settings->value(kDestinationRootKey).toString();
    }
    return path.isEmpty() ? defaultDestinationRoot() : path;
}

void ImporterController::applicationDidFinishLaunching() {
    destinationRoot = chosenDestinationRoot(environment_.destinationOverride, environment_.settings);
    catalogue_.clear();
    receipts() = ImportRecord();
    resetThumbnails();
    buildMenu();
    buildWindow();
    loadReceipts();
    startBrowsing();
    toolkit_.activateIgnoringOtherApps();
}

void ImporterController::windowDidBecomeKey() {
    // Copies may have been deleted or changed in another program meanwhile.
    refreshImportStates();
}

void ImporterController::applicationWillTerminate() {
    settleRecord();
    if (browser) {
        browser->stop();
    }
    if (camera) {
        camera->requestCloseSession();
    }
    if (environment_.settings) {
        const QByteArray geometry = toolkit_.mainWindowGeometry();
        if (!geometry.isEmpty())
            environment_.settings->setValue(kWindowGeometryKey, geometry);
    }
}

void ImporterController::buildMenu() {
    MenuDescription menu;
    menu.title = QStringLiteral("Quelmar Importer");
    menu.items = {
        {QStringLiteral("Acerca de Quelmar Importer"), QString(), [this] { toolkit_.showAboutPanel(); }},
        {QString(), QString(), {}},
        {QStringLiteral("Comprobar copias…"), QString(), [this] { checkAllCopies(); }},
        {QString(), QString(), {}},
        {QStringLiteral("Salir"), QStringLiteral("Ctrl+Q"), [this] { terminate(); }},
    };
    toolkit_.setMainMenu(menu);
}

bool ImporterController::windowShouldClose() {
    if (!runUnderway()) {
        return true;
    }
    confirmQuit();
    return false;
}

void ImporterController::terminate() {
    if (!runUnderway()) {
        toolkit_.quit();
        return;
    }
    confirmQuit();
}

void ImporterController::confirmQuit() {
    if (quitQuestionOpen_) {
        return;
    }
    quitQuestionOpen_ = true;
    AlertDescription alert;
    alert.style = AlertStyle::Warning;
    if (deletionUnderway()) {
        alert.messageText = QStringLiteral("Hay un borrado en curso.");
        alert.informativeText = QStringLiteral(
            "El iPhone termina el borrado que ya recibió, pero si salís ahora no vas a ver su resultado.");
        alert.buttons = {QStringLiteral("Salir"), QStringLiteral("Cancelar")};
    } else {
        alert.messageText = QStringLiteral("Hay una importación en curso.");
        // The connections to a real phone cannot interrupt a file on its way: it is kept if it
        // arrives before the program closes, and otherwise nothing of it stays.
        alert.informativeText = QStringLiteral(
            "Si salís ahora, el archivo que se está copiando se guarda si termina de llegar en unos "
            "segundos; si no, se descarta sin dejar nada a medias. Los demás quedan pendientes. Lo ya "
            "copiado y verificado queda registrado.");
        alert.buttons = {QStringLiteral("Detener y salir"), QStringLiteral("Cancelar")};
    }
    toolkit_.beginSheet(alert, [controller = QPointer(this)](int response, const QString&) {
        if (!controller) {
            return;
        }
        controller->quitQuestionOpen_ = false;
        if (response == AlertFirstButtonReturn) {
            controller->stopRunAndQuit();
        }
    });
}

void ImporterController::stopRunAndQuit() {
    // The run may have ended while the question was open.
    if (!run_ || deletionUnderway()) {
        toolkit_.quit();
        return;
    }
    quitAfterRun_ = true;
    // The run ends once the phone has discarded the file under way, and the program quits. A phone
    // that does not answer does not keep the program open.
    abandonImport();
    QTimer::singleShot(kQuitGraceMs, this, [this] { toolkit_.quit(); });
}
