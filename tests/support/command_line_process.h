/*
 * Builds a controlled environment, starts the program in it and collects its exit code and both
 * output streams. Starting and finishing are separate so that a test can act while the program
 * runs; runCommandLine joins them for the plain case.
 */
#pragma once

// The importer's executable run without its window, as a child process with no display at all.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

struct CommandLineResult {
    // Stays -1 when the program did not start, crashed or ran past the time limit.
    int exitCode = -1;
    QString out;
    QString err;
};

/// Started with "--sin-ventana" before `arguments`; its settings live under `configHome`.
inline std::unique_ptr<QProcess>
startCommandLine(const QStringList& arguments, const QString& configHome,
                 const QList<std::pair<QString, QString>>& extraEnvironment = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(display));
    }
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // Inserted last, so a test can override the settings above or bring a display back.
    for (const auto& [name, value] : extraEnvironment) {
        environment.insert(name, value);
    }
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral(QUELMAR_EXECUTABLE),
                   QStringList{QStringLiteral("--sin-ventana")} + arguments);
    return process;
}

inline CommandLineResult finishCommandLine(QProcess& process) {
    CommandLineResult result;
    // Waits up to two minutes. A second call for the same process would give -1, as nothing is
    // left to wait for.
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

inline CommandLineResult runCommandLine(const QStringList& arguments, const QString& configHome) {
    return finishCommandLine(*startCommandLine(arguments, configHome));
}
