#include "app/importer_controller.h"

#include <QDir>
#include <QStandardPaths>

namespace {

/// Where the copies go when the setting is absent or empty.
QString defaultDestinationRoot() {
    // The user's pictures folder as the desktop names it (XDG), e.g. ~/Imágenes.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath();
    return pictures + QStringLiteral("/Fotos y Videos");
}

}  // namespace

void ImporterController::applicationDidFinishLaunching() {
    QString path = environment_.destinationOverride.value_or(QString());
    if (path.isEmpty() && environment_.settings) {
        path = environment_.settings->value(kDestinationRootKey).toString();
    }
    destinationRoot = path.isEmpty() ? defaultDestinationRoot() : path;
    files.clear();
    receipts = ImportRecord();
    thumbnailCache.clear();
    thumbnailRequests.clear();
    buildMenu();
    buildWindow();
    loadReceipts();
    startBrowsing();
    toolkit_.activateIgnoringOtherApps();
}

void ImporterController::applicationWillTerminate() {
    settleRecord();
    if (browser) {
        browser->stop();
    }
    if (camera) {
        camera->requestCloseSession();
    }
}

void ImporterController::buildMenu() {
    MenuDescription menu;
    menu.title = QStringLiteral("Quelmar Importer");
    menu.items = {
        {QStringLiteral("Acerca de Quelmar Importer"), QString(), [this] { toolkit_.showAboutPanel(); }},
        {QString(), QString(), {}},
        {QStringLiteral("Salir"), QStringLiteral("Ctrl+Q"), [this] { toolkit_.quit(); }},
    };
    toolkit_.setMainMenu(menu);
}
