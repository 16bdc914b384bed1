#pragma once

// The importer without a window: the same controller, driven by options from a terminal, a script
// or a service, through the console toolkit.

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

inline const QString kCommandLineModeOption = QStringLiteral("--sin-ventana");

/// What the process answers; scripts and services rely on these numbers.
enum class ExitCode {
    Done = 0,
    SomeFilesFailed = 1,
    WrongUsage = 2,
    NoPhone = 3,
    PhoneLocked = 4,
    DestinationNotWritable = 5,
    Interrupted = 130, ///< Ctrl+C; a service's stop (SIGTERM) answers 143
};

struct CommandLineRequest {
    enum class Import { None, Batch, Pending, Named };
    bool list = false;
    bool json = false;
    Import import = Import::None;
    int batchSize = 0;
    QStringList names;
    bool deleteImported = false;
    bool checkCopies = false;
    int waitSeconds = 10;
    std::optional<QString> destination;
    std::optional<QString> simulatedPhone;
    std::optional<QString> cameraModel;
    std::optional<QString> cameraPort;
    bool help = false;
    bool version = false;
};

/// Reads the options that follow the program's name; a wrong use comes back as its message.
std::variant<CommandLineRequest, QString> parseCommandLine(const QStringList& arguments);
/// --comprobar: every copy the destination's record vouches for, read back; Ctrl+C stops it. Answers
/// the exit code.
int checkCopiesFromCommandLine(const CommandLineRequest& request);
/// The command line's own help, with its exit codes.
QString commandLineHelpText();

/// Whether the arguments ask for the importer without its window.
bool isCommandLineMode(int argc, char** argv);

/// Runs the importer without a window and answers the process's exit code. Needs no display.
int runCommandLineMode(int argc, char** argv);
