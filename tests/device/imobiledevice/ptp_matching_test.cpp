/*
 * Checks how an original on the phone is paired with one of the objects listed over PTP. Each
 * table row gives one original, a list of PTP candidates and the expected answer, and a single
 * loop runs them all through matchOverPtp. The answer is either an index into the candidate list
 * with an empty reason, or no index with a message for the user. Whether the candidate counts as
 * converted is checked in both outcomes.
 */
#include "device/imobiledevice/ptp_matching.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The one capture time shared by the rows, at a fixed offset of three hours behind UTC, so the
// results do not depend on the computer's zone. Rows that need another date derive it from this
// one.
const QDateTime taken(QDate(2023, 2, 14), QTime(18, 30, 5), QTimeZone(-3 * 3600));

// Builds a photo that agrees with the others on date and sub-seconds unless a row says otherwise.
MatchedFile photo(const QString& name, qint64 size, std::optional<QDateTime> date = taken,
                  std::optional<int> milliseconds = 120) {
    // Sub-seconds mean nothing without a date, so they are dropped with it: a row that passes only
    // std::nullopt as the date does not keep the default 120.
    return MatchedFile{name, size, date, date ? milliseconds : std::nullopt};
}

TEST(PtpMatchingTest, OnlyOneObjectOfTheSameStemKindAndCaptureIsTheOriginal) {
    // `expected` is a position in `overPtp`, so the order of the candidates matters. `converted`
    // is independent of it: a JPG candidate for a HEIC original sets it even when the date or an
    // ambiguity prevents the match.
    struct Case {
        const char* label;
        MatchedFile original;
        QList<MatchedFile> overPtp;
        std::optional<qsizetype> expected;
        bool converted;
        const char* reasonHas; ///< part of the reason, when nothing matches
    };
    const MatchedFile heic = photo(QStringLiteral("IMG_1234.HEIC"), 2'400'000);
    // Videos carry a date but no sub-seconds here, and unlike photos they match only at an equal
    // size.
    const MatchedFile video{QStringLiteral("IMG_1300.MOV"), 90'000'000, taken, std::nullopt};
    // The rows vary one property at a time. In the first, the MOV at index 0 shares the stem but
    // is another kind, so the HEIC at index 1 wins. In the sub-second row both JPGs share the
    // second, and only the one with 120 equals the original's 120, again index 1; with equal
    // sub-seconds on both, nothing is chosen and the reason counts 2 files.
    const QList<Case> cases = {
        {"Keep Originals: the same file, beside its Live Photo video",
         heic,
         {MatchedFile{QStringLiteral("IMG_1234.MOV"), 3'000'000, taken, std::nullopt},
          photo(QStringLiteral("IMG_1234.HEIC"), 2'400'000)},
         1,
         false,
         ""},
        {"Automatic: shown as JPG with another size",
         heic,
         {photo(QStringLiteral("IMG_1234.JPG"), 3'100'000)},
         0,
         true,
         ""},
        {"a stem is matched whatever its case",
         heic,
         {photo(QStringLiteral("img_1234.jpg"), 3'100'000)},
         0,
         true,
         ""},
        {"two candidates of one second, in two month folders",
         heic,
         {photo(QStringLiteral("IMG_1234.JPG"), 3'100'000), photo(QStringLiteral("IMG_1234.JPG"), 3'200'000)},
         std::nullopt,
         true,
         "2 archivos"},
        {"sub-seconds tell two of one second apart",
         heic,
         {photo(QStringLiteral("IMG_1234.JPG"), 3'100'000, taken, 450),
          photo(QStringLiteral("IMG_1234.JPG"), 3'200'000, taken, 120)},
         1,
         true,
         ""},
        {"a header without sub-seconds compares to the second",
         photo(QStringLiteral("IMG_1234.HEIC"), 10, taken, {}),
         {photo(QStringLiteral("IMG_1234.JPG"), 20)},
         0,
         true,
         ""},
        {"the capture date differs",
         heic,
         {photo(QStringLiteral("IMG_1234.JPG"), 3'100'000, taken.addSecs(1))},
         std::nullopt,
         true,
         "otra fecha de captura"},
        {"the sub-seconds differ",
         heic,
         {photo(QStringLiteral("IMG_1234.JPG"), 3'100'000, taken, 450)},
         std::nullopt,
         true,
         "otra fecha de captura"},
        {"no candidate",
         heic,
         {photo(QStringLiteral("IMG_1235.HEIC"), 2'400'000)},
         std::nullopt,
         false,
         "ningún archivo"},
        {"the original's extension with another size",
         heic,
         {photo(QStringLiteral("IMG_1234.HEIC"), 2'400'001)},
         std::nullopt,
         false,
         "otro tamaño"},
        {"video, HEVC converted to another size",
         video,
         {MatchedFile{QStringLiteral("IMG_1300.MOV"), 60'000'000, taken, std::nullopt}},
         std::nullopt,
         false,
         "otro tamaño"},
        {"video, the same file", video, {video}, 0, false, ""},
        {"a companion or a video of the stem is no photo",
         heic,
         {MatchedFile{QStringLiteral("IMG_1234.AAE"), 900, std::nullopt, std::nullopt},
          MatchedFile{QStringLiteral("IMG_1234.MOV"), 3'000'000, taken, std::nullopt}},
         std::nullopt,
         false,
         "ningún archivo"},
        {"no dates: the exact name and size still match",
         photo(QStringLiteral("IMG_1234.HEIC"), 10, std::nullopt),
         {photo(QStringLiteral("IMG_1234.HEIC"), 10, std::nullopt)},
         0,
         false,
         ""},
        {"no date on one side of a conversion",
         photo(QStringLiteral("IMG_1234.HEIC"), 10),
         {photo(QStringLiteral("IMG_1234.JPG"), 20, std::nullopt)},
         std::nullopt,
         true,
         "sin fecha de captura"},
    };
    for (const Case& row : cases) {
        // Names the row in any failure, since every row runs through the same expectations.
        SCOPED_TRACE(row.label);
        const PtpMatch match = matchOverPtp(row.original, row.overPtp);
        EXPECT_EQ(match.index, row.expected);
        EXPECT_EQ(match.converted, row.converted);
        if (row.expected) {
            EXPECT_TRUE(match.reason.isEmpty()) << match.reason.toStdString();
        } else {
            // A refusal must name the file first, give the specific cause in the middle and end by
            // telling the user that the file stays on the iPhone. The three checks leave the
            // remaining wording free.
            EXPECT_TRUE(match.reason.startsWith(row.original.name + QStringLiteral(": ")))
                << match.reason.toStdString();
            EXPECT_TRUE(match.reason.contains(QString::fromUtf8(row.reasonHas)))
                << match.reason.toStdString();
            EXPECT_TRUE(match.reason.endsWith(QStringLiteral("queda en el iPhone.")))
                << match.reason.toStdString();
        }
    }
}

} // namespace
