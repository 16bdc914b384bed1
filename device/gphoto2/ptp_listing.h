#pragma once

#include <QString>

#include <optional>

// What libgphoto2's PTP driver shows of an iPhone's storages and reports of its events, as texts.

/// The placeholder storage a locked or untrusting iPhone shows instead of its own.
bool isPlaceholderStorage(const QString& topLevelFolder);

/// What one of the texts that libgphoto2's PTP driver reports as an unknown event says.
struct PtpEventText {
    enum class Kind { Other, StoreAdded, StoreRemoved, ObjectRemoved };
    Kind kind = Kind::Other;
    quint32 parameter = 0;
};
PtpEventText parsePtpEventText(const QString& text);

/// The storage id that a top-level folder such as "store_00010001" names.
std::optional<quint32> storageIdOfFolder(const QString& topLevelFolder);
