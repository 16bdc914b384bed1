#pragma once

// The real window under the offscreen platform, driven by the controller with a large simulated
// catalogue from the tests' fake phone: what the main thread does when the user has tens of
// thousands of photos.

#include "app/importer_controller.h"
#include "ledger/file_identity.h"
#include "tests/support/fake_phone.h"
#include "ui/qt/file_table_view.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_toolkit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

inline CameraFileAttributes benchAttributesOf(int i, int count) {
    CameraFileAttributes attributes;
    attributes.originalFilename = QStringLiteral("IMG_%1.HEIC").arg(i, 5, 10, QLatin1Char('0'));
    // Dates out of order, as a phone lists them folder by folder.
    attributes.creationDate =
        QDateTime::fromSecsSinceEpoch(1600000000 + qint64((qint64(i) * 7919) % count) * 3600, Qt::UTC);
    attributes.fileSize = 16;
    return attributes;
}

/// Runs what completions and the window put on the main thread's queue, painting included.
inline void drainMainThread() {
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

/// The controller with the Qt window and a phone of `count` files, the first `imported` of which
/// (in the phone's order) have a receipt and a real copy on disk.
class LargePhoneWindow {
public:
    LargePhoneWindow(int count, int imported) {
        for (int i = 0; i < count; ++i) {
            phone->addFile(benchAttributesOf(i, count));
        }
        controller.applicationDidFinishLaunching();
        const QString copies = dir.filePath(QStringLiteral("copias"));
        QDir().mkpath(copies);
        for (int i = 0; i < imported; ++i) {
            const auto& file = static_cast<const CameraFile&>(*phone->mediaFiles_->at(i));
            const QString copy = copies + QStringLiteral("/%1").arg(i);
            QFile out(copy);
            if (out.open(QIODevice::WriteOnly)) {
                out.write(QByteArray(int(file.fileSize()), 'x'));
            }
            controller.receipts().insert(fileKey(file, phone.get()),
                                       Receipt{copy, quint64(file.fileSize()), {}, {}});
        }
        browser->plug(phone);
        phone->delegate_->deviceDidOpenSession(*phone, std::nullopt);
        phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
        drainMainThread();
    }

    ~LargePhoneWindow() {
        for (const CameraItemPtr& item : phone->mediaFiles_.value_or(QList<CameraItemPtr>())) {
            auto file = std::static_pointer_cast<FakeCameraFile>(item);
            file->downloadRequests.clear();
            file->thumbnailRequests.clear();
        }
    }

    FileTableView& table() const { return *toolkit.mainWindow()->table(); }
    static FakeCameraFile& fake(const CameraFilePtr& file) { return static_cast<FakeCameraFile&>(*file); }

    QTemporaryDir dir;
    QtToolkit toolkit{*qApp};
    FakeDeviceBrowser* browser = nullptr;
    FakeDevicePtr phone = std::make_shared<FakeCameraDevice>();
    ImporterController controller{
        ControllerEnvironment{&toolkit, nullptr, fakeBrowserFactory(browser), dir.path()}};
};
