/*
 * Checks the on-disk cache that spares reading a media file's metadata again. Entries are inserted
 * under a path, a size and a time in seconds, written by save(), and looked up again by a second
 * cache object built on the same path. The remaining cases cover an unreadable cache file,
 * needless writes, a folder that cannot be created, and the file name derived from a phone's id.
 */
#include "device/metadata/media_metadata_cache.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

class MediaMetadataCacheTest : public ::testing::Test {
protected:
    QString cachePath() const { return folder.filePath(QStringLiteral("cache/phone.json")); }

    QTemporaryDir folder;
    // The two samples cover opposite gaps: the photo has a date and sub-seconds but no duration,
    // the video a duration but no date.
    const MediaMetadata photo{QDateTime(QDate(2024, 3, 7), QTime(12, 0), QTimeZone(-3 * 3600)), 0, 120};
    const MediaMetadata video{std::nullopt, 12.5};
};

TEST_F(MediaMetadataCacheTest, KeepsWhatWasReadForTheSameFileOnly) {
    {
        // The scope ends this cache before the reload, so what is found below can only have come
        // from the file.
        MediaMetadataCache cache(cachePath());
        cache.insert(QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"), 1000, 1700000000, photo);
        cache.insert(QStringLiteral("/DCIM/100APPLE/IMG_0002.MOV"), 5000, 1700000100, video);
        ASSERT_EQ(cache.save(), std::nullopt);
    }
    const MediaMetadataCache reloaded(cachePath());
    const auto found = reloaded.find(QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"), 1000, 1700000000);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, photo);
    // Checked separately because QDateTime equality compares instants and would accept the same
    // moment in another zone.
    EXPECT_EQ(found->captureDate->offsetFromUtc(), -3 * 3600) << "the phone's zone is kept";
    EXPECT_EQ(reloaded.find(QStringLiteral("/DCIM/100APPLE/IMG_0002.MOV"), 5000, 1700000100), video);

    // Each lookup changes one part of the key, in turn the size, the time and the path; any single
    // difference must miss.
    EXPECT_EQ(reloaded.find(QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"), 1001, 1700000000), std::nullopt);
    EXPECT_EQ(reloaded.find(QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"), 1000, 1700000001), std::nullopt);
    EXPECT_EQ(reloaded.find(QStringLiteral("/DCIM/100APPLE/IMG_0003.HEIC"), 1000, 1700000000), std::nullopt);
}

TEST_F(MediaMetadataCacheTest, ACorruptFileCountsAsEmptyAndIsReplaced) {
    // The outer object is never closed, so the text is not valid JSON, and the entry for "/a" also
    // has text that is no date.
    writeFile(cachePath(), "{\"version\":1,\"files\":{\"/a\":[1,2,\"not a date\",0],\"/b\":\"x\"}");
    MediaMetadataCache cache(cachePath());
    EXPECT_EQ(cache.find(QStringLiteral("/a"), 1, 2), std::nullopt);
    cache.insert(QStringLiteral("/a"), 1, 2, photo);
    ASSERT_EQ(cache.save(), std::nullopt);
    // A fresh cache reads the file back, which shows that the broken content was replaced on disk
    // and not just in memory.
    EXPECT_EQ(MediaMetadataCache(cachePath()).find(QStringLiteral("/a"), 1, 2), photo);
}

TEST_F(MediaMetadataCacheTest, SavesOnlyWhenSomethingChanged) {
    MediaMetadataCache cache(cachePath());
    ASSERT_EQ(cache.save(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cachePath()));
    cache.insert(QStringLiteral("/a"), 1, 2, photo);
    ASSERT_EQ(cache.save(), std::nullopt);
    // Removing the file makes a later write visible: inserting an equal value must not count as a
    // change, so save() succeeds and the file stays absent.
    ASSERT_TRUE(QFile::remove(cachePath()));
    cache.insert(QStringLiteral("/a"), 1, 2, photo);
    ASSERT_EQ(cache.save(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cachePath()));
}

TEST_F(MediaMetadataCacheTest, AFolderThatCannotBeWrittenIsReported) {
    // A plain file takes the name of the parent folder, so the folder cannot be created. This
    // fails for any user, unlike a permission check.
    writeFile(folder.filePath(QStringLiteral("cache")), "a file where the folder should be");
    MediaMetadataCache cache(cachePath());
    cache.insert(QStringLiteral("/a"), 1, 2, photo);
    const MaybeError error = cache.save();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->description.isEmpty());
}

TEST(MediaMetadataCacheLocationTest, EveryPhoneIdNamesItsOwnFileInTheCacheFolder) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/Quelmar Importer");
    QStringList seen;
    // The ids probe ways to leave the folder or collide. If a slash merely became an underscore,
    // "a/b" and "a_b" would share one file; the dots and the empty id are no usable file names as
    // they are.
    for (const QString& id : {QStringLiteral("00008120-001A45813E9B401E"), QStringLiteral("../../etc/passwd"),
                              QStringLiteral("a/b"), QStringLiteral("a_b"), QStringLiteral("."),
                              QStringLiteral(".."), QString(), QStringLiteral("%2F")}) {
        SCOPED_TRACE(id.toStdString());
        const QString location = MediaMetadataCache::locationForPhone(id);
        const QFileInfo info(location);
        // Cleaning resolves any ".." left in the path, so an id that climbs out of the folder
        // would show up as a different parent.
        EXPECT_EQ(QDir::cleanPath(info.absolutePath()), QDir::cleanPath(folder));
        EXPECT_FALSE(info.fileName().startsWith(QLatin1Char('.')));
        EXPECT_FALSE(seen.contains(location));
        seen.append(location);
    }
}

} // namespace
