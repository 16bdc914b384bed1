// Resident memory after scrolling the whole table of a large phone from top to bottom, every
// thumbnail answered at once with a 160-pixel picture, as the phone is asked for. The real window
// is drawn under the offscreen platform (unless QT_QPA_PLATFORM says otherwise).
//
//   scroll_memory_bench [FILES]      default: 50000

#include "bench/window_support.h"

#include <QBuffer>
#include <QPainter>
#include <QScrollBar>

#include <cstdio>

namespace {

/// The process's resident set and its peak, in MiB, as the kernel counts them.
std::pair<double, double> residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    double rss = 0;
    double peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2 && fields.at(0) == "VmRSS:") {
                rss = fields.at(1).toDouble() / 1024;
            } else if (fields.size() >= 2 && fields.at(0) == "VmHWM:") {
                peak = fields.at(1).toDouble() / 1024;
            }
        }
    }
    return {rss, peak};
}

/// A thumbnail as a phone sends it: a JPEG of 160 by 120 pixels.
QByteArray thumbnailData() {
    QImage image(160, 120, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 160, 120);
    gradient.setColorAt(0, Qt::darkCyan);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return data;
}

} // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 50000;
    const QByteArray thumbnail = thumbnailData();

    LargePhoneWindow window(count, 0);
    const auto [startRss, startPeak] = residentMiB();
    QScrollBar* bar = window.table().verticalScrollBar();
    qint64 answered = 0;
    for (int value = bar->minimum();; value = std::min(value + bar->pageStep(), bar->maximum())) {
        bar->setValue(value);
        drainMainThread();
        // Only the rows in view can have asked.
        const int first = std::max(0, window.table().rowAt(0));
        const int rows = window.table().rowAt(window.table().viewport()->height() - 1);
        const int last = rows < 0 ? int(window.controller.catalogue().size()) - 1 : rows;
        for (int row = first; row <= last && row < window.controller.catalogue().size(); ++row) {
            FakeCameraFile& fake = LargePhoneWindow::fake(window.controller.catalogue().at(row));
            while (!fake.thumbnailRequests.isEmpty()) {
                fake.answerThumbnail(thumbnail);
                ++answered;
            }
        }
        drainMainThread();
        if (value >= bar->maximum()) {
            break;
        }
    }
    const auto [rss, peak] = residentMiB();
    std::printf("files %d, thumbnails answered %lld\n", count, static_cast<long long>(answered));
    std::printf("resident before scrolling %.0f MiB, after %.0f MiB, peak %.0f MiB\n", startRss, rss, peak);
    return 0;
}
