// One whole import in a process of its own, for the crash test to kill at any moment: the real
// controller imports everything pending from a simulated phone, then the process exits.
//
//   import_child PHONE_FOLDER DESTINATION [--borrar-despues]
//
// With --borrar-despues the window's "delete after importing" box is ticked: the run ends by deleting
// from the phone what it verified.
// Prints the final status line; exits 0 when the run ended (or nothing was pending).

#include "app/importer_controller.h"
#include "device/simulated/simulated_phone.h"
#include "tests/support/recording_toolkit.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool deleteAfter = arguments.size() == 4 && arguments.at(3) == QLatin1String("--borrar-despues");
    if (arguments.size() != 3 && !deleteAfter) {
        std::fprintf(stderr, "uso: import_child CARPETA_DEL_TELEFONO DESTINO [--borrar-despues]\n");
        return 2;
    }
    RecordingToolkit toolkit;
    ImporterController controller(ControllerEnvironment{
        &toolkit, nullptr, simulatedPhoneBrowserFactory(arguments.at(1), SimulatedPhoneOptions{0, 5}),
        arguments.at(2)});
    controller.applicationDidFinishLaunching();
    toolkit.checkbox.setOn(deleteAfter);

    const QString ready =
        QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo.");
    bool started = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started && toolkit.statusLabel.text() == ready) {
            started = true;
            controller.importAllRemaining();
        }
        if (started && !controller.isBusy()) {
            std::printf("%s\n", qPrintable(toolkit.statusLabel.text()));
            QCoreApplication::quit();
        }
    });
    poll.start(2);
    return QApplication::exec();
}
