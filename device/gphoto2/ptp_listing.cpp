/*
 * Turns storage folder names and event texts into ids and kinds by matching the whole string. The
 * three functions share no state, and text that doesn't match gives an empty result instead of an
 * error.
 */
#include "device/gphoto2/ptp_listing.h"

#include <QRegularExpression>

namespace {

const QLatin1String placeholderStorageName("store_feedface");

} // namespace

bool isPlaceholderStorage(const QString& topLevelFolder) {
    return topLevelFolder.compare(placeholderStorageName, Qt::CaseInsensitive) == 0;
}

PtpEventText parsePtpEventText(const QString& text) {
    // At most eight hex digits are accepted, so the conversion always fits 32 bits: "PTP
    // ObjectRemoved, Param1 1a" gives parameter 26.
    static const QRegularExpression pattern(
        QStringLiteral("^PTP (StoreAdded|StoreRemoved|ObjectRemoved), Param1 ([0-9A-Fa-f]{1,8})\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return {};
    }
    const QString what = match.captured(1);
    PtpEventText parsed;
    parsed.parameter = match.captured(2).toUInt(nullptr, 16);
    if (what == QLatin1String("StoreAdded")) {
        parsed.kind = PtpEventText::Kind::StoreAdded;
    } else if (what == QLatin1String("StoreRemoved")) {
        parsed.kind = PtpEventText::Kind::StoreRemoved;
    } else {
        parsed.kind = PtpEventText::Kind::ObjectRemoved;
    }
    return parsed;
}

// The name comes without its leading slash. "store_feedface" matches too, so an id alone doesn't
// rule out the placeholder.
std::optional<quint32> storageIdOfFolder(const QString& topLevelFolder) {
    static const QRegularExpression pattern(QStringLiteral("^store_([0-9A-Fa-f]{8})$"));
    const QRegularExpressionMatch match = pattern.match(topLevelFolder);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toUInt(nullptr, 16);
}
