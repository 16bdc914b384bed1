// What a large library costs: the import record of 30,000 receipts written, read and asked, and the
// catalogue of 30,000 files sorted and counted as the window does on every refresh.

#include "app/importer_controller.h"
#include "ledger/file_identity.h"
#include "ledger/record_store.h"
#include "tests/support/fake_phone.h"
#include "tests/support/recording_toolkit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Sets the size of the simulated phone, the larger argument of several benchmarks and the modulus
// that scatters the dates below, so changing it moves all three together.
constexpr int kFiles = 30000;

// Names, dates and sizes depend on `i` alone, so two calls with the same number describe the same
// file.
CameraFileAttributes attributesOf(int i) {
    CameraFileAttributes attributes;
    attributes.originalFilename = QStringLiteral("IMG_%1.HEIC").arg(i, 5, 10, QLatin1Char('0'));
    // 7919 shares no factor with 30000, so the first `kFiles` dates are all different and out of
    // order: file 1 falls 7919 hours after the base and file 4 only 1676 (31676 % 30000). The
    // product is taken in int; the largest `i` used here, 99999, gives 791,892,081, which still
    // fits.
    attributes.creationDate =
        QDateTime::fromSecsSinceEpoch(1600000000 + qint64((i * 7919) % kFiles) * 3600, Qt::UTC);
    attributes.fileSize = 2000000 + i;
    return attributes;
}

// Callers run this before their timed loop, so the cost of making keys and receipts stays out of
// their figures.
ImportRecord recordOf(int count) {
    FakeCameraDevice phone;
    ImportRecord record;
    for (int i = 0; i < count; ++i) {
        Receipt receipt;
        receipt.ruta =
            QStringLiteral("/media/fotos/Importaciones iPhone/Mi iPhone/2024/2024-03-07/IMG_%1.HEIC").arg(i);
        // Matches the size attributesOf gives the same file.
        receipt.tamano = 2000000 + quint64(i);
        receipt.importado = QDateTime::currentDateTimeUtc();
        receipt.dispositivo = QStringLiteral("Mi iPhone");
        record.insert(fileKey(FakeCameraFile(attributesOf(i)), &phone), receipt);
    }
    return record;
}

