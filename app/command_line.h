#pragma once

#include <QString>
#include <QStringList>

#include <optional>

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
