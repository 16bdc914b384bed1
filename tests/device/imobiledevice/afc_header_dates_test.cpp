/*
 * Checks that capture dates and durations are read from the headers of the media files, and that a
 * later connection takes the dates from a cache kept between connections. Sample files with known
 * dates are put on the phone and read once, while the phone counts how often a file is opened.
 * Device and browser are then dropped and created again, and the count must not move. The cache
 * file of this phone has to be gone before the first reading, or that reading would open nothing.
 */
#include "tests/device/imobiledevice/standin_fixture.h"
#include "tests/support/media_samples.h"

#include "device/metadata/media_metadata_cache.h"

#include <QFile>

namespace {

// 2024-03-07 12:00:00 UTC, in the QuickTime epoch.
constexpr quint32 movieCreation = 1709812800u + 2082844800u;

class AfcHeaderDatesTest : public StandInFixture {
protected:
    // The base comes first because the cache location is derived from the identity of the phone it
    // creates. An entry left by an earlier run would otherwise answer in place of the headers.
    void SetUp() override {
        StandInFixture::SetUp();
        QFile::remove(MediaMetadataCache::locationForPhone(QString::fromStdString(phone->identity().udid)));
    }
};

TEST_F(AfcHeaderDatesTest, CaptureDatesComeFromHeadersAndASecondConnectionReadsNoHeader) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QDateTime> expected;
        double duration;
    };
    // The sample can come back empty; the file is then written without content, and its expected
    // date becomes nullopt instead of failing the test.
    const QByteArray heic = heicSample({QStringLiteral("2024:03:07 09:00:00"), QStringLiteral("-03:00")});
    // The dated cases describe one moment in several ways: 13:00 at +01:00 and 09:00 at -03:00 are
    // both 12:00 UTC. Without an offset, the time is taken as local to this computer. The movie's
    // duration is 1500 units at 600 per second, hence 2.5 s.
    const QList<Case> cases = {
        {"IMG_0001.JPG",
         jpegSample(ExifFields{QStringLiteral("2024:03:07 13:00:00"), QStringLiteral("+01:00")}),
         QDateTime::fromSecsSinceEpoch(1709812800, Qt::UTC), 0},
        {"IMG_0002.JPG", jpegSample(ExifFields{QStringLiteral("2024:03:07 12:00:00"), std::nullopt}),
         QDateTime(QDate(2024, 3, 7), QTime(12, 0), Qt::LocalTime), 0},
        {"IMG_0003.JPG", jpegSample(std::nullopt), std::nullopt, 0},
        {"IMG_0004.MOV", quickTimeSample(MovieFields{movieCreation, 600, 1500, {}, 16, false}),
         QDateTime::fromSecsSinceEpoch(1709812800, Qt::UTC), 2.5},
        {"IMG_0005.HEIC", heic,
         heic.isEmpty() ? std::nullopt : std::optional(QDateTime::fromSecsSinceEpoch(1709812800, Qt::UTC)),
         0},
    };
    for (const Case& c : cases)
        writeFile(phonePath(QStringLiteral("DCIM/100APPLE/") + QLatin1String(c.name)), c.bytes);

    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = mediaFile(QLatin1String(c.name));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->exifCreationDate(), c.expected);
        EXPECT_DOUBLE_EQ(file->duration(), c.duration);
    }
    const int opensAtFirst = phone->fileOpens();
    // Without this, the equality after the second connection would also hold if no header had been
    // opened in either of them.
    EXPECT_GT(opensAtFirst, 0);

    // A new connection, as after unplugging: dates come from the cache, not from the phone.
    device->setDelegate(nullptr);
    // The cleared lists make the second wait depend on new events, since the old "complete" would
    // end it too early.
    device.reset();
    browserDelegate.added.clear();
    delegate.reports.clear();
    browser.reset();
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    EXPECT_EQ(phone->fileOpens(), opensAtFirst);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mediaFile(QLatin1String(c.name))->exifCreationDate(), c.expected);
    }
}

} // namespace
