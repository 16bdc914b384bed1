#include "files/formatting.h"

#include <QRegularExpression>

#include <algorithm>

QLocale displayLocale() {
    // The texts are Rioplatense Spanish; so are the formats that go with them.
    return QLocale(QLocale::Spanish, QLocale::Argentina);
}

QString formatFileDate(const std::optional<QDateTime>& date) {
    if (!date) {
        return QStringLiteral("Sin fecha disponible");
    }
    // Qt has no medium date style: the long one without the weekday and with the short month comes
    // closest ("7 mar 2024").
    const QLocale locale = displayLocale();
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    pattern.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Some locales put seconds in their short time; a short time has none.
    QString timePattern = locale.timeFormat(QLocale::ShortFormat);
    timePattern.remove(QRegularExpression(QStringLiteral("[:.]ss")));
    const QDateTime local = date->toLocalTime();
    return locale.toString(local.date(), pattern.trimmed()) + QStringLiteral(", ") +
           locale.toString(local.time(), timePattern);
}

QString formatFileSize(qint64 bytes) {
    // A phone may report any number; a negative one is no size at all (and the smallest one would
    // overflow the formatter's absolute value).
    return displayLocale().formattedDataSize(std::max<qint64>(bytes, 0), 1, QLocale::DataSizeSIFormat);
}
