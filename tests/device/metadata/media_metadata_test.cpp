/*
 * Checks that capture date, sub-seconds and duration are extracted from pictures and movies
 * through a callback that reads byte ranges. Samples are built in memory and served by a fake file
 * that adds up the bytes requested, so the tests can limit the traffic as well as compare results.
 * The same samples, without padding, are then cut, altered and served by failing readers to show
 * that the parser survives them.
 */
#include "device/metadata/media_metadata.h"
#include "tests/support/media_samples.h"

#include <QTimeZone>
#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Four mebibytes, sixteen times the 256 KiB the tests allow, so reading a padded file whole would
// fail them.
constexpr qint64 padding = 4 * 1024 * 1024;
// QuickTime headers count seconds from 1904 and Unix time from 1970: 24107 days of 86400 seconds
// lie between.
constexpr quint32 secondsFrom1904To1970 = 2082844800;

/// A file on a phone that counts what was asked of it.
struct PhoneFile {
    QByteArray bytes;
    qint64 bytesRead = 0;

    // The reader keeps a pointer to this object, which must outlive it and stay where it is.
    RangeReader reader() {
        return [this](qint64 offset, qint64 length) -> std::optional<QByteArray> {
            // Counts the length asked for, not the length returned. Past the end the answer is
            // shorter or empty, yet still a success, as opposed to std::nullopt for a failed read.
            bytesRead += length;
            return bytes.mid(offset, length);
        };
    }
};

QDateTime at(int year, int month, int day, int hour, int minute, int offsetSeconds) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone(offsetSeconds));
}

// Builds a filler box: a 32-bit big-endian size that includes the 8 header bytes, the type, then
// zeros. The size must be at least 8; 4 MiB is stored as 00 40 00 00.
QByteArray freeBox(qint64 size) {
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(size), bytes.data());
    return bytes + "free" + QByteArray(size - 8, '\0');
}

struct Sample {
    const char* label;
    QString fileName;
    QByteArray bytes;
    MediaMetadata expected;
};

std::vector<Sample> samples(qint64 padTo) {
    const ExifFields withOffset{QStringLiteral("2024:03:07 12:00:00"), QStringLiteral("-03:00")};
    const ExifFields withoutOffset{QStringLiteral("2024:03:07 12:00:00"), std::nullopt};
    // 15:00 UTC is 12:00 at -03:00, the same moment as the EXIF samples. The sum, 3792668400, fits
    // an unsigned 32-bit field but not a signed one.
    const quint32 fifteenUtc = quint32(at(2024, 3, 7, 15, 0, 0).toSecsSinceEpoch()) + secondsFrom1904To1970;
    const QByteArray jpegPadding(std::max<qint64>(0, padTo), '\0');
    // Movie durations are units divided by the timescale: 7200 / 600 gives 12 seconds, 1500 / 1000
    // gives 1.5 and 300 / 600 gives 0.5. EXIF sub-seconds are decimal digits after the point, so
    // "12" means 120 milliseconds. In the row with two dates the header is 60 seconds later than
    // the text date, which shows which one was used. The JPEG named HEIC shows that the content
    // decides, not the extension.
    return {
        {"JPEG with its offset",
         QStringLiteral("IMG_0001.JPG"),
         jpegSample(withOffset) + jpegPadding,
         {at(2024, 3, 7, 12, 0, -3 * 3600), 0}},
        {"JPEG with sub-seconds, kept apart from the date",
         QStringLiteral("IMG_0010.JPG"),
         jpegSample(ExifFields{QStringLiteral("2024:03:07 12:00:00"), QStringLiteral("-03:00"),
                               QStringLiteral("12")}) +
             jpegPadding,
         {at(2024, 3, 7, 12, 0, -3 * 3600), 0, 120}},
        {"JPEG without offset, read in the computer's zone",
         QStringLiteral("IMG_0002.JPG"),
         jpegSample(withoutOffset) + jpegPadding,
         {QDateTime(QDate(2024, 3, 7), QTime(12, 0)), 0}},
        {"JPEG whose EXIF has no capture date",
         QStringLiteral("IMG_0003.JPG"),
         jpegSample(ExifFields{}) + jpegPadding,
         {}},
        {"JPEG without EXIF", QStringLiteral("IMG_0004.JPG"), jpegSample(std::nullopt) + jpegPadding, {}},
        {"JPEG under another name",
         QStringLiteral("IMG_0005.HEIC"),
         jpegSample(withOffset) + jpegPadding,
         {at(2024, 3, 7, 12, 0, -3 * 3600), 0}},
        {"movie header after the media data",
         QStringLiteral("IMG_0006.MOV"),
         quickTimeSample({fifteenUtc, 600, 7200, {}, padTo, false}),
         {at(2024, 3, 7, 15, 0, 0), 12}},
        {"the phone's own creation date first",
         QStringLiteral("IMG_0007.MOV"),
         quickTimeSample({fifteenUtc + 60, 1000, 1500, "2024-03-07T12:00:00-0300", padTo, true}),
         {at(2024, 3, 7, 12, 0, -3 * 3600), 1.5}},
        {"movie without a creation time",
         QStringLiteral("IMG_0008.MP4"),
         quickTimeSample({0, 600, 300, {}, padTo, false}),
         {std::nullopt, 0.5}},
        {"picture of an unknown kind",
         QStringLiteral("IMG_0009.PNG"),
         encodedImage(QSize(8, 8), "PNG") + jpegPadding,
         {}},
    };
}

