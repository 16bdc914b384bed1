// One whole import in a process of its own, for the crash test to kill at any moment: the real
// controller imports everything pending from a simulated phone, then the process exits.
//
//   import_child PHONE_FOLDER DESTINATION
//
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
    if (arguments.size() != 3) {
        std::fprintf(stderr, "uso: import_child CARPETA_DEL_TELEFONO DESTINO\n");
        return 2;
    }
    RecordingToolkit toolkit;
    ImporterController controller(ControllerEnvironment{
        &toolkit, nullptr, simulatedPhoneBrowserFactory(arguments.at(1), SimulatedPhoneOptions{0, 5}),
        arguments.at(2)});
    controller.applicationDidFinishLaunching();

    const QString ready =
        QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo.");
    bool started = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started && toolkit.statusLabel.text() == ready) {
            started = true;
            controller.importAllRemaining();
        }
        if (started && !controller.busy) {
            std::printf("%s\n", qPrintable(toolkit.statusLabel.text()));
            QCoreApplication::quit();
        }
    });
    poll.start(2);
    return QApplication::exec();
}
