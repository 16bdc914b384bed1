// The file-service backend against the stand-in phone, in one process, side by side:
//   - the catalogue of FILES photos (each with an EXIF header), at the first connection (every header is
//     read) and at the second (the cache answers);
//   - an import of COPIES files of MIB MiB through the backend's download path, against `cp` of the same
//     folder, interleaved ROUNDS times; medians and the ratio of throughputs, once as they return and
//     once with a sync after each, since the program makes every copy durable.
//
//   afc_bench [FILES [COPIES [MIB [ROUNDS]]]]      default: 10000 200 2 5

#include "device/imobiledevice/afc_browser.h"
#include "device/imobiledevice/afc_camera_device.h"
#include "device/metadata/media_metadata_cache.h"
#include "tests/support/media_samples.h"
#include "tests/support/standin_phone/standin_phone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

class CatalogueWaiter final : public IgnoringCameraDeviceDelegate {
public:
    bool complete = false;
    void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override { complete = true; }
};

class BrowserWaiter final : public DeviceBrowserDelegate {
public:
    DevicePtr device;
    void deviceBrowserDidAddDevice(DeviceBrowser&, const DevicePtr& added, bool) override { device = added; }
    void deviceBrowserDidRemoveDevice(DeviceBrowser&, const DevicePtr&, bool) override {}
};

/// One connection: the browser reports the phone, its session opens, the catalogue completes.
struct Connection {
    std::unique_ptr<AfcDeviceBrowser> browser = std::make_unique<AfcDeviceBrowser>();
    BrowserWaiter browserWaiter;
    CatalogueWaiter waiter;
    std::shared_ptr<AfcCameraDevice> device;

