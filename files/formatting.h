#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include <QLocale>

/// The program speaks Spanish whatever the desktop's language: its numbers, sizes and dates too.
QLocale displayLocale();

/// A file's date as the table and the preview show it: a medium date and a short time in Spanish, in
/// local time; "Sin fecha disponible" without a date.
QString formatFileDate(const std::optional<QDateTime>& date);

/// A byte count in decimal units ("1,2 MB"), the same text in the table and the preview.
QString formatFileSize(qint64 bytes);
