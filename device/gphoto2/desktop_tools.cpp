/*
 * Runs small desktop programs with a time limit and turns their output into optional answers.
 * runTool is the common path: both the name lookup and the two gio calls go through it, and a
 * missing program, a timeout or a non-zero exit all come back as nullopt. The unmount lists the
 * mounts, picks the one whose address matches the phone and passes that address back to gio.
 */
#include "device/gphoto2/desktop_tools.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace {

constexpr int nameLookupTimeoutMs = 3000;
constexpr int gioTimeoutMs = 5000;
constexpr int pollMs = 50;

} // namespace

std::optional<QString> runTool(const QString& program, const QStringList& arguments, int timeoutMs,
                               const std::atomic<bool>* stop) {
    // Looked up first, so that a program that is not installed costs no process start and no wait.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(path, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        return std::nullopt;
    }
    // The wait is cut into slices of pollMs so that `stop` is noticed within about 50 ms.
    // waitForFinished also answers false for a process that has already ended, hence the look at
    // the state.
    for (int waited = 0; !process.waitForFinished(pollMs); waited += pollMs) {
        if (waited >= timeoutMs || (stop && stop->load()) || process.state() == QProcess::NotRunning) {
            break;
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString udidForUsbSerial(const QString& usbSerial) {
    static const QRegularExpression recentSerial(QStringLiteral("^[0-9A-Fa-f]{24}$"));
    if (recentSerial.match(usbSerial).hasMatch()) {
        // Example: 00008030001A2B3C4D5E6F70 becomes 00008030-001A2B3C4D5E6F70. Any other length or
        // character leaves the serial as it came.
        return usbSerial.left(8) + QLatin1Char('-') + usbSerial.mid(8);
    }
    return usbSerial;
}

PhoneNameLookup systemPhoneNameLookup() {
    return [](const QString& usbSerial, const std::atomic<bool>& stop) -> std::optional<QString> {
        if (usbSerial.isEmpty()) {
            return std::nullopt;
        }
        const std::optional<QString> output =
            runTool(QStringLiteral("ideviceinfo"),
                    {QStringLiteral("-s"), QStringLiteral("-k"), QStringLiteral("DeviceName"),
                     QStringLiteral("-u"), udidForUsbSerial(usbSerial)},
                    nameLookupTimeoutMs, &stop);
        if (!output) {
            return std::nullopt;
        }
        const QString name = output->trimmed();
        // A name is a single line; output of several lines is taken as something else.
        if (name.isEmpty() || name.contains(QLatin1Char('\n'))) {
            return std::nullopt;
        }
        return name;
    };
}

std::optional<QString> findGphoto2Mount(const QString& gioMountList, const QString& port,
                                        const QString& usbSerial) {
    static const QRegularExpression address(QStringLiteral("gphoto2://[^\\s]+"));
    const QString bracketed = QLatin1Char('[') + port + QLatin1Char(']');
    QRegularExpressionMatchIterator matches = address.globalMatch(gioMountList);
    while (matches.hasNext()) {
        const QString uri = matches.next().captured(0);
        const QString plain = QUrl::fromPercentEncoding(uri.toUtf8());
        // An empty serial is contained in every string, so without the isEmpty test it would match
        // the first mount of another camera.
        if ((!port.isEmpty() && plain.contains(bracketed)) ||
            (!usbSerial.isEmpty() && plain.contains(usbSerial, Qt::CaseInsensitive))) {
            return uri;
        }
    }
    return std::nullopt;
}

GvfsOutcome unmountGphoto2Mount(const QString& port, const QString& usbSerial) {
    const std::optional<QString> list =
        runTool(QStringLiteral("gio"), {QStringLiteral("mount"), QStringLiteral("-l")}, gioTimeoutMs);
    if (!list) {
        return GvfsOutcome::NoMount;
    }
    const std::optional<QString> uri = findGphoto2Mount(*list, port, usbSerial);
    if (!uri) {
        return GvfsOutcome::NoMount;
    }
    const bool unmounted =
        runTool(QStringLiteral("gio"), {QStringLiteral("mount"), QStringLiteral("-u"), *uri}, gioTimeoutMs)
            .has_value();
    return unmounted ? GvfsOutcome::Unmounted : GvfsOutcome::UnmountFailed;
}
