#include "tests/device/imobiledevice/standin_fixture.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

QString standInSocketPath() {
    // The static initializer runs once per process, so the path and the environment variable
    // cannot drift apart. The process id keeps test programs running side by side on separate
    // sockets.
    static const QString path = [] {
        const QString socket =
            QDir::temp().filePath(QStringLiteral("quelmar-standin-%1.sock").arg(::getpid()));
        // Set once, before any thread of libusbmuxd reads the environment.
        qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + QFile::encodeName(socket));
        return socket;
    }();
    return path;
}

void StandInFixture::SetUp() {
    ASSERT_TRUE(phoneFolder.isValid() && destination.isValid());
    // Each case meets the phone as at a first connection: a header cached by an earlier case (same
    // phone, same path, same size and second) would spare the reads a fault is armed for.
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quelmar Importer"))
        .removeRecursively();
    ASSERT_TRUE(QDir(phoneFolder.path()).mkpath(QStringLiteral("DCIM")));
    phone = std::make_unique<StandInPhone>(QFile::encodeName(phoneFolder.path()).toStdString(),
                                           QFile::encodeName(standInSocketPath()).toStdString());
    std::string error;
    ASSERT_TRUE(phone->start(&error)) << error;
}

void StandInFixture::TearDown() {
    // `device` is null when the test never reached announce(). Clearing the delegate matters
    // because the browser delegate's list also holds the device, which can therefore outlive both
    // this reset and the `delegate` member.
    if (device)
        device->setDelegate(nullptr);
    device.reset();
    browser.reset();
    phone.reset();
}

void StandInFixture::announce() {
    browser = std::make_unique<AfcDeviceBrowser>();
    browser->setDelegate(&browserDelegate);
    browser->start();
    ASSERT_TRUE(waitUntil([this] { return !browserDelegate.added.isEmpty(); }))
        << "the phone was not reported";
    // Takes the first device reported; the cast fails the test if it did not come through the file
    // service.
    device = std::dynamic_pointer_cast<AfcCameraDevice>(browserDelegate.added.first());
    ASSERT_TRUE(device);
    device->setDelegate(&delegate);
}

void StandInFixture::openAndWaitForCatalogue() {
    ASSERT_NO_FATAL_FAILURE(announce());
    device->requestOpenSession();
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"))) << delegate.reports.join(u',').toStdString();
}

QStringList StandInFixture::mediaNames() const {
    QStringList names;
    // A device without a catalogue yields an empty list. Sorting the paths makes comparisons
    // independent of the order in which the phone lists them.
    for (const CameraItemPtr& item : device->mediaFiles().value_or(QList<CameraItemPtr>())) {
        if (const auto file = std::dynamic_pointer_cast<AfcCameraFile>(item))
            names.append(file->path());
    }
    names.sort();
    return names;
}

// Returns the first file with exactly this name, whatever its folder, or null when there is none.
// Requires announce() to have set `device`.
std::shared_ptr<AfcCameraFile> StandInFixture::mediaFile(const QString& name) const {
    for (const CameraItemPtr& item : device->mediaFiles().value_or(QList<CameraItemPtr>())) {
        const auto file = std::dynamic_pointer_cast<AfcCameraFile>(item);
        if (file && file->name() == name)
            return file;
    }
    return nullptr;
}
