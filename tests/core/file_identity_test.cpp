/*
 * Pins down how the attributes of a camera file become a display name, a date and the key under
 * which its receipt is stored. The functions are called directly on fake files and devices, with
 * no controller involved. The key brings the other two together, since it holds the file's name
 * and its date in whole seconds. Keys are saved in import records, so changing an expected key
 * here means that receipts written earlier no longer match their files.
 */
#include "ledger/file_identity.h"
#include "tests/support/fake_phone.h"

#include <gtest/gtest.h>

namespace {

// Fractions survive down to the millisecond, so 12.5 becomes 12500 ms. The rounding cases for the
// key depend on that.
QDateTime atSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), Qt::UTC);
}

struct NameCase {
    const char* what;
    std::optional<QString> originalFilename;
    std::optional<QString> name;
    QString expected;
};

// The original filename wins whenever it is present, even when empty: that case gives "archivo"
// and not IMG_0005.JPG. Of a path only the last component stays, and a result of ".", ".." or
// nothing becomes "archivo", so none of these names can stand for a folder.
TEST(FileIdentity, DisplayNameFallsBackAndKeepsTheLastComponent) {
    const NameCase cases[] = {
        {"original wins", QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0001.HEIC")},
        {"name without original", std::nullopt, QStringLiteral("IMG_0002.MOV"), QStringLiteral("IMG_0002.MOV")},
        {"path", QStringLiteral("DCIM/100APPLE/IMG_0003.JPG"), std::nullopt, QStringLiteral("IMG_0003.JPG")},
        {"trailing slash", QStringLiteral("DCIM/IMG_0004.JPG/"), std::nullopt, QStringLiteral("IMG_0004.JPG")},
        {"empty original is used", QString(), QStringLiteral("IMG_0005.JPG"), QStringLiteral("archivo")},
        {"neither", std::nullopt, std::nullopt, QStringLiteral("archivo")},
        {"parent folder", QStringLiteral(".."), std::nullopt, QStringLiteral("archivo")},
        {"climbing path", QStringLiteral("../../etc/.."), std::nullopt, QStringLiteral("archivo")},
        {"only slashes", QStringLiteral("///"), std::nullopt, QStringLiteral("archivo")},
        {"dot", QStringLiteral("a/."), std::nullopt, QStringLiteral("archivo")},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        CameraFileAttributes attributes;
        attributes.originalFilename = c.originalFilename;
        attributes.name = c.name;
        EXPECT_EQ(displayNameOfFile(FakeCameraFile(attributes)), c.expected);
    }
}

// Attributes are added from the weakest to the strongest, checking the answer as it changes. Order
// of preference decides, not age: 300 beats both the earlier 100 and the later 500, and then 900
// beats them all because creationDate comes first.
TEST(FileIdentity, DateTakesTheFirstPresentAttributeWithoutComparing) {
    CameraFileAttributes attributes;
    EXPECT_FALSE(dateOfFile(FakeCameraFile(attributes)).has_value());
    attributes.fileModificationDate = atSeconds(500);
    EXPECT_EQ(dateOfFile(FakeCameraFile(attributes)), atSeconds(500));
    attributes.fileCreationDate = atSeconds(100);
    attributes.exifCreationDate = atSeconds(300);
    EXPECT_EQ(dateOfFile(FakeCameraFile(attributes)), atSeconds(300));
    attributes.creationDate = atSeconds(900);
    EXPECT_EQ(dateOfFile(FakeCameraFile(attributes)), atSeconds(900));
}

// The device fields and the group may be absent, which differs from being empty. With withDevice
// false, fileKey gets a null device and the identity fields of the case play no part.
struct KeyCase {
    const char* what;
    std::optional<QString> persistentID, serial, deviceName;
    bool withDevice;
    std::optional<double> seconds;
    qint64 size;
    std::optional<QString> group;
    QString expected;
};

// The fields are device, name, size, seconds and group, joined by bars. The device is the first
// one present of persistent id, serial and name, or else "dispositivo". An absent group still
// leaves its bar at the end. Halves round to the even second: 12.5 gives 12, 13.5 gives 14 and
// -86400.5 gives -86400.
TEST(FileIdentity, KeyFormatsItsFiveFields) {
    const auto id = QStringLiteral("00008120-001A");
    const auto serial = QStringLiteral("F2LX");
    const auto name = QStringLiteral("Mi iPhone");
    const KeyCase cases[] = {
        {"persistent id wins", id, serial, name, true, 1.0, 1000, QStringLiteral("G1"),
         QStringLiteral("00008120-001A|IMG.HEIC|1000|1|G1")},
        {"serial without id", std::nullopt, serial, name, true, 1.0, 1000, std::nullopt,
         QStringLiteral("F2LX|IMG.HEIC|1000|1|")},
        {"name without id and serial", std::nullopt, std::nullopt, name, true, 1.0, 1000, std::nullopt,
         QStringLiteral("Mi iPhone|IMG.HEIC|1000|1|")},
        {"phone without identity", std::nullopt, std::nullopt, std::nullopt, true, 1.0, 1000, std::nullopt,
         QStringLiteral("dispositivo|IMG.HEIC|1000|1|")},
        {"no phone", id, serial, name, false, 1.0, 1000, std::nullopt, QStringLiteral("dispositivo|IMG.HEIC|1000|1|")},
        {"empty id is used", QString(), serial, name, true, 1.0, 1000, std::nullopt, QStringLiteral("|IMG.HEIC|1000|1|")},
        {"half rounds to even, down", id, {}, {}, true, 12.5, 5, std::nullopt, QStringLiteral("00008120-001A|IMG.HEIC|5|12|")},
        {"half rounds to even, up", id, {}, {}, true, 13.5, 5, std::nullopt, QStringLiteral("00008120-001A|IMG.HEIC|5|14|")},
        {"below half", id, {}, {}, true, 13.4, 5, std::nullopt, QStringLiteral("00008120-001A|IMG.HEIC|5|13|")},
        {"before 1970", id, {}, {}, true, -86400.5, 5, std::nullopt, QStringLiteral("00008120-001A|IMG.HEIC|5|-86400|")},
        {"undated", id, {}, {}, true, std::nullopt, 5, std::nullopt, QStringLiteral("00008120-001A|IMG.HEIC|5|0|")},
        {"negative size keeps its sign", id, {}, {}, true, 2.0, -7, std::nullopt,
         QStringLiteral("00008120-001A|IMG.HEIC|-7|2|")},
        {"bars are not escaped", QStringLiteral("a|b"), {}, {}, true, 2.0, 5, QStringLiteral("g|h"),
         QStringLiteral("a|b|IMG.HEIC|5|2|g|h")},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCameraDevice device;
        // All three are assigned even when the case leaves them absent, so whatever identity the
        // fake starts with cannot slip into the expected key.
        device.persistentID_ = c.persistentID;
        device.serial_ = c.serial;
        device.name_ = c.deviceName;
        CameraFileAttributes attributes;
        attributes.originalFilename = QStringLiteral("IMG.HEIC");
        // Without seconds the file gets no date at all, and the key then carries 0 in that field.
        if (c.seconds) {
            attributes.creationDate = atSeconds(*c.seconds);
        }
        attributes.fileSize = c.size;
        attributes.groupUUID = c.group;
        EXPECT_EQ(fileKey(FakeCameraFile(attributes), c.withDevice ? &device : nullptr), c.expected);
    }
}

TEST(FileIdentity, KeyIsTheSameAcrossConnectionsAndDiffersAcrossPhones) {
    CameraFileAttributes attributes;
    attributes.originalFilename = QStringLiteral("IMG_0001.HEIC");
    attributes.creationDate = atSeconds(1709812800);
    attributes.fileSize = 1000;
    // The first two devices are left with the same identity and stand for one phone connected
    // twice. Only the third differs, by its persistent id, so any difference between the keys
    // comes from the device.
    FakeCameraDevice first;
    FakeCameraDevice again;
    FakeCameraDevice other;
    other.persistentID_ = QStringLiteral("another");
    // A new object for the same file, as a new connection hands out.
    EXPECT_EQ(fileKey(FakeCameraFile(attributes), &first), fileKey(FakeCameraFile(attributes), &again));
    EXPECT_NE(fileKey(FakeCameraFile(attributes), &first), fileKey(FakeCameraFile(attributes), &other));
}

}  // namespace
