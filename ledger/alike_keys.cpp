#include "ledger/alike_keys.h"

#include <QRegularExpression>

QString alikeFileKey(const QString& key) {
    // "device|name|size|seconds|group": the name may hold "|" itself, the fields around it do not.
    const qsizetype deviceEnd = key.indexOf(QLatin1Char('|'));
    const qsizetype groupStart = key.lastIndexOf(QLatin1Char('|'));
    const qsizetype secondsStart = groupStart > 0 ? key.lastIndexOf(QLatin1Char('|'), groupStart - 1) : -1;
    const qsizetype sizeStart = secondsStart > 0 ? key.lastIndexOf(QLatin1Char('|'), secondsStart - 1) : -1;
    if (deviceEnd <= 0 || sizeStart <= deviceEnd) {
        return QString();
    }
    QString device = key.left(deviceEnd);
    static const QRegularExpression udid(QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{16}$"));
    static const QRegularExpression hexadecimal(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (udid.match(device).hasMatch()) {
        device.remove(8, 1);
    }
    // Hexadecimal ids are spelled in either case; a name (a phone without ids) is kept as it is.
    if (hexadecimal.match(device).hasMatch()) {
        device = device.toUpper();
    }
    return device + key.mid(deviceEnd, groupStart - deviceEnd);
}
