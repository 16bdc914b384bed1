// --comprobar: the copies the destination's record vouches for, read back without a phone.

#include "app/command_line_mode.h"

#include "app/importer_controller.h"
#include "ledger/copy_check.h"
#include "ledger/record_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Written by the signal handler and read by the progress callback; `volatile sig_atomic_t` is a
// type that a handler may set. It is not put back to 0 afterwards.
volatile std::sig_atomic_t copyCheckInterrupted = 0;

} // namespace

/// --comprobar: the destination's record against its copies, without a phone. Ctrl+C stops it.
int checkCopiesFromCommandLine(const CommandLineRequest& request) {
    // Takes its location from the organization and application names, which must be set before
    // this runs.
    QSettings settings;
    const std::optional<QString> given =
        request.destination ? std::optional(QDir(*request.destination).absolutePath()) : std::nullopt;
    const QString root = chosenDestinationRoot(given, &settings);
    RecordStore store(root + QStringLiteral("/.QuelmarImporter"));
    const RecordReadResult read = store.load();
    if (read.outcome == RecordReadOutcome::Unreadable) {
        std::fprintf(stderr, "No se pudo leer el registro de importación de %s.\n", root.toUtf8().constData());
        return int(ExitCode::DestinationNotWritable);
    }
    // The handler only raises the flag, so a signal takes effect at the next progress report, not
    // in the middle of a read.
    for (const int signal : {SIGINT, SIGTERM}) {
        std::signal(signal, [](int) { copyCheckInterrupted = 1; });
    }
    const bool onTerminal = ::isatty(::fileno(stdout)) == 1;
    QElapsedTimer sinceReport;
    sinceReport.start();
    const RecordedCopiesCheck check = checkRecordedCopies(root, read.record, [&](qsizetype done, qsizetype total) {
        // At most four updates a second, and none into a pipe or file, where `\r` would not
        // overwrite the line.
        if (onTerminal && sinceReport.elapsed() >= 250) {
            sinceReport.restart();
            std::fprintf(stdout, "\rComprobando las copias: %lld de %lld…", qlonglong(done), qlonglong(total));
            std::fflush(stdout);
        }
        return copyCheckInterrupted == 0;
    });
    const auto [title, details] = ImporterController::copyCheckSummary(check);
    // The progress line has no newline of its own; on a terminal it is erased before the title
    // takes its place.
    std::fprintf(stdout, "%s%s\n", onTerminal ? "\r\033[K" : "", title.toUtf8().constData());
    if (!details.isEmpty()) {
        std::fprintf(stdout, "%s\n", details.toUtf8().constData());
    }
    // Comes before the verdict on the copies: a check cut short has not seen them all and must not
    // end as `Done`.
    if (check.stopped) {
        return int(ExitCode::Interrupted);
    }
    return check.missing.isEmpty() && check.changed.isEmpty() ? int(ExitCode::Done)
                                                              : int(ExitCode::SomeFilesFailed);
}
