/*
 * Checks the text handling around the gphoto2 backend without a camera. One half covers catalogue
 * rules: sorting names, grouping related files, building attributes, pairing sidecars and reading
 * the driver's event texts. The other half covers helpers for the desktop: turning a USB serial
 * into a device id, picking a mount out of a listing and running a program. The last of these
 * starts real processes; the rest work on literals alone, and no state passes between tests.
 */
#include "device/gphoto2/catalogue.h"
#include "device/gphoto2/desktop_tools.h"

#include <gtest/gtest.h>

namespace {

TEST(CatalogueEntries, NamesAreSortedIntoMediaSidecarsAndUnusable) {
    struct Case {
        const char* name;
        bool usable;
        bool media;
        bool sidecar;
    };
    // These rows keep the three answers apart. A sidecar such as IMG_0001.AAE is usable but not
    // media, so code that asks for media alone would miss it. Names holding a slash are refused
    // even when they end in a media extension, as a/b.JPG does.
    const Case cases[] = {
        {"IMG_0001.HEIC", true, true, false},
        {"IMG_0001.MOV", true, true, false},
        {"IMG_0001.AAE", true, false, true},
        {"img_0001.aae", true, false, true},
        {"IMG_0001.XMP", true, false, true},
        {".hidden.JPG", true, false, false},
        {"", false, false, false},
        {".", false, false, false},
        {"..", false, false, false},
        {"../../etc/passwd", false, false, false},
        {"a/b.JPG", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(isUsableEntryName(name), c.usable);
        EXPECT_EQ(isMediaName(name), c.media);
        EXPECT_EQ(isSidecarName(name), c.sidecar);
    }
}

TEST(CatalogueGroups, RelatedFilesShareAGroupThatSurvivesANewStorageId) {
    // This value is the reference for the whole test: the later calls change one part of the path
    // at a time, which shows which parts count towards the group.
    const QString heic =
        groupIdentifier(QStringLiteral("/store_00010001/DCIM/100APPLE"), QStringLiteral("IMG_1234.HEIC"));
    EXPECT_FALSE(heic.isEmpty());
    // The Live Photo's video and the next connection's storage id belong to the same group.
    EXPECT_EQ(heic, groupIdentifier(QStringLiteral("/store_00010001/DCIM/100APPLE"),
                                    QStringLiteral("IMG_1234.MOV")));
    EXPECT_EQ(heic, groupIdentifier(QStringLiteral("/store_00010002/DCIM/100APPLE"),
                                    QStringLiteral("IMG_1234.HEIC")));
    // Another stem, or the same stem in another folder, is another group.
    EXPECT_NE(heic, groupIdentifier(QStringLiteral("/store_00010001/DCIM/100APPLE"),
                                    QStringLiteral("IMG_1235.HEIC")));
    EXPECT_NE(heic, groupIdentifier(QStringLiteral("/store_00010001/DCIM/101APPLE"),
                                    QStringLiteral("IMG_1234.HEIC")));
}

TEST(CatalogueGroups, StorageIsDroppedOnlyAsTheFirstFolder) {
    struct Case {
        const char* folder;
        const char* relative;
    };
    // The storage part is recognised by its place and its exact shape. Under /photos it is an
    // ordinary folder and is kept, and ten digits in place of eight make it an ordinary name as
    // well.
    const Case cases[] = {
        {"/store_00010001/DCIM/100APPLE", "/DCIM/100APPLE"},
        {"/store_00010001", "/"},
        {"/DCIM/100APPLE", "/DCIM/100APPLE"},
        {"/photos/store_00010001", "/photos/store_00010001"},
        {"/store_0001000100", "/store_0001000100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(storageRelativeFolder(QString::fromUtf8(c.folder)), QString::fromUtf8(c.relative));
    }
}

TEST(CatalogueAttributes, ModificationTimeIsTheFileModificationDateOnly) {
    // The last two arguments are the size in bytes and the time in seconds since the epoch. The
    // time has to land in fileModificationDate alone; creationDate and modificationDate stay unset
    // because the listing gives no value for them.
    const CameraFileAttributes listed =
        listedFileAttributes(QStringLiteral("/DCIM"), QStringLiteral("IMG_0001.JPG"), 1234, 1700000000);
    EXPECT_EQ(listed.originalFilename, QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(listed.name, QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(listed.fileSize, 1234);
    EXPECT_EQ(listed.fileModificationDate, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_FALSE(listed.creationDate.has_value());
    EXPECT_FALSE(listed.modificationDate.has_value());

    // Zero is the mark for "no date", so it must not turn into a date in 1970.
    const CameraFileAttributes undated =
        listedFileAttributes(QStringLiteral("/DCIM"), QStringLiteral("IMG_0002.JPG"), 1, 0);
    EXPECT_FALSE(undated.fileModificationDate.has_value());
}

TEST(CatalogueSidecars, SidecarsFollowTheStemAndTheDownloadedName) {
    const QStringList folder = {QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.MOV"),
                                QStringLiteral("IMG_0001.AAE"), QStringLiteral("IMG_00011.AAE"),
                                QStringLiteral("IMG_0002.AAE")};
    // The video with the same stem is in the folder too but isn't returned, since it is media and
    // not a sidecar. IMG_00011.AAE is left out because its stem is longer.
    EXPECT_EQ(sidecarsOf(QStringLiteral("IMG_0001.HEIC"), folder),
              QStringList{QStringLiteral("IMG_0001.AAE")});
    EXPECT_TRUE(sidecarsOf(QStringLiteral("IMG_0003.HEIC"), folder).isEmpty());
    // The copy was saved under a numbered name, so its sidecar takes the same number and the two
    // stay a pair on disk.
    EXPECT_EQ(sidecarNameFor(QStringLiteral("IMG_0001-2.HEIC"), QStringLiteral("IMG_0001.AAE")),
              QStringLiteral("IMG_0001-2.AAE"));
}

TEST(CatalogueEvents, DriverTextsAreParsed) {
    using Kind = PtpEventText::Kind;
    struct Case {
        const char* text;
        Kind kind;
        quint32 parameter;
    };
    // The parameter is hexadecimal without a prefix, so 0000002a is 0x2a, or 42. Text that can't
    // be used falls back to Other with parameter 0: an unlisted event drops its own parameter,
    // 00000001 here, and a known event with a bad number isn't reported half parsed.
    const Case cases[] = {
        {"PTP StoreAdded, Param1 00010001", Kind::StoreAdded, 0x00010001},
        {"PTP StoreRemoved, Param1 feedface", Kind::StoreRemoved, 0xfeedface},
        {"PTP ObjectRemoved, Param1 0000002a", Kind::ObjectRemoved, 0x2a},
        {"PTP Event c008, Param1 00000001", Kind::Other, 0},
        {"PTP StoreAdded, Param1 nothex", Kind::Other, 0},
        {"", Kind::Other, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PtpEventText parsed = parsePtpEventText(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.parameter, c.parameter);
    }
    // The folder name carries the same hexadecimal id as the store events, which lets an event be
    // matched to its folder. A name without that form gives no id instead of 0.
    EXPECT_EQ(storageIdOfFolder(QStringLiteral("store_feedface")), 0xfeedfaceu);
    EXPECT_FALSE(storageIdOfFolder(QStringLiteral("DCIM")).has_value());
    // The id counts and not its spelling: FEEDFACE in capitals is the same placeholder as
    // feedface.
    EXPECT_TRUE(isPlaceholderStorage(QStringLiteral("store_FEEDFACE")));
    EXPECT_FALSE(isPlaceholderStorage(QStringLiteral("store_00010001")));
}

TEST(DesktopTools, PhoneSerialsBecomeDeviceIds) {
    // A serial of 24 characters gets a dash after the eighth; one of 40 characters, as below, is
    // already the device id and comes back unchanged.
    EXPECT_EQ(udidForUsbSerial(QStringLiteral("00008030001A45813E9B401E")),
              QStringLiteral("00008030-001A45813E9B401E"));
    const QString older = QStringLiteral("f1c2a54b3b7e4d2a9c41528e0b77d319aa55bb66");
    EXPECT_EQ(udidForUsbSerial(older), older);
}

TEST(DesktopTools, TheGvfsMountOfThePhoneIsFoundByPortOrSerial) {
    // The same kind of USB address appears both percent-encoded and plain, as
    // %5Busb%3A001%2C004%5D stands for [usb:001,004]. The lookup has to match both forms, yet
    // return the address just as it is listed.
    const QString list =
        QStringLiteral("Drive(0): Disco\n"
                       "Mount(0): Canon -> gphoto2://%5Busb%3A001%2C004%5D/\n"
                       "Mount(1): Apple iPhone -> gphoto2://Apple_Inc._iPhone_00008030001A45813E9B401E/\n"
                       "Mount(2): Otro -> gphoto2://[usb:002,009]/\n");
    struct Case {
        const char* port;
        const char* serial;
        std::optional<QString> mount;
    };
    // No mount names port usb:003,001, so the row that finds the iPhone does so by its serial.
    // usb:001,00 is the start of usb:001,004 and must not match it.
    const Case cases[] = {
        {"usb:001,004", "", QStringLiteral("gphoto2://%5Busb%3A001%2C004%5D/")},
        {"usb:002,009", "", QStringLiteral("gphoto2://[usb:002,009]/")},
        {"usb:003,001", "00008030001A45813E9B401E",
         QStringLiteral("gphoto2://Apple_Inc._iPhone_00008030001A45813E9B401E/")},
        {"usb:003,001", "", std::nullopt},
        {"usb:001,00", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(findGphoto2Mount(list, QString::fromUtf8(c.port), QString::fromUtf8(c.serial)), c.mount);
    }
}

TEST(DesktopTools, AMissingProgramAnswersNothing) {
    EXPECT_FALSE(runTool(QStringLiteral("quelmar-no-such-program"), {}, 1000).has_value());
    // The output comes back untrimmed, with the newline that echo adds. A program that starts but
    // exits with a failure, such as false, answers nothing, just like one that doesn't exist.
    EXPECT_EQ(runTool(QStringLiteral("echo"), {QStringLiteral("Mi iPhone")}, 5000),
              QStringLiteral("Mi iPhone\n"));
    EXPECT_FALSE(runTool(QStringLiteral("false"), {}, 5000).has_value());
}

} // namespace
