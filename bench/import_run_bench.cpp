// A whole import as the program runs it, without the window: the controller copies every file of a
// simulated phone into a temporary destination, verifying and recording each one. Meant to be timed
// from outside (time, /usr/bin/time -v for the peak memory), or by bench/compare_import.py:
//
//   import_run_bench [FILES [KIB_PER_FILE]]      default: 200 files of 2048 KiB
//   import_run_bench --phone DIR --destination DIR
//                                                a phone folder made beforehand, into a given destination
//
// Prints the seconds from the start of the run until its receipts are folded into the record.

#include "app/importer_controller.h"
#include "device/simulated/simulated_phone.h"
#include "tests/support/recording_toolkit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

bool makePhone(const QString& folder, int count, int kib) {
    QDir().mkpath(folder + QStringLiteral("/DCIM/100APPLE"));
    QByteArray content(kib * 1024, '\0');
    QJsonObject files;
    for (int i = 0; i < count; ++i) {
        content[0] = char(i);
        const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(folder + QStringLiteral("/DCIM/100APPLE/") + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            return false;
        }
        files.insert(
            QStringLiteral("DCIM/100APPLE/") + name,
            QJsonObject{{QStringLiteral("originalFilename"), name},
                        {QStringLiteral("creationDate"),
                         QDateTime::fromSecsSinceEpoch(1700000000 + i * 60, Qt::UTC).toString(Qt::ISODate)}});
    }
    QFile description(folder + QStringLiteral("/phone.json"));
    return description.open(QIODevice::WriteOnly) &&
           description.write(QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("Banco")},
                                                       {QStringLiteral("files"), files}})
                                 .toJson()) > 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTemporaryDir temp;
    QString phoneFolder = temp.filePath(QStringLiteral("iPhone"));
    QString destination = temp.filePath(QStringLiteral("destino"));
    int count = 0;
    int kib = 0;
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("--phone")) {
        // As the application takes them: the phone accepts only an absolute destination folder.
        phoneFolder = QDir(arguments.at(2)).absolutePath();
        destination = QDir(arguments.at(4)).absolutePath();
    } else {
        count = arguments.size() > 1 ? arguments.at(1).toInt() : 200;
        kib = arguments.size() > 2 ? arguments.at(2).toInt() : 2048;
        if (!makePhone(phoneFolder, count, kib)) {
            std::fprintf(stderr, "no se pudo preparar el teléfono\n");
            return 1;
        }
    }
    RecordingToolkit toolkit;
    ImporterController controller(
        ControllerEnvironment{&toolkit, nullptr, simulatedPhoneBrowserFactory(phoneFolder), destination});
    controller.applicationDidFinishLaunching();
    const QString ready =
        QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo.");

    QElapsedTimer clock;
    bool started = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started && toolkit.statusLabel.text() == ready &&
            (count == 0 || controller.catalogue().size() == count)) {
            count = int(controller.catalogue().size());
            started = true;
            clock.start();
            controller.importAllRemaining();
        } else if (started && !controller.isBusy()) {
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            std::printf("%d archivos: %.3f s, %.1f archivos/s, %llu correctos\n", count, seconds,
                        count / seconds, static_cast<unsigned long long>(controller.runTally().verified));
            QCoreApplication::quit();
        }
    });
    poll.start(5);
    return QApplication::exec();
}