void encodeRecord(benchmark::State& state) {
    const ImportRecord record = recordOf(int(state.range(0)));
    qsizetype bytes = 0;
    for (auto _ : state) {
        // Keeping the size both gives the loop a result the compiler can't discard and leaves the
        // last pass's figure for the counter; the record doesn't change, so one pass stands for
        // all.
        bytes = ImportRecordCodec::encodeXml(record).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(encodeRecord)->Arg(1000)->Arg(kFiles)->Unit(benchmark::kMillisecond);

void decodeRecord(benchmark::State& state) {
    // The input comes from the encoder itself, so a change in the format it writes changes what is
    // decoded here too.
    const QByteArray xml = ImportRecordCodec::encodeXml(recordOf(int(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImportRecordCodec::decode(xml));
    }
}
BENCHMARK(decodeRecord)->Arg(1000)->Arg(kFiles)->Unit(benchmark::kMillisecond);

/// Reading a destination's record at start-up, property list and journal, as the window does.
void loadRecord(benchmark::State& state) {
    QTemporaryDir dir;
    // Written once, ahead of the timing; the passes only read it.
    writeFileAtomically(dir.filePath(QStringLiteral("importados.plist")),
                        ImportRecordCodec::encodeXml(recordOf(int(state.range(0)))));
    for (auto _ : state) {
        // A new store on each pass keeps anything an earlier one holds in memory from being
        // reused; its construction is part of the time.
        benchmark::DoNotOptimize(RecordStore(dir.path()).load());
    }
}
BENCHMARK(loadRecord)->Arg(kFiles)->Arg(100000)->Unit(benchmark::kMillisecond);

/// One receipt more in a record of that many: what each copy costs the record in memory.
void insertReceipt(benchmark::State& state) {
    ImportRecord record = recordOf(int(state.range(0)));
    // Gives every pass a key not yet in the record (nuevo-0, nuevo-1...), so it adds instead of
    // replacing. The record therefore grows while measured, and the argument is only its starting
    // size.
    int next = 0;
    for (auto _ : state) {
        record.insert(QStringLiteral("nuevo-%1").arg(next++), Receipt{QStringLiteral("/x"), 1, {}, {}});
    }
}
BENCHMARK(insertReceipt)->Arg(0)->Arg(kFiles)->Arg(100000)->Unit(benchmark::kMicrosecond);

void saveRecord(benchmark::State& state) {
    QTemporaryDir dir;
    // Encoded beforehand so that the loop times the write alone. Passes after the first replace a
    // file that already exists.
    const QByteArray xml = ImportRecordCodec::encodeXml(recordOf(kFiles));
    const QString path = dir.filePath(QStringLiteral("importados.plist"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(writeFileAtomically(path, xml));
    }
}
BENCHMARK(saveRecord)->Unit(benchmark::kMillisecond);

/// The controller with a phone of `kFiles` files, half of them imported with real copies on disk.
struct LargeLibrary {
    // Receipts go in before the phone is announced, so they are already there when the controller
    // hears of the device and then of its complete catalogue.
    LargeLibrary() {
        controller.applicationDidFinishLaunching();
        for (int i = 0; i < kFiles; ++i) {
            FakeFilePtr file = phone->addFile(attributesOf(i));
            if (i % 2 == 0) {
                const QString copy = dir.filePath(QStringLiteral("copia-%1").arg(i));
                QFile out(copy);
                out.open(QIODevice::WriteOnly);
                out.write("x");
                // The recorded size, 1, is that of the single byte just written, so receipt and
                // copy agree.
                controller.receipts().insert(fileKey(*file, phone.get()), Receipt{copy, 1, {}, {}});
            }
        }
        controller.deviceBrowserDidAddDevice(browser, phone, false);
        controller.deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    }
    // Declaration order matters: the controller is built with the toolkit's address and the
    // folder's path, so both must come before it. Destruction runs backwards, and the controller
    // goes first.
    QTemporaryDir dir;
    RecordingToolkit toolkit;
    FakeDeviceBrowser browser;
    FakeDevicePtr phone = std::make_shared<FakeCameraDevice>();
    ImporterController controller{ControllerEnvironment{&toolkit, nullptr, {}, dir.path()}};
};

// The library is built once and its setup isn't timed; each pass refreshes the same unchanged
// catalogue.
void refreshFiles(benchmark::State& state) {
    LargeLibrary library;
    for (auto _ : state) {
        library.controller.refreshFiles();
    }
}
BENCHMARK(refreshFiles)->Unit(benchmark::kMillisecond);

void refreshControls(benchmark::State& state) {
    LargeLibrary library;
    for (auto _ : state) {
        library.controller.refreshUI();
    }
}
BENCHMARK(refreshControls)->Unit(benchmark::kMillisecond);

// One pass makes the keys of the whole catalogue, so divide the reported time by its size for the
// cost of one key.
void fileKeys(benchmark::State& state) {
    LargeLibrary library;
    for (auto _ : state) {
        for (const CameraFilePtr& file : library.controller.catalogue()) {
            benchmark::DoNotOptimize(library.controller.keyForFile(*file));
        }
    }
}
BENCHMARK(fileKeys)->Unit(benchmark::kMillisecond);

// One pass asks for the four cells of a single row, unlike fileKeys, which covers every file.
void tableCells(benchmark::State& state) {
    LargeLibrary library;
    int row = 0;
    for (auto _ : state) {
        for (const char* column : {"name", "date", "size", "state"}) {
            benchmark::DoNotOptimize(library.controller.cellForColumn(QLatin1String(column), row));
        }
        // Moves through the table so that no single row is measured, and goes from 29999 back to 0
        // to stay within the phone's files.
        row = (row + 1) % kFiles;
    }
}
BENCHMARK(tableCells)->Unit(benchmark::kMicrosecond);

} // namespace

// The application object must exist before the benchmarks run, and outlives them. The BENCHMARK
// lines have already registered their functions during static initialisation, so nothing is listed
// here.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