TEST(MediaMetadataTest, ReadsTheCaptureDateFromAFewRangedReads) {
    for (Sample& sample : samples(padding)) {
        SCOPED_TRACE(sample.label);
        PhoneFile file{sample.bytes};
        const MediaMetadata metadata = readMediaMetadata(sample.fileName, file.bytes.size(), file.reader());
        // This compares moments, not offsets: 12:00 at -03:00 equals 15:00 UTC.
        EXPECT_EQ(metadata.captureDate, sample.expected.captureDate)
            << (metadata.captureDate ? metadata.captureDate->toString(Qt::ISODate).toStdString() : "none");
        EXPECT_DOUBLE_EQ(metadata.duration, sample.expected.duration);
        EXPECT_EQ(metadata.captureMilliseconds, sample.expected.captureMilliseconds);
        EXPECT_LT(file.bytesRead, 256 * 1024) << "of " << file.bytes.size();
    }
}

TEST(MediaMetadataTest, ReadsTheExifOfAHeic) {
    const QByteArray heic = heicSample({QStringLiteral("2023:12:31 23:30:15"), QStringLiteral("+09:00")});
    // An empty sample means that the encoder is unavailable, which says nothing about the reader,
    // so the test is skipped.
    if (heic.isEmpty()) {
        GTEST_SKIP() << "this libheif cannot encode HEVC";
    }
    // The padding is a box of its own, so the enlarged file keeps a valid box structure.
    PhoneFile file{heic + freeBox(padding)};
    const MediaMetadata metadata =
        readMediaMetadata(QStringLiteral("IMG_0001.HEIC"), file.bytes.size(), file.reader());
    // at() takes no seconds, so the 15 are added afterwards.
    EXPECT_EQ(metadata.captureDate, at(2023, 12, 31, 23, 30, 9 * 3600).addSecs(15));
    EXPECT_LT(file.bytesRead, 256 * 1024);
}

// Names, sizes and bytes come from a phone: a damaged or shrinking file, a phone that stops answering,
// or a size that lies must give an empty answer, never a crash (the sanitizers watch each case).
TEST(MediaMetadataTest, SurvivesDamagedFilesAndFailingReads) {
    std::vector<QByteArray> files;
    // No padding here: each sample is parsed many hundreds of times, so it has to stay small.
    for (const Sample& sample : samples(0)) {
        files.push_back(sample.bytes);
    }
    files.push_back(heicSample({QStringLiteral("2023:12:31 23:30:15"), QStringLiteral("+09:00")}));

    for (const QByteArray& whole : files) {
        std::vector<qsizetype> cuts;
        // Cuts at every length within the first 400 bytes, where headers lie, then at sixteenths
        // of the whole. A file of 8000 bytes is also cut at 500, 1000 and so on up to 7500.
        for (qsizetype cut = 0; cut < std::min<qsizetype>(whole.size(), 400); ++cut) {
            cuts.push_back(cut);
        }
        for (int part = 1; part < 16; ++part) {
            cuts.push_back(whole.size() * part / 16);
        }
        for (const qsizetype cut : cuts) {
            PhoneFile truncated{whole.left(cut)};
            // First the size agrees with the shortened bytes, then it still claims the full
            // length, as when a file shrinks after being listed.
            readMediaMetadata(QStringLiteral("a"), cut, truncated.reader());
            readMediaMetadata(QStringLiteral("a"), whole.size(), truncated.reader());
        }
        for (qsizetype at = 0; at < std::min<qsizetype>(whole.size(), 400); ++at) {
            // In a length or count field these bytes give zero, all bits set, or the largest
            // positive signed value.
            for (const char value : {'\0', '\xFF', '\x7F'}) {
                // A new copy for each value keeps the damage to a single byte; writing to it
                // detaches it from `whole`.
                PhoneFile damaged{whole};
                damaged.bytes[at] = value;
                readMediaMetadata(QStringLiteral("a"), damaged.bytes.size(), damaged.reader());
            }
        }
        for (int failingCall = 0; failingCall < 4; ++failingCall) {
            int calls = 0;
            const RangeReader failing = [&](qint64 offset, qint64 length) -> std::optional<QByteArray> {
                // The first `failingCall` reads succeed and all later ones fail: with 2, calls 0
                // and 1 are answered and the third is not.
                if (calls++ >= failingCall) {
                    return std::nullopt;
                }
                return whole.mid(offset, length);
            };
            const MediaMetadata metadata = readMediaMetadata(QStringLiteral("a"), whole.size(), failing);
            // Only when the very first read fails is the result certain to be empty; after later
            // failures, part of the metadata may already be known.
            if (failingCall == 0) {
                EXPECT_EQ(metadata, MediaMetadata());
            }
        }
        PhoneFile lying{whole};
        // An enormous claimed size sends reads far beyond the real bytes, and half the maximum
        // leaves room to add offsets to it. The negative size covers the other extreme.
        readMediaMetadata(QStringLiteral("a"), std::numeric_limits<qint64>::max() / 2, lying.reader());
        readMediaMetadata(QStringLiteral("a"), -1, lying.reader());
    }
}

} // namespace
