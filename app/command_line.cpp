/*
 * Turns the arguments of a start with a window into a `CommandLine`: either run options, or a text
 * with an exit code. The shared options and Qt's own are registered with one parser first, because
 * a word it does not know makes the parse fail. After that a usage error comes before the help,
 * the help before the version, and only then are the run options read.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <array>

namespace {

struct QtOwnOption {
    const char* name;
    bool takesValue;
};

// What QGuiApplication and QApplication take from the command line themselves. The program's parser
// runs before them and must not call these unknown.
constexpr std::array QtOwnOptions{
    QtOwnOption{"platform", true},
    QtOwnOption{"platformpluginpath", true},
    QtOwnOption{"platformtheme", true},
    QtOwnOption{"plugin", true},
    QtOwnOption{"qwindowgeometry", true},
    QtOwnOption{"geometry", true},
    QtOwnOption{"qwindowtitle", true},
    QtOwnOption{"title", true},
    QtOwnOption{"qwindowicon", true},
    QtOwnOption{"icon", true},
    QtOwnOption{"session", true},
    QtOwnOption{"display", true},
    QtOwnOption{"name", true},
    QtOwnOption{"style", true},
    QtOwnOption{"stylesheet", true},
    QtOwnOption{"reverse", false},
    QtOwnOption{"widgetcount", false},
    QtOwnOption{"nograb", false},
    QtOwnOption{"dograb", false},
    QtOwnOption{"sync", false},
};

QString usageError(const QString& problem) {
    return problem + QStringLiteral("\nUsá --help para ver las opciones.\n");
}

} // namespace

CommandLine readCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's options are single-dash words: "-platform" is one option, not eight letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Importa fotos y videos del iPhone a una carpeta."));
    // Qt's own help option would describe itself in English. The window-less mode reads its
    // options before this parser; named here so that the help tells of it.
    const SharedOptions options(
        QStringLiteral("Trabaja sin ventana, desde la terminal; --sin-ventana --help muestra cómo."));
    // The names bind by position, so they must follow the order of the fields in `SharedOptions`.
    // The fields share one type, and swapping two there would swap their meaning here without a
    // compile error.
    const auto& [help, version, windowless, destination, simulatedPhone, cameraModel, cameraPort] = options;
    parser.addOptions({help, version, windowless, simulatedPhone, destination, cameraModel, cameraPort});
    for (const QtOwnOption& qtOption : QtOwnOptions) {
        QCommandLineOption option(QString::fromLatin1(qtOption.name));
        // A value name is what makes the parser expect a value. Without it, the word after
        // `-style` would be taken for a positional argument.
        if (qtOption.takesValue)
            option.setValueName(QStringLiteral("valor"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine commandLine;
    // `parse` only reports failure, where `process` would print and end the program itself; the
    // caller gets to decide.
    if (!parser.parse(arguments)) {
        commandLine.exitCode = UsageErrorExitCode;
        commandLine.output = usageError(parser.errorText());
        commandLine.outputIsError = true;
        return commandLine;
    }
    if (parser.isSet(help)) {
        commandLine.exitCode = 0;
        commandLine.output = parser.helpText();
        return commandLine;
    }
    if (parser.isSet(version)) {
        commandLine.exitCode = 0;
        commandLine.output =
            QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n';
        return commandLine;
    }

    const auto valueOf = [&parser](const QCommandLineOption& option) -> std::optional<QString> {
        // `value` alone gives an empty string for an option that was not given, so `isSet` is what
        // tells absent from empty.
        return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
    };
    const auto absoluteFolder = [&parser](const QCommandLineOption& option) -> std::optional<QString> {
        // Relative paths are resolved against the current folder now: started in `/tmp`,
        // `--destino fotos` becomes `/tmp/fotos`. A later change of folder cannot move them.
        return parser.isSet(option) ? std::optional(QDir(parser.value(option)).absolutePath()) : std::nullopt;
    };
    commandLine.options.simulatedPhone = absoluteFolder(simulatedPhone);
    commandLine.options.destination = absoluteFolder(destination);
    commandLine.options.cameraModel = valueOf(cameraModel);
    commandLine.options.cameraPort = valueOf(cameraPort);
    return commandLine;
}
