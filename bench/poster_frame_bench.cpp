// A video's poster frame, side by side with the ffmpeg command line making the same thumbnail from the
// same file (when `ffmpeg` is installed: apt-get install ffmpeg), interleaved ROUNDS times: the median
// time of a list thumbnail (160 px) and a preview (1200 px), how many reads and bytes of the video the
// program asked for, and the ratio of its time to ffmpeg's. The clips are made once in a temporary
// folder: 1080p H.264, 1080p HEVC and 4K HEVC, filmed upright (turned 90°), with grain so that frames
// compress to a camera's sizes, and the movie box at the end as phones write it.
//
//   poster_frame_bench [ROUNDS]      default: 7

#include "device/metadata/video_poster.h"
#include "tests/support/movie_samples.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Clip {
    const char* label;
    MovieRecipe recipe;
    QString path;
    qint64 size = 0;
};

/// A file read as a phone's would be, counting what was asked.
struct CountingFile {
    int fd = -1;
    qint64 bytes = 0;
    int reads = 0;

    RangeReader reader() {
        return [this](qint64 offset, qint64 length) -> std::optional<QByteArray> {
            ++reads;
            bytes += length;
            QByteArray data(length, Qt::Uninitialized);
            const ssize_t got = ::pread(fd, data.data(), size_t(length), offset);
            if (got < 0)
                return std::nullopt;
            data.truncate(got);
            return data;
        };
    }
};

struct Sample {
    double ms = 0;
    qint64 bytes = 0;
    int reads = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

Sample poster(const Clip& clip, int maxPixelSize) {
    CountingFile file{::open(QFile::encodeName(clip.path).constData(), O_RDONLY | O_CLOEXEC)};
    QElapsedTimer clock;
    clock.start();
    const auto frame = videoPosterFrame(QStringLiteral("clip.mov"), clip.size, file.reader(), maxPixelSize);
    const Sample sample{double(clock.nsecsElapsed()) / 1e6, file.bytes, file.reads};
    ::close(file.fd);
    if (const Error* error = std::get_if<Error>(&frame))
        std::fprintf(stderr, "%s: %s\n", clip.label, qPrintable(error->description));
    return sample;
}

/// The same thumbnail by the ffmpeg command line, written where it is thrown away; 0 when it failed.
double ffmpegThumbnail(const Clip& clip, int maxPixelSize, const QString& output) {
    const QString scale =
        QStringLiteral("scale=%1:%1:force_original_aspect_ratio=decrease").arg(maxPixelSize);
    QElapsedTimer clock;
    clock.start();
    const int status = QProcess::execute(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                          QStringLiteral("-i"), clip.path, QStringLiteral("-frames:v"),
                                          QStringLiteral("1"), QStringLiteral("-vf"), scale, output});
    return status == 0 ? double(clock.nsecsElapsed()) / 1e6 : 0;
}

MovieRecipe cameraLike(QSize size, int frames, const char* encoder, qint64 bitRate) {
    MovieRecipe recipe;
    recipe.size = size;
    recipe.frames = frames;
    recipe.encoder = encoder;
    recipe.bitRate = bitRate;
    recipe.grain = true;
    recipe.rotation = 90;
    return recipe;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    QTemporaryDir folder;
    std::vector<Clip> clips = {
        {"H.264 1080p 3 s 16 Mbit/s", cameraLike(QSize(1920, 1080), 90, "libx264", 16'000'000), {}, 0},
        {"HEVC 1080p 3 s 8 Mbit/s", cameraLike(QSize(1920, 1080), 90, "libx265", 8'000'000), {}, 0},
        {"HEVC 4K 1 s 40 Mbit/s", cameraLike(QSize(3840, 2160), 30, "libx265", 40'000'000), {}, 0},
    };
    for (Clip& clip : clips) {
        std::fprintf(stderr, "making %s…\n", clip.label);
        const QByteArray bytes = movieSample(clip.recipe);
        clip.path = folder.filePath(QString::fromUtf8(clip.recipe.encoder) +
                                    QString::number(clip.recipe.size.width()));
        QFile file(clip.path);
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "%s: could not be made\n", clip.label);
            return 1;
        }
        clip.size = bytes.size();
    }

    const bool withFfmpeg = !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
    const QString thrownAway = folder.filePath(QStringLiteral("thumbnail.png"));
    std::printf("%-28s %8s %8s %10s %6s %9s %7s %10s %8s\n", "clip", "file MB", "size", "median ms", "reads",
                "read KB", "of file", "ffmpeg ms", "ratio");
    for (const Clip& clip : clips) {
        for (const int maxPixelSize : {160, 1200}) {
            std::vector<double> ours, theirs;
            Sample last;
            for (int round = 0; round < rounds; ++round) {
                last = poster(clip, maxPixelSize);
                ours.push_back(last.ms);
                if (withFfmpeg)
                    theirs.push_back(ffmpegThumbnail(clip, maxPixelSize, thrownAway));
            }
            const double ffmpegMs = median(theirs);
            std::printf("%-28s %8.1f %8d %10.1f %6d %9lld %6.0f%% %10.1f %8.2f\n", clip.label,
                        double(clip.size) / 1e6, maxPixelSize, median(ours), last.reads,
                        static_cast<long long>(last.bytes / 1024),
                        100.0 * double(last.bytes) / double(clip.size), ffmpegMs,
                        ffmpegMs > 0 ? median(ours) / ffmpegMs : 0.0);
        }
    }
    return 0;
}
