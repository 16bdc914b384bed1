// The two roads to an iPhone's PTP side, side by side against the test iPhone (the tests' USB port
// driver) with Debian's own ptp2 driver:
//   driver  month folders with ParentObject 0: libgphoto2's driver lists and deletes
//   own     month folders with ParentObject 1 and no whole-phone listing: libgphoto2's driver lists
//           nothing, our own PTP session over libgphoto2's port layer lists and deletes
// Each round opens the phone, lists every folder and every file's information, then deletes DELETES
// files one at a time as the program does (storages asked, the file looked up again, deleted) and opens
// a new session to list the folder again. Rounds alternate the two roads; medians at the end, with the
// PTP operations each phase sent (on a real phone, about 75 ms each for an object's info).
//
//   ptp_roads_bench IOLIB [FILES [DELETES [ROUNDS]]]     default: 600 files, 10 deletions, 5 rounds

#include "device/gphoto2/camera_connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

struct Phase {
    std::vector<double> ms;
    std::vector<int> operations;
};

int operationsSince(const QString& folder, qsizetype& seen) {
    QFile log(folder + QStringLiteral("/.iphone-log"));
    if (!log.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const qsizetype lines = log.readAll().count('\n');
    const int count = int(lines - seen);
    seen = lines;
    return count;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ptp_roads_bench IOLIB [FILES [DELETES [ROUNDS]]]\n");
        return 2;
    }
    const QString iolib = QString::fromLocal8Bit(argv[1]);
    const int files = argc > 2 ? std::atoi(argv[2]) : 600;
    const int deletes = argc > 3 ? std::atoi(argv[3]) : 10;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;

    QTemporaryDir drivers;
    QDir(drivers.path()).mkpath(QStringLiteral("camlibs"));
    QDir(drivers.path()).mkpath(QStringLiteral("iolibs"));
    QFile::link(QStringLiteral("/usr/lib/x86_64-linux-gnu/libgphoto2/2.5.30/ptp2.so"),
                drivers.filePath(QStringLiteral("camlibs/ptp2.so")));
    QFile::link(iolib, drivers.filePath(QStringLiteral("iolibs/quelmar_test_iphone.so")));
    qputenv("CAMLIBS", QFile::encodeName(drivers.filePath(QStringLiteral("camlibs"))));
    qputenv("IOLIBS", QFile::encodeName(drivers.filePath(QStringLiteral("iolibs"))));

    const std::map<QString, QByteArray> roads = {{QStringLiteral("driver"), QByteArray()},
                                                 {QStringLiteral("own"), "root-parent 1\nno-all-storages\n"}};
    std::map<QString, std::map<QString, Phase>> results;
    const std::atomic<bool> cancelled{false};
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [road, settings] : roads) {
            QTemporaryDir phone;
            for (int i = 0; i < files; ++i) {
                const QString folder = phone.filePath(QStringLiteral("DCIM/%1APPLE").arg(100 + i / 1000));
                QDir().mkpath(folder);
                QFile file(folder + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
                file.open(QIODevice::WriteOnly);
                file.write(QByteArray(20000 + i, 'j'));
            }
            QFile setting(phone.filePath(QStringLiteral(".iphone")));
            setting.open(QIODevice::WriteOnly);
            setting.write(settings);
            setting.close();
            qputenv("QUELMAR_TEST_IPHONE", QFile::encodeName(phone.path()));
            qsizetype seen = 0;
            auto& phases = results[road];
            CameraConnection connection(cancelled);
            QElapsedTimer timer;
            timer.start();
            if (connection.open(QStringLiteral("Apple iPhone 5 (PTP mode)"), QStringLiteral("usb:002,042"))) {
                std::fprintf(stderr, "the phone did not open\n");
                return 1;
            }
            std::vector<std::pair<QString, QString>> listed;
            const auto walk = [&](auto& self, const QString& folder) -> void {
                const GpResult<QStringList> listedFiles = connection.listFiles(folder);
                if (const auto* names = std::get_if<QStringList>(&listedFiles)) {
                    for (const QString& name : *names) {
                        connection.fileInfo(folder, name);
                        listed.emplace_back(folder, name);
                    }
                }
                const GpResult<QStringList> subfolders = connection.listFolders(folder);
                if (const auto* names = std::get_if<QStringList>(&subfolders)) {
                    for (const QString& name : *names) {
                        self(self, QString(folder == QLatin1String("/") ? folder : folder + u'/') + name);
                    }
                }
            };
            walk(walk, QStringLiteral("/"));
            phases[QStringLiteral("1 open+list")].ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            phases[QStringLiteral("1 open+list")].operations.push_back(operationsSince(phone.path(), seen));
            if (int(listed.size()) != files) {
                std::fprintf(stderr, "%s: listed %d of %d files\n", qPrintable(road), int(listed.size()), files);
                return 1;
            }
            timer.restart();
            for (int i = 0; i < deletes; ++i) {
                const auto& [folder, name] = listed[std::size_t(i) * listed.size() / std::size_t(deletes)];
                connection.storages();
                connection.forgetListings();
                connection.fileInfo(folder, name);
                if (connection.deleteFile(folder, name)) {
                    std::fprintf(stderr, "%s: deleting %s failed\n", qPrintable(road), qPrintable(name));
                    return 1;
                }
            }
            phases[QStringLiteral("2 delete each")].ms.push_back(double(timer.nsecsElapsed()) / 1e6 / deletes);
            phases[QStringLiteral("2 delete each")].operations.push_back(operationsSince(phone.path(), seen) / deletes);
            timer.restart();
            connection.open(QStringLiteral("Apple iPhone 5 (PTP mode)"), QStringLiteral("usb:002,042"));
            connection.listFiles(listed.front().first);
            phases[QStringLiteral("3 reopen+relist")].ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            phases[QStringLiteral("3 reopen+relist")].operations.push_back(operationsSince(phone.path(), seen));
        }
    }
    std::printf("%d files, %d deletions, %d rounds (medians)\n", files, deletes, rounds);
    std::printf("%-8s %-18s %10s %12s\n", "road", "phase", "ms", "operations");
    for (const auto& [road, phases] : results) {
        for (const auto& [phase, figures] : phases) {
            std::vector<double> ops(figures.operations.begin(), figures.operations.end());
            std::printf("%-8s %-18s %10.1f %12.0f\n", qPrintable(road), qPrintable(phase), median(figures.ms),
                        median(ops));
        }
    }
    return 0;
}
