// The file-service backend against the stand-in phone with a phone's link, in one process, beside the bare
// libimobiledevice doing the same work over the same link, in interleaved rounds; medians and ratios.
//
//   afc_bench catalogue FILES [--request-delay-ms MS] [--rate-mb-s MBPS] [--rounds N]
//       FILES photos with an EXIF header, in folders of 1,000: the bare library lists them
//       (afc_read_directory, afc_get_file_info for each entry); the program reads the catalogue at a
//       first connection (every header read) and at a second (the cache answers).
//   afc_bench import COPIES KIB [--request-delay-ms MS] [--rate-mb-s MBPS] [--rounds N]
//       COPIES files of KIB KiB: the bare library copies them one after the other (afc_file_read of
//       1 MiB until the end), the program downloads them as the import run asks for them; both followed
//       by a sync, since the program makes every copy durable.

#include "device/imobiledevice/afc_browser.h"
#include "device/imobiledevice/afc_camera_device.h"
#include "device/metadata/media_metadata_cache.h"
#include "tests/support/media_samples.h"
#include "tests/support/standin_phone/standin_phone.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

class CatalogueWaiter final : public IgnoringCameraDeviceDelegate {
public:
    bool complete = false;
    void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override { complete = true; }
};

// Keeps the last device the browser announced. A removal is ignored, so device stays non-null
// afterwards and the shared pointer keeps the object alive.
class BrowserWaiter final : public DeviceBrowserDelegate {
public:
    DevicePtr device;
    void deviceBrowserDidAddDevice(DeviceBrowser&, const DevicePtr& added, bool) override { device = added; }
    void deviceBrowserDidRemoveDevice(DeviceBrowser&, const DevicePtr&, bool) override {}
};

/// One connection of the program: the browser reports the phone, its session opens, the catalogue completes.
struct Connection {
    std::unique_ptr<AfcDeviceBrowser> browser = std::make_unique<AfcDeviceBrowser>();
    BrowserWaiter browserWaiter;
    CatalogueWaiter waiter;
    std::shared_ptr<AfcCameraDevice> device;

    // Waits up to 60 s for the browser to announce a phone, opens its session, then waits up to
    // 600 s for the complete catalogue. qWaitFor runs the event loop between checks, so queued
    // callbacks are delivered meanwhile. Returns false when either wait times out.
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
    // The device is shared and may outlive this object, while waiter is a member; detaching keeps
    // the device from calling a destroyed waiter. device is null when open never got a phone.
    ~Connection() {
        if (device)
            device->setDelegate(nullptr);
    }
};