    bool open() {
        browser->setDelegate(&browserWaiter);
        browser->start();
        if (!QTest::qWaitFor([this] { return browserWaiter.device != nullptr; }, 60000))
            return false;
        device = std::dynamic_pointer_cast<AfcCameraDevice>(browserWaiter.device);
        device->setDelegate(&waiter);
        device->requestOpenSession();
        return QTest::qWaitFor([this] { return waiter.complete; }, 600000);
    }
    ~Connection() {
        if (device)
            device->setDelegate(nullptr);
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double seconds(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

bool writeFiles(const QString& folder, int count, const QByteArray& content, const char* extension) {
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/IMG_%1.").arg(i, 5, 10, QLatin1Char('0')) +
                   QLatin1String(extension));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

/// Downloads every file of the catalogue, one after the other as an import does; the time of the whole.
std::optional<double> importAll(const std::shared_ptr<AfcCameraDevice>& device, const QString& destination) {
    QDir().mkpath(destination);
    QElapsedTimer clock;
    clock.start();
    const QList<CameraItemPtr> items = device->mediaFiles().value_or(QList<CameraItemPtr>());
    // As the import run asks, for files of one size: two at a time, more while those under way make
    // less than 8 MiB, at most 32.
    const qint64 size =
        items.isEmpty()
            ? 1
            : std::max<qint64>(1, std::dynamic_pointer_cast<CameraFile>(items.first())->fileSize());
    const int ahead = int(std::clamp<qint64>((8LL * 1024 * 1024 + size - 1) / size, 2, 32));
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    for (int asked = 0; asked < items.size(); ++asked) {
        while (asked - *finished >= ahead)
            usleep(200);
        const auto file = std::dynamic_pointer_cast<CameraFile>(items.at(asked));
        file->requestDownload(DownloadOptions{destination, *file->name(), false, true},
                              [finished, failed](const QString&, MaybeError error) {
                                  *failed = *failed || bool(error);
                                  ++*finished;
                              });
    }
    while (*finished < items.size())
        usleep(200);
    if (*failed)
        return std::nullopt;
    return seconds(clock);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList arguments = QCoreApplication::arguments();
    const int catalogueFiles = arguments.size() > 1 ? arguments.at(1).toInt() : 10000;
    const int copies = arguments.size() > 2 ? arguments.at(2).toInt() : 200;
    const int mib = arguments.size() > 3 ? arguments.at(3).toInt() : 2;
    const int rounds = arguments.size() > 4 ? arguments.at(4).toInt() : 5;

    QTemporaryDir temp;
    const QString socket = temp.filePath(QStringLiteral("standin.sock"));
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + QFile::encodeName(socket));

    // The catalogue: photos with a real EXIF header spread over folders of 1,000 as a phone keeps them.
    const QString cataloguePhone = temp.filePath(QStringLiteral("catalogo"));
    const QByteArray photo =
        jpegSample(ExifFields{QStringLiteral("2024:03:07 13:00:00"), QStringLiteral("+01:00")});
    for (int done = 0, folder = 100; done < catalogueFiles; done += 1000, ++folder) {
        if (!writeFiles(cataloguePhone + QStringLiteral("/DCIM/%1APPLE").arg(folder),
                        std::min(1000, catalogueFiles - done), photo, "JPG"))
            return 1;
    }
    {
        StandInPhone phone(QFile::encodeName(cataloguePhone).toStdString(),
                           QFile::encodeName(socket).toStdString());
        if (!phone.start())
            return 1;
        QFile::remove(MediaMetadataCache::locationForPhone(QString::fromStdString(phone.identity().udid)));
        for (const char* which : {"primera", "segunda"}) {
            QElapsedTimer clock;
            clock.start();
            Connection connection;
            if (!connection.open())
                return 1;
            std::printf(
                "catálogo de %d archivos, %s conexión: %.2f s (%lld aperturas de archivo hasta ahora)\n",
                catalogueFiles, which, seconds(clock), static_cast<long long>(phone.fileOpens()));
        }
    }

    // The import, against cp of the same folder, interleaved.
    const QString importPhone = temp.filePath(QStringLiteral("importacion"));
    if (!writeFiles(importPhone + QStringLiteral("/DCIM/100APPLE"), copies, QByteArray(mib << 20, 'x'),
                    "MOV"))
        return 1;
    StandInPhone phone(QFile::encodeName(importPhone).toStdString(), QFile::encodeName(socket).toStdString());
    if (!phone.start())
        return 1;
    Connection connection;
    if (!connection.open())
        return 1;
    std::vector<double> backend;
    std::vector<double> copy;
    std::vector<double> backendSynced;
    std::vector<double> copySynced;
    for (int round = 0; round < rounds; ++round) {
        const QString cpTarget = temp.filePath(QStringLiteral("cp-%1").arg(round));
        QElapsedTimer clock;
        clock.start();
        if (QProcess::execute(
                QStringLiteral("cp"),
                {QStringLiteral("-r"), importPhone + QStringLiteral("/DCIM/100APPLE"), cpTarget}) != 0)
            return 1;
        copy.push_back(seconds(clock));
        ::sync();
        copySynced.push_back(seconds(clock));
        QDir(cpTarget).removeRecursively();
        ::sync();

        const QString target = temp.filePath(QStringLiteral("afc-%1").arg(round));
        clock.start();
        const std::optional<double> took = importAll(connection.device, target);
        if (!took)
            return 1;
        backend.push_back(*took);
        // The program makes every copy durable; so does cp, given a sync.
        ::sync();
        backendSynced.push_back(seconds(clock));
        QDir(target).removeRecursively();
        ::sync();
    }
    const double megabytes = double(copies) * mib * 1.048576;
    std::printf("importación de %d × %d MiB, mediana de %d rondas: backend %.2f s (%.0f MB/s), cp %.2f s "
                "(%.0f MB/s), "
                "backend/cp = %.2f× del rendimiento de cp\n",
                copies, mib, rounds, median(backend), megabytes / median(backend), median(copy),
                megabytes / median(copy), median(copy) / median(backend));
    std::printf("con sync al final, como el programa deja cada copia en el disco: backend %.2f s, cp %.2f s, "
                "backend/cp = %.2f× del rendimiento de cp\n",
                median(backendSynced), median(copySynced), median(copySynced) / median(backendSynced));
    return 0;
}
