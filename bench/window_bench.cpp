// What a large phone costs the window's thread: the work between one copied file and the request
// for the next, a click that changes the selection, and one refresh of the summary and controls.
// The real window is drawn under the offscreen platform (set by main unless QT_QPA_PLATFORM says
// otherwise); the phone is the tests' fake, answering at once.

#include "bench/window_support.h"

#include <benchmark/benchmark.h>

namespace {

void importedFile(benchmark::State& state) {
    LargePhoneWindow window(int(state.range(0)), 0);
    const CameraFileList queue = window.controller.catalogue();
    window.controller.beginImport(queue);
    drainMainThread();
    qsizetype next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Writing the copy is the phone's work, on its own thread in the program.
        LargePhoneWindow::fake(queue.at(next++)).answerDownload(QByteArray(16, 'x'));
        state.ResumeTiming();
        drainMainThread();
    }
    state.counters["catalogue"] = double(state.range(0));
}
BENCHMARK(importedFile)->Arg(200)->Arg(30000)->Arg(50000)->Iterations(100)->Unit(benchmark::kMillisecond);

void selectionChange(benchmark::State& state) {
    LargePhoneWindow window(int(state.range(0)), int(state.range(0)) / 2);
    int row = 0;
    for (auto _ : state) {
        window.table().selectRows({row}, false);
        drainMainThread();
        row = (row + 1) % 8;
    }
}
BENCHMARK(selectionChange)->Arg(30000)->Unit(benchmark::kMillisecond);

void controlRefresh(benchmark::State& state) {
    LargePhoneWindow window(int(state.range(0)), int(state.range(0)) / 2);
    for (auto _ : state) {
        window.controller.refreshUI();
    }
}
BENCHMARK(controlRefresh)->Arg(30000)->Arg(50000)->Unit(benchmark::kMillisecond);

void batchedListing(benchmark::State& state) {
    const int count = int(state.range(0));
    constexpr int kBatch = 500;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<LargePhoneWindow>(0, 0);
        state.ResumeTiming();
        for (int first = 0; first < count; first += kBatch) {
            QList<CameraItemPtr> batch;
            for (int i = first; i < std::min(count, first + kBatch); ++i) {
                batch.append(window->phone->addFile(benchAttributesOf(i, count)));
            }
            window->phone->delegate_->cameraDeviceDidAddItems(*window->phone, batch);
            drainMainThread();
        }
        window->phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*window->phone);
        drainMainThread();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(batchedListing)->Arg(30000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
