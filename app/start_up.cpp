#include "app/importer_controller.h"

namespace {
const QString kDefaultDestinationRoot = QStringLiteral("/Volumes/DATA/Fotos y Videos");
}  // namespace

void ImporterController::applicationDidFinishLaunching() {
    QString path = environment_.destinationOverride.value_or(QString());
    if (path.isEmpty() && environment_.settings) {
        path = environment_.settings->value(kDestinationRootKey).toString();
    }
    destinationRoot = path.isEmpty() ? kDefaultDestinationRoot : path;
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
