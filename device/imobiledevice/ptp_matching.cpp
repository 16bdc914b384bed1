/*
 * Finds the one PTP object that is a given file of the file service, or says in Spanish why there
 * is none. matchOverPtp narrows the list by stem and kind, and misfit then compares size and
 * capture date. A single fit gives the index; with none or several the file stays on the iPhone,
 * and the reason names the nearest miss or the number of candidates.
 */
#include "device/imobiledevice/ptp_matching.h"

#include "device/media_names.h"
#include "files/file_names.h"

namespace {

// The order matters: matchOverPtp compares these values, and a smaller one counts as the nearer
// miss.
enum class Misfit { None, Size, Date, NoDate };

bool sameCapture(const MatchedFile& a, const MatchedFile& b) {
    // Both dates must be present, which misfit checks first. In the same second, 120 ms against
    // 480 ms differ, while 120 ms against none agree.
    if (a.captureDate->toSecsSinceEpoch() != b.captureDate->toSecsSinceEpoch())
        return false;
    // A header without sub-seconds (or a cache from before they were read) compares to the second.
    return !a.captureMilliseconds || !b.captureMilliseconds ||
           *a.captureMilliseconds == *b.captureMilliseconds;
}

Misfit misfit(const MatchedFile& original, const MatchedFile& candidate) {
    const bool sameExtension =
        splitStemAndExtension(original.name)
            .extension.compare(splitStemAndExtension(candidate.name).extension, Qt::CaseInsensitive) == 0;
    // Size counts only under the same extension, because a converted file, say IMG_0001.JPG for
    // IMG_0001.HEIC, has another size anyway.
    if (sameExtension && original.size != candidate.size)
        return Misfit::Size;
    if (original.captureDate && candidate.captureDate)
        return sameCapture(original, candidate) ? Misfit::None : Misfit::Date;
    // With a date missing, equal name and size are enough; a converted file has nothing left to
    // prove it is the same.
    return sameExtension ? Misfit::None : Misfit::NoDate;
}

/// What the camera connection shows instead of the original, after "la conexión de cámara del iPhone".
QString shownAs(Misfit nearest) {
    switch (nearest) {
    case Misfit::None:
        break;
    case Misfit::Size:
        return QStringLiteral("muestra un archivo de ese nombre con otro tamaño");
    case Misfit::Date:
        return QStringLiteral("muestra un archivo de ese nombre con otra fecha de captura");
    case Misfit::NoDate:
        return QStringLiteral(
            "lo muestra convertido y sin fecha de captura con la que comprobar que es el mismo");
    }
    return QStringLiteral("no muestra ningún archivo de ese nombre y tipo");
}

QString kept(const QString& name, const QString& why) {
    // Both arguments go in one call, so a "%2" inside a file name is not taken for a placeholder.
    return QStringLiteral("%1: %2; queda en el iPhone.").arg(name, why);
}

} // namespace

PtpMatch matchOverPtp(const MatchedFile& original, const QList<MatchedFile>& ptpFiles) {
    PtpMatch match;
    const StemAndExtension parts = splitStemAndExtension(original.name);
    const MediaKind kind = mediaKindOf(original.name);
    bool sameExtensionSeen = false;
    bool otherExtensionSeen = false;
    QList<qsizetype> fitting;
    Misfit closest = Misfit::None;
    for (qsizetype index = 0; index < ptpFiles.size(); ++index) {
        const QString& name = ptpFiles.at(index).name;
        const StemAndExtension candidate = splitStemAndExtension(name);
        // The kind keeps apart IMG_0001.HEIC and IMG_0001.MOV, the halves of a Live Photo. Files
        // of kind Other match nothing.
        if (kind == MediaKind::Other || mediaKindOf(name) != kind ||
            candidate.stem.compare(parts.stem, Qt::CaseInsensitive) != 0)
            continue;
        (candidate.extension.compare(parts.extension, Qt::CaseInsensitive) == 0 ? sameExtensionSeen
                                                                                : otherExtensionSeen) = true;
        const Misfit why = misfit(original, ptpFiles.at(index));
        if (why == Misfit::None)
            fitting.append(index);
        // The reason told is the nearest miss: a date that differs says more than a missing one.
        else if (closest == Misfit::None || why < closest)
            closest = why;
    }
    // Set before the returns, so it holds for a successful match too: IMG_0001.HEIC shown only as
    // IMG_0001.JPG gives true, shown as both gives false.
    match.converted = otherExtensionSeen && !sameExtensionSeen;
    if (fitting.size() == 1) {
        match.index = fitting.first();
        return match;
    }
    if (fitting.size() > 1) {
        match.reason =
            kept(original.name, QStringLiteral("la conexión de cámara del iPhone muestra %1 archivos que "
                                               "podrían ser este y no se borra uno al azar")
                                    .arg(fitting.size()));
        return match;
    }
    match.reason =
        kept(original.name, QStringLiteral("la conexión de cámara del iPhone ") + shownAs(closest));
    return match;
}
