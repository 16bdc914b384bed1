/*
 * Starts the importer with or without a window. The command-line mode is tried first and, when it
 * applies, supplies the exit code itself. Otherwise the options are parsed under a short-lived
 * application object, and the run may already end there with a printed answer. If not, they choose
 * the phone backend and the destination for the controller that the toolkit runs.
 */
#include "app/command_line.h"
#include "app/command_line_mode.h"
#include "app/importer_controller.h"
#include "device/phone_backends.h"
#include "ui/qt/qt_toolkit.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <cstdio>

namespace {

/// Read with a window-less application: --help, --version and a mistyped option answer on a terminal
/// that has no display, where QApplication would abort.
CommandLine readCommandLine(int& argc, char** argv) {
    // Destroyed on return, since Qt allows one application object at a time and main builds a
    // QApplication later.
    QCoreApplication reader(argc, argv);
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    return readCommandLine(QCoreApplication::arguments());
}

} // namespace

int main(int argc, char** argv) {
    // Decided before any application object exists: without the window no display is needed.
    if (isCommandLineMode(argc, argv))
        return runCommandLineMode(argc, argv);

    // A default-constructed QSettings finds its store through these names, so they are set before
    // settings exists.
    QCoreApplication::setOrganizationName(QStringLiteral("Quelmar"));
    QCoreApplication::setApplicationName(QStringLiteral("Quelmar Importer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUELMAR_VERSION));

    const CommandLine commandLine = readCommandLine(argc, argv);
    // Tests that a code is present, not its value, so a code of 0 also prints and ends here.
    if (commandLine.exitCode) {
        std::fputs(commandLine.output.toLocal8Bit().constData(), commandLine.outputIsError ? stderr : stdout);
        return *commandLine.exitCode;
    }
    const CommandLineOptions& options = commandLine.options;

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quelmar Importer"));
    QtToolkit toolkit(application);

    QSettings settings;
    const DeviceBrowserFactory browserFactory =
        phoneBackends(PhoneBackendChoice{options.simulatedPhone, options.cameraModel, options.cameraPort});

    ImporterController controller(
        ControllerEnvironment{&toolkit, &settings, browserFactory, options.destination});
    return toolkit.run(controller);
}
