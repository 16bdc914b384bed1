// The program's answers on a terminal without a display: QApplication would abort there, so any of
// these that reached it would end with a signal instead of its exit code.

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// What one run left behind. The exit code stays -1 when the program did not start, timed out or
// died by a signal, which matches no expected code below.
struct Answer {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

Answer runWithoutDisplay(const QStringList& arguments) {
    // Starts from the inherited environment and takes out only what could give Qt a screen.
    // QT_QPA_PLATFORM goes too: a value such as "offscreen" would let QApplication start and hide
    // that it was reached.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUELMAR_EXECUTABLE), arguments);
    Answer run;
    if (!process.waitForFinished(60'000)) {
        process.kill();
        // Waits for the killed process to end before `process` is destroyed; the answer goes back
        // with -1 and no output.
        process.waitForFinished();
        return run;
    }
    // After a crash QProcess's exit code means nothing, so -1 is kept; the output is still read
    // below, for the failure message.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    return run;
}

struct Case {
    const char* what;
    QStringList arguments;
    int exitCode;
    QStringList inOutput; ///< on standard output when the exit code is 0, on standard error otherwise
};

TEST(CommandLineTest, AnswersWithoutADisplay) {
    const Case cases[] = {
        {"help",
         {QStringLiteral("--help")},
         0,
         {QStringLiteral("Uso:"), QStringLiteral("--simulated-phone <carpeta>"),
          QStringLiteral("Muestra esta ayuda.")}},
        {"short help", {QStringLiteral("-h")}, 0, {QStringLiteral("--destination <carpeta>")}},
        {"version", {QStringLiteral("--version")}, 0, {QStringLiteral("Quelmar Importer 0.")}},
        {"a Qt option before the version",
         {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-v")},
         0,
         {QStringLiteral("Quelmar Importer 0.")}},
        {"unknown option",
         {QStringLiteral("--borrar-todo")},
         2,
         {QStringLiteral("borrar-todo"), QStringLiteral("Usá --help para ver las opciones.")}},
        {"unknown option beside help",
         {QStringLiteral("--help"), QStringLiteral("-x")},
         2,
         {QStringLiteral("x")}},
        {"missing value", {QStringLiteral("--destination")}, 2, {QStringLiteral("--destination")}},
    };
    for (const Case& c : cases) {
        // Names the case in each failure, since the expectations do not stop the loop and later
        // cases still run.
        SCOPED_TRACE(c.what);
        const Answer run = runWithoutDisplay(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
        // The stream follows the expected code, not the one received: if "--help -x" wrongly ended
        // with 0, its text would still be looked for on standard error.
        const QString& output = c.exitCode == 0 ? run.standardOutput : run.standardError;
        for (const QString& text : c.inOutput) {
            EXPECT_TRUE(output.contains(text)) << output.toStdString();
        }
        // A refused command line must print nothing on standard output, so "--help -x" may not
        // show the help before failing.
        if (c.exitCode != 0) {
            EXPECT_TRUE(run.standardOutput.isEmpty()) << run.standardOutput.toStdString();
        }
    }
}

} // namespace