/// A plain client of the bare library: one file-service connection, one request at a time.
class BareClient {
public:
    // Goes from device to lockdown session to started service to file-service client, each needing
    // the one before. A failed step leaves afc_ null, which ok() reports; list and copy need ok()
    // to be true.
    explicit BareClient(const std::string& udid) {
        if (idevice_new_with_options(&device_, udid.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
            return;
        lockdownd_client_t lockdown = nullptr;
        if (lockdownd_client_new_with_handshake(device_, &lockdown, "afc_bench") != LOCKDOWN_E_SUCCESS)
            return;
        lockdownd_service_descriptor_t service = nullptr;
        if (lockdownd_start_service(lockdown, AFC_SERVICE_NAME, &service) == LOCKDOWN_E_SUCCESS) {
            afc_client_new(device_, service, &afc_);
            lockdownd_service_descriptor_free(service);
        }
        lockdownd_client_free(lockdown);
    }
    ~BareClient() {
        if (afc_)
            afc_client_free(afc_);
        if (device_)
            idevice_free(device_);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    bool ok() const { return afc_ != nullptr; }

    /// Lists `folder` and every folder under it, describing each entry; the number of files.
    long long list(const std::string& folder) {
        char** names = nullptr;
        // A failure at any depth returns -1 through every level, so a caller comparing the total
        // with the expected count sees a mismatch instead of a partial number.
        if (afc_read_directory(afc_, folder.c_str(), &names) != AFC_E_SUCCESS)
            return -1;
        long long files = 0;
        for (char** name = names; name && *name; ++name) {
            const std::string entry = *name;
            // Following these would list the same folder again or climb to its parent, without
            // end.
            if (entry == "." || entry == "..")
                continue;
            const std::string path = folder + "/" + entry;
            char** info = nullptr;
            if (afc_get_file_info(afc_, path.c_str(), &info) != AFC_E_SUCCESS)
                return -1;
            bool isFolder = false;
            // The answer is one null-terminated array alternating key and value, hence the step of
            // two. Only st_ifmt matters here; an entry without it counts as a file.
            for (char** pair = info; pair && pair[0] && pair[1]; pair += 2) {
                if (std::string(pair[0]) == "st_ifmt")
                    isFolder = std::string(pair[1]) == "S_IFDIR";
            }
            afc_dictionary_free(info);
            // Folders add only what lies beneath them: /DCIM with one folder of 1,000 files and
            // another of 500 gives 1,500, not 1,502.
            const long long below = isFolder ? list(path) : 1;
            if (below < 0)
                return -1;
            files += below;
        }
        afc_dictionary_free(names);
        return files;
    }

    /// Copies the file at `path` to `target`, 1 MiB at a time.
    bool copy(const std::string& path, const QString& target) {
        uint64_t handle = 0;
        if (afc_file_open(afc_, path.c_str(), AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
            return false;
        QFile out(target);
        bool ok = out.open(QIODevice::WriteOnly);
        // Static, so it is allocated once rather than for each file being timed; calls on two
        // threads at once would overwrite each other's data.
        static std::vector<char> buffer(1 << 20);
        while (ok) {
            uint32_t got = 0;
            if (afc_file_read(afc_, handle, buffer.data(), uint32_t(buffer.size()), &got) != AFC_E_SUCCESS) {
                ok = false;
                break;
            }
            // A successful read of zero bytes marks the end, so a file of exactly 1 MiB takes at
            // least two reads.
            if (got == 0)
                break;
            ok = out.write(buffer.data(), got) == qint64(got);
        }
        afc_file_close(afc_, handle);
        return ok;
    }

private:
    idevice_t device_ = nullptr;
    afc_client_t afc_ = nullptr;
};

// Takes its own copy, so sorting leaves the caller's order alone. With an even count it picks the
// upper of the two middle values: {1, 2, 3, 4} gives 3. No values give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double seconds(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

// Creates count files with identical content, numbered from zero in five digits: IMG_00000.JPG,
// IMG_00001.JPG. import rebuilds the same names for the bare client, so both patterns must change
// together. Stops at the first file that cannot be opened or fully written.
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

/// Downloads every file of the catalogue as the import run asks for them; false when one fails.
bool importAll(const std::shared_ptr<AfcCameraDevice>& device, const QString& destination) {
    QDir().mkpath(destination);
    const QList<CameraItemPtr> items = device->mediaFiles().value_or(QList<CameraItemPtr>());
    // As the import run asks, for files of one size: two at a time, more while those under way make
    // less than 8 MiB, at most 32.
    const qint64 size =
        items.isEmpty()
            ? 1
            : std::max<qint64>(1, std::dynamic_pointer_cast<CameraFile>(items.first())->fileSize());
    // Rounds 8 MiB up to whole files: 1 MiB files give 8, 3 MiB files give 3. Files of 8 MiB or
    // more would give 1 and are raised to 2; 100 KiB files would give 82 and are cut to 32. The
    // minimum of 1 on size avoids dividing by zero for empty files.
    const int ahead = int(std::clamp<qint64>((8LL * 1024 * 1024 + size - 1) / size, 2, 32));
    // Shared ownership lets each callback hold the counters itself. They are atomic because the
    // waits below sleep without running the event loop, so completions have to come from another
    // thread.
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    for (int asked = 0; asked < items.size(); ++asked) {
        // The difference is the number of files under way. With ahead at 8, the ninth request
        // waits until one of the first eight has reported.
        while (asked - *finished >= ahead)
            usleep(200);
        const auto file = std::dynamic_pointer_cast<CameraFile>(items.at(asked));
        file->requestDownload(DownloadOptions{destination, *file->name(), false, true},
                              [finished, failed](const QString&, MaybeError error) {
                                  *failed = *failed || bool(error);
                                  // Comes after the error is stored, because importAll reads
                                  // failed as soon as the count is complete.
                                  ++*finished;
                              });
    }
    while (*finished < items.size())
        usleep(200);
    return !*failed;
}

struct LinkModel {
    double requestDelayMs = 0;
    double rateMBps = 0;
    int rounds = 3;

    void apply(StandInPhone& phone) const {
        phone.setRequestDelay(std::chrono::microseconds(static_cast<long long>(requestDelayMs * 1000)));
        phone.setRate(rateMBps * 1e6);
    }
    QString describe() const {
        QString text = QStringLiteral("%1 ms por pedido").arg(requestDelayMs);
        if (rateMBps > 0)
            text += QStringLiteral(", %1 MB/s").arg(rateMBps);
        return text;
    }
};

int catalogue(const QString& temp, const QString& socket, int fileCount, const LinkModel& link) {
    // Photos with a real EXIF header spread over folders of 1,000, as a phone keeps them.
    const QString folder = temp + QStringLiteral("/catalogo");
    const QByteArray photo =
        jpegSample(ExifFields{QStringLiteral("2024:03:07 13:00:00"), QStringLiteral("+01:00")});
    // 2,500 photos become 100APPLE and 101APPLE with 1,000 each and 102APPLE with 500.
    for (int done = 0, number = 100; done < fileCount; done += 1000, ++number) {
        if (!writeFiles(folder + QStringLiteral("/DCIM/%1APPLE").arg(number),
                        std::min(1000, fileCount - done), photo, "JPG"))
            return 1;
    }
    // Listens on the socket that main put in USBMUXD_SOCKET_ADDRESS, which is how the bare client
    // and the program reach it.
    StandInPhone phone(QFile::encodeName(folder).toStdString(), QFile::encodeName(socket).toStdString());
    link.apply(phone);
    if (!phone.start())
        return 1;
    const QString cache = MediaMetadataCache::locationForPhone(QString::fromStdString(phone.identity().udid));
    std::vector<double> bare;
    std::vector<double> first;
    std::vector<double> second;
    for (int round = 0; round < link.rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        {
            // The scope closes the client before the clock is read, so the time covers connecting,
            // listing and disconnecting.
            BareClient client(phone.identity().udid);
            if (!client.ok() || client.list("/DCIM") != fileCount)
                return 1;
        }
        bare.push_back(seconds(clock));

        // Removed once per round, ahead of the pair: the first connection finds no cache file, the
        // second can use what the first left.
        QFile::remove(cache);
        for (std::vector<double>* times : {&first, &second}) {
            clock.start();
            Connection connection;
            if (!connection.open() || connection.device->mediaFiles()->size() != fileCount)
                return 1;
            times->push_back(seconds(clock));
        }
    }
    const double bareTime = median(bare);
    std::printf("catálogo de %d fotos, %s, mediana de %d rondas:\n", fileCount, qPrintable(link.describe()),
                link.rounds);
    std::printf("  biblioteca sola, listado (afc_read_directory + afc_get_file_info): %.2f s\n", bareTime);
    std::printf(
        "  programa, primera conexión (con cada encabezado): %.2f s (%.2f× el tiempo de la biblioteca)\n",
        median(first), median(first) / bareTime);
    std::printf(
        "  programa, segunda conexión (la caché responde): %.2f s (%.2f× el tiempo de la biblioteca)\n",
        median(second), median(second) / bareTime);
    return 0;
}

int import(const QString& temp, const QString& socket, int copies, int kib, const LinkModel& link) {
    const QString folder = temp + QStringLiteral("/importacion");
    if (!writeFiles(folder + QStringLiteral("/DCIM/100APPLE"), copies, QByteArray(kib * 1024, 'x'), "MOV"))
        return 1;
    StandInPhone phone(QFile::encodeName(folder).toStdString(), QFile::encodeName(socket).toStdString());
    link.apply(phone);
    if (!phone.start())
        return 1;
    // Opened once, ahead of the rounds, so the program's times cover downloading without
    // connecting or reading the catalogue.
    Connection connection;
    if (!connection.open())
        return 1;
    std::vector<double> bare;
    std::vector<double> program;
    for (int round = 0; round < link.rounds; ++round) {
        const QString bareTarget = temp + QStringLiteral("/biblioteca-%1").arg(round);
        QDir().mkpath(bareTarget);
        QElapsedTimer clock;
        clock.start();
        {
            BareClient client(phone.identity().udid);
            for (int i = 0; i < copies; ++i) {
                const QString name = QStringLiteral("IMG_%1.MOV").arg(i, 5, 10, QLatin1Char('0'));
                if (!client.ok() || !client.copy("/DCIM/100APPLE/" + name.toStdString(),
                                                 bareTarget + QLatin1Char('/') + name))
                    return 1;
            }
        }
        ::sync();
        bare.push_back(seconds(clock));
        // Deleting, and the sync after it, happen once the time is stored, so that pending writes
        // of one side do not weigh on the other's measurement.
        QDir(bareTarget).removeRecursively();
        ::sync();

        const QString target = temp + QStringLiteral("/programa-%1").arg(round);
        clock.start();
        if (!importAll(connection.device, target))
            return 1;
        ::sync();
        program.push_back(seconds(clock));
        QDir(target).removeRecursively();
        ::sync();
    }
    const double bytes = double(copies) * kib * 1024;
    // 50 copies of 1,024 KiB are 52,428,800 bytes; in 2 s that prints 26.2 MB/s, and 0.66 of a 40
    // MB/s link.
    const auto line = [&](const char* who, double time) {
        std::printf("  %s: %.2f s, %.1f MB/s", who, time, bytes / time / 1e6);
        if (link.rateMBps > 0)
            std::printf(", %.2f del enlace", bytes / time / 1e6 / link.rateMBps);
    };
    std::printf("importación de %d × %d KiB con sync, %s, mediana de %d rondas:\n", copies, kib,
                qPrintable(link.describe()), link.rounds);
    line("biblioteca sola (afc_file_read de 1 MiB, un archivo tras otro)", median(bare));
    std::printf("\n");
    line("programa", median(program));
    // Both sides copy the same bytes, so the throughput ratio is the inverse of the times: 4 s for
    // the library against 2 s prints 2.00×. catalogue prints ratios of times instead, where more
    // than 1 means slower.
    std::printf(" (%.2f× el rendimiento de la biblioteca)\n", median(bare) / median(program));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Moves QStandardPaths to its test locations, away from the user's own, before anything asks
    // for a path.
    QStandardPaths::setTestModeEnabled(true);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    LinkModel link;
    // Takes option pairs out wherever they stand and leaves the positional words. After a removal
    // i stays, because the next argument has moved into its place: import 50 1024 --rounds 5
    // leaves three words. An option in last place has no value and is kept as a positional word.
    for (qsizetype i = 0; i + 1 < arguments.size();) {
        const QString option = arguments.at(i);
        if (option == QLatin1String("--request-delay-ms"))
            link.requestDelayMs = arguments.at(i + 1).toDouble();
        else if (option == QLatin1String("--rate-mb-s"))
            link.rateMBps = arguments.at(i + 1).toDouble();
        else if (option == QLatin1String("--rounds"))
            link.rounds = std::max(1, arguments.at(i + 1).toInt());
        else {
            ++i;
            continue;
        }
        arguments.remove(i, 2);
    }
    QTemporaryDir temp;
    const QString socket = temp.filePath(QStringLiteral("standin.sock"));
    // Has to precede the first connection: libusbmuxd reads this variable and would otherwise use
    // the system's socket.
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + QFile::encodeName(socket));

    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("catalogue"))
        return catalogue(temp.path(), socket, arguments.at(1).toInt(), link);
    if (arguments.size() == 3 && arguments.at(0) == QLatin1String("import"))
        return import(temp.path(), socket, arguments.at(1).toInt(), arguments.at(2).toInt(), link);
    std::fprintf(stderr, "uso: afc_bench catalogue ARCHIVOS | import COPIAS KIB  [--request-delay-ms MS] "
                         "[--rate-mb-s MBPS] [--rounds N]\n");
    return 2;
}
