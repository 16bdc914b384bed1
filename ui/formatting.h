#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

/// A file's date as the table and the preview show it: the system locale's medium date and short
/// time, in local time; "Sin fecha disponible" without a date.
QString formatFileDate(const std::optional<QDateTime>& date);

/// A byte count in decimal units ("1,2 MB"), the same text in the table and the preview.
QString formatFileSize(qint64 bytes);
