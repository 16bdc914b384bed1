#pragma once

// The controller launched against a recording toolkit, a fake phone and a real temporary destination.

#include "app/importer_controller.h"
#include "tests/support/fake_phone.h"
#include "tests/support/recording_toolkit.h"
#include "tests/support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

inline QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

/// Attributes of a typical photo: named, dated, sized.
inline CameraFileAttributes photo(const QString& name, qint64 size, const QDateTime& date) {
    CameraFileAttributes attributes;
    attributes.originalFilename = name;
    attributes.name = name;
    attributes.creationDate = date;
    attributes.fileSize = size;
    return attributes;
}

/// Runs what completions handed to the main thread.
inline void drainMainQueue() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}



class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
        : settings(temp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
          destination(temp.filePath(QStringLiteral("Fotos y Videos"))) {
        settings.setValue(QStringLiteral("DestinationRoot"), destination);
    }

    ~ControllerTest() override {
        // Unanswered requests hold their completions, which hold the file: let go of them.
        for (const CameraItemPtr& item : phone->mediaFiles_.value_or(QList<CameraItemPtr>())) {
            if (auto file = std::dynamic_pointer_cast<FakeCameraFile>(item)) {
                file->downloadRequests.clear();
                file->thumbnailRequests.clear();
            }
        }
    }

    /// Creates and starts the controller as the application would.
    void launch() {
        controller = std::make_unique<ImporterController>(
            ControllerEnvironment{&toolkit, &settings, fakeBrowserFactory(browser), std::nullopt,
                                  [this] { return clockMs; }, recordWriter, diskSpace});
        controller->applicationDidFinishLaunching();
    }

    /// Plugs `phone` in and brings it to the ready state with its catalogue.
    void connectReadyPhone() {
        browser->plug(phone);
        phone->delegate_->deviceDidOpenSession(*phone, std::nullopt);
        phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    }

    FakeFilePtr addPhoto(const QString& name, qint64 size, const char* isoDate) {
        return phone->addFile(photo(name, size, utc(isoDate)));
    }

    /// Records `file` as imported: a copy of its size on disk and a receipt for it, as an earlier run
    /// would have left them (the table and the counts see it too).
    QString markImported(const FakeFilePtr& file) {
        const QString path = destination + QStringLiteral("/copias/") + controller->fileNameForFile(*file);
        writeFile(path, QByteArray(int(file->fileSize()), 'x'));
        Receipt receipt;
        receipt.ruta = path;
        receipt.tamano = quint64(file->fileSize());
        controller->receipts().insert(controller->keyForFile(*file), receipt);
        controller->refreshImportStates();
        return path;
    }

    QStringList sheetTitles() const { return toolkit.sheetTexts(); }

    QTemporaryDir temp;
    /// The controller's clock, moved by the test.
    qint64 clockMs = 0;
    /// Where the controller's group flushes run; empty: its own thread.
    std::function<void(std::function<void()>)> recordWriter;
    /// The destination's disk as the controller sees it; empty: the real one.
    std::function<DiskSpace(const QString&)> diskSpace;
    QSettings settings;
    QString destination;
    RecordingToolkit toolkit;
    FakeDeviceBrowser* browser = nullptr;
    FakeDevicePtr phone = std::make_shared<FakeCameraDevice>();
    std::unique_ptr<ImporterController> controller;
};
