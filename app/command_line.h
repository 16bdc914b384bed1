#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

#include <optional>

/// The options the window and the command line both take, in one table: the same names, the same
/// words in their help.
struct SharedOptions {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Muestra esta ayuda.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Muestra la versión.")};
    /// Its help differs: the window's tells how to reach the command line's own.
    QCommandLineOption windowless;
    // The same Spanish name as the command line's, beside the English one.
    QCommandLineOption destination{{QStringLiteral("destino"), QStringLiteral("destination")},
                                   QStringLiteral("Copia en esta carpeta solo esta vez, sin guardarla."),
                                   QStringLiteral("carpeta")};
    QCommandLineOption simulatedPhone{QStringLiteral("simulated-phone"),
                                      QStringLiteral("Usa como iPhone la carpeta indicada, con su phone.json."),
                                      QStringLiteral("carpeta")};
    QCommandLineOption cameraModel{QStringLiteral("camera-model"),
                                   QStringLiteral("Abre este modelo de libgphoto2 en lugar de esperar un iPhone."),
                                   QStringLiteral("modelo")};
    QCommandLineOption cameraPort{QStringLiteral("camera-port"),
                                  QStringLiteral("Puerto de libgphoto2 del modelo indicado, p. ej. usb:001,004."),
                                  QStringLiteral("puerto")};

    explicit SharedOptions(const QString& windowlessHelp)
        : windowless(QStringLiteral("sin-ventana"), windowlessHelp) {}
};

/// The options of a run of the program, each absent when not given.
struct CommandLineOptions {
    std::optional<QString> simulatedPhone; ///< absolute
    std::optional<QString> destination;    ///< absolute
    std::optional<QString> cameraModel;
    std::optional<QString> cameraPort;
};

/// What the command line asks for: a run with its options, or a text to print and an exit code
/// (the help, the version, or a usage error).
struct CommandLine {
    CommandLineOptions options;
    std::optional<int> exitCode;
    QString output;
    bool outputIsError = false;
};

/// Exit code of a command line the program does not understand.
inline constexpr int UsageErrorExitCode = 2;

/// Reads `arguments` (the program's name first). Needs a QCoreApplication, whose translator gives
/// the parser's own words, and no display; Qt's own options (-platform, -style, ...) are accepted and
/// left for QApplication.
CommandLine readCommandLine(const QStringList& arguments);
