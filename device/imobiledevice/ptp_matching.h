#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

/// A file as one connection to the phone shows it: what the matching compares.
struct MatchedFile {
    QString name;
    qint64 size = 0;
    std::optional<QDateTime> captureDate;   ///< EXIF DateTimeOriginal or the QuickTime creation date
    std::optional<int> captureMilliseconds; ///< EXIF SubSecTimeOriginal
};

/// Which object of the phone's camera connection is an original of its file service.
struct PtpMatch {
    /// The index of the one object that is the original; absent when none or several fit.
    std::optional<qsizetype> index;
    /// Why there is no index, in Spanish, naming the file.
    QString reason;
    /// The camera connection shows the original's stem and kind only under another extension: the
    /// phone converts what it sends ("Automatic" transfer setting).
    bool converted = false;
};

/// The phone's transfer setting may show a photo over PTP with another extension and another size, and in
/// month folders rather than DCIM's: what survives is the name's stem, the kind of file and the capture
/// date. Those must agree, the size too when both sides show the same extension, and exactly one object
/// must fit. A file without a capture date on either side fits only an object of its exact name and size.
PtpMatch matchOverPtp(const MatchedFile& original, const QList<MatchedFile>& ptpFiles);
