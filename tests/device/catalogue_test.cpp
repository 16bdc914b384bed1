/*
 * Pins down the pure rules behind a device catalogue: which names count as entries, which files
 * belong together, how a listing becomes attributes and how a sidecar is named. The tests pass
 * literal strings and numbers straight to free functions and compare what comes back, so no device
 * or event loop is needed. They share no state and can run in any order.
 */
#include "device/catalogue.h"

#include <gtest/gtest.h>

namespace {

TEST(CatalogueEntries, NamesAreSortedIntoMediaSidecarsAndUnusable) {
    struct Case {
        const char* name;
        bool usable;
        bool media;
        bool sidecar;
    };
    // The flags stand in the order usable, media, sidecar. Usable is the wider test: .hidden.JPG
    // passes it yet is neither media nor sidecar, while a name with a slash fails all three
    // because it would act as a path. The lower-case aae row shows that the extension's case
    // doesn't matter.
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
    // The identifier is treated as opaque: it must not be empty and is then just compared with
    // others, so these checks don't depend on its format.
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
    // /store_0001000100 has ten digits where the dropped folders have eight, so it stays whole. A
    // storage folder on its own leaves "/", not an empty path.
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
    const CameraFileAttributes listed =
        listedFileAttributes(QStringLiteral("/DCIM"), QStringLiteral("IMG_0001.JPG"), 1234, 1700000000);
    EXPECT_EQ(listed.originalFilename, QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(listed.name, QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(listed.fileSize, 1234);
    EXPECT_EQ(listed.fileModificationDate, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_FALSE(listed.creationDate.has_value());
    EXPECT_FALSE(listed.modificationDate.has_value());

    // A time of 0 seconds means the file is undated, so the result holds no date instead of 1
    // January 1970.
    const CameraFileAttributes undated =
        listedFileAttributes(QStringLiteral("/DCIM"), QStringLiteral("IMG_0002.JPG"), 1, 0);
    EXPECT_FALSE(undated.fileModificationDate.has_value());
}

TEST(CatalogueSidecars, SidecarsFollowTheStemAndTheDownloadedName) {
    // IMG_00011.AAE also begins with IMG_0001, so a prefix match would return it by mistake; the
    // whole stem has to agree.
    const QStringList folder = {QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.MOV"),
                                QStringLiteral("IMG_0001.AAE"), QStringLiteral("IMG_00011.AAE"),
                                QStringLiteral("IMG_0002.AAE")};
    EXPECT_EQ(sidecarsOf(QStringLiteral("IMG_0001.HEIC"), folder),
              QStringList{QStringLiteral("IMG_0001.AAE")});
    EXPECT_TRUE(sidecarsOf(QStringLiteral("IMG_0003.HEIC"), folder).isEmpty());
    // The downloaded name gives the stem and the sidecar gives the extension: IMG_0001-2 and .AAE
    // make IMG_0001-2.AAE.
    EXPECT_EQ(sidecarNameFor(QStringLiteral("IMG_0001-2.HEIC"), QStringLiteral("IMG_0001.AAE")),
              QStringLiteral("IMG_0001-2.AAE"));
}

} // namespace
