/*
 * Builds short movies in memory, hands them to videoPosterFrame through a RangeReader callback and
 * checks the picture or the error that comes back. The parameterised cases compare the poster's
 * size and two sampled colours, so rotation, scaling and codec are all judged by pixels. A
 * separate test adds up the bytes asked for, and the last one feeds damaged, wrongly sized or
 * unreadable input and looks for the error text. The reader lambdas refer to the movie bytes
 * without copying them, so those arrays must outlive the call.
 */
#include "device/metadata/video_poster.h"
#include "tests/support/media_samples.h"
#include "tests/support/movie_samples.h"

#include <gtest/gtest.h>

namespace {

// The reader keeps a reference, so the array must outlive it and a temporary must not be passed.
// QByteArray::mid clips at the end: a range running past the last byte gives a shorter array, not
// nullopt.
RangeReader readerOf(const QByteArray& bytes) {
    return [&bytes](qint64 offset, qint64 length) -> std::optional<QByteArray> {
        return bytes.mid(offset, length);
    };
}

void expectNear(const QColor& actual, const QColor& expected) {
    // Encoding and scaling shift the pure colours a little, hence the tolerance of 48. Red and
    // blue lie 255 apart in two channels, so a picture turned the wrong way still fails.
    EXPECT_NEAR(actual.red(), expected.red(), 48) << qPrintable(actual.name());
    EXPECT_NEAR(actual.green(), expected.green(), 48) << qPrintable(actual.name());
    EXPECT_NEAR(actual.blue(), expected.blue(), 48) << qPrintable(actual.name());
}

struct FrameCase {
    const char* label;
    MovieRecipe movie;
    int maxPixelSize;
    QSize expectedSize;
    QColor upperLeft;  ///< at a quarter of the width and height of the frame as shown
    QColor lowerRight; ///< at three quarters
};

class VideoPosterFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(VideoPosterFrameTest, ShowsTheFirstFrameUprightAndScaledDown) {
    const FrameCase& c = GetParam();
    const QByteArray movie = movieSample(c.movie);
    if (movie.isEmpty()) {
        GTEST_SKIP() << "this libavcodec has no encoder " << c.movie.encoder;
    }
    auto poster =
        videoPosterFrame(QStringLiteral("IMG_0001.MOV"), movie.size(), readerOf(movie), c.maxPixelSize);
    if (const Error* error = std::get_if<Error>(&poster)) {
        FAIL() << qPrintable(error->description);
    }
    const QImage& image = std::get<QImage>(poster);
    EXPECT_EQ(image.size(), c.expectedSize);
    // The samples fall well inside the two halves, away from the blurred border: in a 160 by 90
    // poster they are (40, 22) and (120, 67).
    expectNear(image.pixelColor(image.width() / 4, image.height() / 4), c.upperLeft);
    expectNear(image.pixelColor(image.width() * 3 / 4, image.height() * 3 / 4), c.lowerRight);
}

// Other fields keep the recipe's defaults, on which the expected sizes rest: a 320 by 180 frame
// limited to 160 becomes 160 by 90, and a quarter turn swaps that to 90 by 160.
MovieRecipe turned(int rotation, const char* encoder = "mpeg4") {
    MovieRecipe recipe;
    recipe.rotation = rotation;
    recipe.encoder = encoder;
    return recipe;
}

INSTANTIATE_TEST_SUITE_P(
    Movies, VideoPosterFrameTest,
    ::testing::Values(
        FrameCase{"landscape", turned(0), 160, QSize(160, 90), Qt::red, Qt::blue},
        // Held upright, the phone stores the picture lying on its side: the top goes to the right.
        FrameCase{"portrait", turned(90), 160, QSize(90, 160), Qt::blue, Qt::red},
        FrameCase{"upside down", turned(180), 160, QSize(160, 90), Qt::blue, Qt::red},
        FrameCase{"turned left", turned(270), 160, QSize(90, 160), Qt::red, Qt::blue},
        FrameCase{"never scaled up", turned(0), 1200, QSize(320, 180), Qt::red, Qt::blue},
        FrameCase{"H.264, portrait", turned(90, "libx264"), 160, QSize(90, 160), Qt::blue, Qt::red},
        FrameCase{"HEVC", turned(0, "libx265"), 160, QSize(160, 90), Qt::red, Qt::blue},
        FrameCase{"movie box first",
                  [] {
                      MovieRecipe recipe;
                      recipe.movieBoxFirst = true;
                      return recipe;
                  }(),
                  160, QSize(160, 90), Qt::red, Qt::blue}),
    [](const ::testing::TestParamInfo<FrameCase>& param) {
        std::string name = param.param.label;
        // GoogleTest takes only letters, digits and underscores here, so "H.264, portrait" becomes
        // "H264portrait". Labels must still differ after this. The cast is needed because isalnum
        // is undefined for negative values.
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

TEST(VideoPosterFrameReadsTest, ALongVideoIsReadOnlyForItsMovieBoxAndFirstFrame) {
    MovieRecipe longClip;
    longClip.size = QSize(640, 360);
    longClip.frames = 120;
    longClip.grain = true;
    longClip.bitRate = 8'000'000;
    const QByteArray movie = movieSample(longClip);
    ASSERT_FALSE(movie.isEmpty());
    qint64 bytesRead = 0;
    const RangeReader read = [&](qint64 offset, qint64 length) -> std::optional<QByteArray> {
        // Counts the length asked for, not the length returned, so a request reaching past the end
        // weighs in full.
        bytesRead += length;
        return movie.mid(offset, length);
    };
    auto poster = videoPosterFrame(QStringLiteral("IMG_0001.MOV"), movie.size(), read, 160);
    ASSERT_TRUE(std::holds_alternative<QImage>(poster));
    EXPECT_LT(bytesRead, movie.size() / 4) << "of " << movie.size() << " bytes";
}

TEST(VideoPosterFrameFailureTest, DamagedOrUnreadableVideosFailWithAReason) {
    const QByteArray movie = movieSample(MovieRecipe{});
    ASSERT_FALSE(movie.isEmpty());
    MovieRecipe movieBoxFirst;
    movieBoxFirst.movieBoxFirst = true;
    // With the movie box first, cutting the tail harms only the frames, whereas halving the
    // default movie loses the box itself.
    const QByteArray faststart = movieSample(movieBoxFirst);
    // An uncompressed frame larger than what is read for a poster.
    MovieRecipe huge;
    huge.size = QSize(2048, 1536);
    huge.encoder = "rawvideo";
    huge.frames = 1;
    const QByteArray hugeMovie = movieSample(huge);
    ASSERT_FALSE(hugeMovie.isEmpty());

    struct Case {
        const char* label;
        QByteArray bytes;
        // Passed to videoPosterFrame separately from the bytes, so a row can promise more than its
        // reader can deliver.
        qint64 claimedSize;
        bool phoneFails;
        const char* expectedText;
    };
    const Case cases[] = {
        {"garbage", QByteArray(4096, '\x5A'), 4096, false, "No se pudo leer el primer cuadro"},
        {"the movie box cut off", movie.left(movie.size() / 2), movie.size() / 2, false,
         "No se pudo leer el primer cuadro"},
        {"the frames cut off", faststart.left(faststart.size() - 200), faststart.size() - 200, false,
         "No se pudo leer el primer cuadro"},
        {"no video track", quickTimeSample(MovieFields{}), quickTimeSample(MovieFields{}).size(), false,
         "No se pudo leer el primer cuadro"},
        {"a size the phone got wrong", movie, movie.size() * 4, false, "No se pudo leer el primer cuadro"},
        {"the phone fails", movie, movie.size(), true, "No se pudo leer «IMG_0001.MOV» del iPhone."},
        {"a first frame past the limit", hugeMovie, hugeMovie.size(), false, "más allá de los 8 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray& bytes = c.bytes;
        const RangeReader read = [&](qint64 offset, qint64 length) -> std::optional<QByteArray> {
            // A failed read is nullopt, unlike a short or empty array, and leads to a message that
            // names the file.
            if (c.phoneFails) {
                return std::nullopt;
            }
            return bytes.mid(offset, length);
        };
        auto poster = videoPosterFrame(QStringLiteral("IMG_0001.MOV"), c.claimedSize, read, 160);
        const Error* error = std::get_if<Error>(&poster);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain, QStringLiteral("libav"));
        EXPECT_TRUE(error->description.contains(QString::fromUtf8(c.expectedText)))
            << qPrintable(error->description);
    }
}

} // namespace
