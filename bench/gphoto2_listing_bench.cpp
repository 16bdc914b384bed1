// The catalogue of a large phone read through libgphoto2, as the program reads it: the controller opens
// a folder through libgphoto2's directory driver and the time runs until every file is in its table.
// Three kinds of run, interleaved round after round, medians printed at the end:
//   bare     libgphoto2 alone: every folder listed and every file's information asked, nothing else
//   first    the program at a first connection (no header cache for this phone)
//   second   the program at the next connection (the header cache written by the first)
//
//   gphoto2_listing_bench [FILES [ROUNDS]]      default: 30000 files (in folders of 1,000), 3 rounds
//
// The folder is made once under the system's temporary folder and kept for later runs.

#include "app/importer_controller.h"
#include "bench/gphoto2_bare_walk.h"
#include "device/gphoto2/gphoto2_browser.h"
#include "device/metadata/media_metadata_cache.h"
#include "tests/support/media_samples.h"
#include "tests/support/recording_toolkit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int filesPerFolder = 1000;

bool makePhone(const QString& folder, int count) {
    if (QFile::exists(folder + QStringLiteral("/.complete"))) {
        return true;
    }
    const QByteArray photo =
        jpegSample(ExifFields{QStringLiteral("2024:03:07 12:00:00"), QStringLiteral("-03:00")});
    for (int i = 0; i < count; ++i) {
        const QString subfolder = QStringLiteral("%1/DCIM/%2APPLE").arg(folder).arg(100 + i / filesPerFolder);
        if (i % filesPerFolder == 0 && !QDir().mkpath(subfolder)) {
            return false;
        }
        QFile file(subfolder + QStringLiteral("/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(photo) != photo.size()) {
            return false;
        }
    }
    return QFile(folder + QStringLiteral("/.complete")).open(QIODevice::WriteOnly);
}

/// Seconds from start-up until the controller's table holds `count` files; negative on a time-out.
double programRun(const char* label, const QString& port, const QString& destination, int count) {
    RecordingToolkit toolkit;
    QElapsedTimer clock;
    clock.start();
    ImporterController controller(ControllerEnvironment{
        &toolkit, nullptr, gphoto2BrowserFactory(Gphoto2BrowserOptions{QString::fromUtf8(directoryModel), port}), destination});
    controller.applicationDidFinishLaunching();
    double seconds = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (controller.catalogue().size() >= count) {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            QCoreApplication::exit();
        } else if (clock.elapsed() > 600000) {
            QCoreApplication::exit();
        }
    });
    poll.start(5);
    QCoreApplication::exec();
    std::printf("  %-8s %6.2f s (%lld archivos)\n", label, seconds,
                static_cast<long long>(controller.catalogue().size()));
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QTemporaryDir temp;
    // The header cache lives here, not in the user's own cache folder.
    qputenv("XDG_CACHE_HOME", temp.filePath(QStringLiteral("cache")).toUtf8());
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int count = arguments.size() > 1 ? arguments.at(1).toInt() : 30000;
    const int rounds = arguments.size() > 2 ? arguments.at(2).toInt() : 3;

    const QString phoneFolder = QDir::tempPath() + QStringLiteral("/quelmar-listing-bench-%1").arg(count);
    if (!makePhone(phoneFolder, count)) {
        std::fprintf(stderr, "no se pudo preparar la carpeta %s\n", qPrintable(phoneFolder));
        return 1;
    }
    const QString port = QStringLiteral("disk:") + phoneFolder;
    const QString cacheFile = MediaMetadataCache::locationForPhone(port);

    std::vector<double> bare;
    std::vector<double> first;
    std::vector<double> second;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("ronda %d\n", round);
        bare.push_back(bareRun(port.toUtf8()));
        QFile::remove(cacheFile);
        first.push_back(
            programRun("first", port, temp.filePath(QStringLiteral("destino-%1a").arg(round)), count));
        second.push_back(
            programRun("second", port, temp.filePath(QStringLiteral("destino-%1b").arg(round)), count));
    }
    const double bareMedian = median(bare);
    std::printf("medianas, %d archivos: bare %.2f s; first %.2f s (%.2f×); second %.2f s (%.2f×)\n", count,
                bareMedian, median(first), median(first) / bareMedian, median(second),
                median(second) / bareMedian);
    return 0;
}
