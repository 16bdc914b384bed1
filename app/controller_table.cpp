#include "app/importer_controller.h"
#include "ui/formatting.h"

#include <QLocale>
#include <QRegularExpression>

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

int ImporterController::numberOfRows() { return int(files.size()); }

std::optional<TableCell> ImporterController::cellForColumn(const QString& columnIdentifier, int row) {
    if (row < 0 || row >= files.size()) {
        return std::nullopt;
    }
    const CameraFilePtr& file = files.at(row);
    TableCell cell;
    if (columnIdentifier == QLatin1String("preview")) {
        cell.kind = TableCell::Kind::Image;
        // Looking the picture up marks it as recently shown, so it is the last to go.
        if (const QImage* image = thumbnails_.image(keyForFile(*file))) {
            cell.image = *image;
        }
        requestListThumbnailForFile(file);
        return cell;
    }
    if (columnIdentifier == QLatin1String("name")) {
        cell.text = fileNameForFile(*file);
    } else if (columnIdentifier == QLatin1String("date")) {
        cell.text = formatFileDate(dateForFile(*file));
    } else if (columnIdentifier == QLatin1String("size")) {
        cell.text = formatFileSize(file->fileSize());
    } else if (columnIdentifier == QLatin1String("state")) {
        cell.breaksBetweenWords = true;
        if (importedRows_.value(row)) {
            cell.text = QStringLiteral("✓ Importado y verificado");
            cell.color = TextColor::SystemGreen;
            // A copy whose companions did not come along says so beside its tick.
            if (const auto note = failureReasons_.constFind(keyForFile(*file)); note != failureReasons_.constEnd()) {
                cell.text += QStringLiteral("; ") + *note;
            }
        } else if (const auto reason = failureReasons_.constFind(keyForFile(*file));
                   reason != failureReasons_.constEnd()) {
            cell.text = QStringLiteral("✗ %1").arg(*reason);
            cell.color = TextColor::SystemRed;
        } else if (records_.loading()) {
            cell.text = QStringLiteral("Leyendo el registro…");
            cell.color = TextColor::SecondaryLabel;
        } else {
            cell.text = QStringLiteral("Pendiente");
            cell.color = TextColor::SecondaryLabel;
        }
    }
    return cell;
}

void ImporterController::tableSelectionDidChange() {
    if (!restoringSelection_) {
        refreshUI();
    }
}
