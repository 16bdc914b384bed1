#include "app/importer_controller.h"
#include "device/gphoto2/gphoto2_browser.h"
#include "device/simulated/simulated_phone.h"
#include "ui/qt/qt_toolkit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QSettings>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quelmar"));
    QApplication::setApplicationName(QStringLiteral("Quelmar Importer"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quelmar Importer"));
    QApplication::setApplicationVersion(QStringLiteral(QUELMAR_VERSION));
    // Made first: it brings Qt's own texts in Spanish, those of the command line's help included.
    QtToolkit toolkit(application);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Importa fotos y videos del iPhone a una carpeta."));
    // Qt's own help option would describe itself in English.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Muestra esta ayuda."));
    parser.addOption(help);
    parser.addVersionOption();
    const QCommandLineOption simulatedPhone(
        QStringLiteral("simulated-phone"),
        QStringLiteral("Usa como iPhone la carpeta indicada, con su phone.json."), QStringLiteral("carpeta"));
    const QCommandLineOption destination(
        QStringLiteral("destination"), QStringLiteral("Copia en esta carpeta solo esta vez, sin guardarla."),
        QStringLiteral("carpeta"));
    const QCommandLineOption cameraModel(
        QStringLiteral("camera-model"),
        QStringLiteral("Abre este modelo de libgphoto2 en lugar de esperar un iPhone."),
        QStringLiteral("modelo"));
    const QCommandLineOption cameraPort(
        QStringLiteral("camera-port"),
        QStringLiteral("Puerto de libgphoto2 del modelo indicado, p. ej. usb:001,004."),
        QStringLiteral("puerto"));
    parser.addOptions({simulatedPhone, destination, cameraModel, cameraPort});
    parser.process(application);
    if (parser.isSet(help))
        parser.showHelp();

    const auto valueOf = [&parser](const QCommandLineOption& option) -> std::optional<QString> {
        return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
    };
    const auto absoluteFolder = [&](const QCommandLineOption& option) -> std::optional<QString> {
        return parser.isSet(option) ? std::optional(QDir(parser.value(option)).absolutePath()) : std::nullopt;
    };

    QSettings settings;
    const std::optional<QString> phoneFolder = absoluteFolder(simulatedPhone);
    const DeviceBrowserFactory browserFactory =
        phoneFolder ? simulatedPhoneBrowserFactory(*phoneFolder)
                    : gphoto2BrowserFactory(Gphoto2BrowserOptions{valueOf(cameraModel), valueOf(cameraPort)});

    ImporterController controller(
        ControllerEnvironment{&toolkit, &settings, browserFactory, absoluteFolder(destination)});
    return toolkit.run(controller);
}
