/*
 * Plays USB devices in and out of a browser and checks what its delegate hears. A scripted
 * monitor, owned by the browser but still reachable from the test, passes plugs and unplugs to the
 * sink it was started with. The browser decides what counts as a camera, may look up a phone's
 * name on another thread, and reports to a recording delegate. Reports arrive through the event
 * loop, so a test must wait or settle after acting. Until start() has given the monitor a sink, a
 * plug is merely remembered.
 */
#include "device/gphoto2/usb_device_browser.h"

#include "tests/device/gphoto2/gphoto2_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Stands in for udev: the test plugs and unplugs devices.
class ScriptedDeviceMonitor final : public DeviceMonitor {
public:
    QList<UsbDeviceDescription> present;
    DeviceMonitorSink* sink = nullptr;

    // Announces what is already there from within start(), so a device plugged before the start is
    // reported then.
    void start(DeviceMonitorSink& receiver) override {
        sink = &receiver;
        for (const UsbDeviceDescription& device : present) {
            sink->usbDeviceAdded(device);
        }
    }
    void stop() override { sink = nullptr; }

    // Joins present even while there is no sink, which is how a device plugged too early still
    // turns up at start.
    void plug(const UsbDeviceDescription& device) {
        present.append(device);
        if (sink) {
            sink->usbDeviceAdded(device);
        }
    }
    void unplug(const QString& port) {
        if (sink) {
            sink->usbDeviceRemoved(port);
        }
    }
};

UsbDeviceDescription iPhone(const QString& port = QStringLiteral("usb:001,005")) {
    return {port, QStringLiteral("00008030001A45813E9B401E"), QStringLiteral("05ac"),
            QStringLiteral("iPhone"), true};
}

class UsbDeviceBrowserTest : public ::testing::Test {
protected:
    // Borrowed: the browser owns it, so it is valid until makeBrowser() replaces that browser.
    ScriptedDeviceMonitor* monitor = nullptr;
    std::unique_ptr<UsbDeviceBrowser> browser;
    RecordingBrowserDelegate delegate;

    // Without a lookup a phone goes by its model name. The raw pointer is taken before the move,
    // which empties scripted.
    void makeBrowser(PhoneNameLookup lookup = {}) {
        auto scripted = std::make_unique<ScriptedDeviceMonitor>();
        monitor = scripted.get();
        browser = std::make_unique<UsbDeviceBrowser>(std::move(scripted), std::move(lookup));
        browser->setDelegate(&delegate);
        browser->setBrowsedDeviceTypeMask(DeviceTypeMask::Camera | DeviceTypeMask::Local);
    }
    // Uses EXPECT because ASSERT can't leave a function that returns a value. The result is null
    // when nothing was added, and also when the device isn't a camera.
    std::shared_ptr<CameraDevice> onlyAddedCamera() {
        EXPECT_EQ(delegate.added.size(), 1);
        return delegate.added.isEmpty() ? nullptr
                                        : std::dynamic_pointer_cast<CameraDevice>(delegate.added.first());
    }
    /// Reports are queued: give them the time to arrive, or to show that none comes.
    void settle() { QTest::qWait(50); }
};

TEST_F(UsbDeviceBrowserTest, OnlyCamerasOfTheBrowsedKindsAreReported) {
    struct Case {
        const char* what;
        UsbDeviceDescription device;
        unsigned mask;
        bool reported;
    };
    // A phone passes with or without the udev tag, but the vendor alone isn't enough: the untagged
    // Apple keyboard shares 05ac and is refused. The last two rows show that the mask needs both a
    // kind and a location.
    const Case cases[] = {
        {"iPhone", iPhone(), 257, true},
        {"iPhone not tagged by udev",
         {QStringLiteral("usb:001,006"), QStringLiteral("abc"), QStringLiteral("05ac"),
          QStringLiteral("iPhone"), false},
         257,
         true},
        {"camera tagged by libgphoto2",
         {QStringLiteral("usb:001,007"), {}, QStringLiteral("04a9"), QStringLiteral("Canon EOS 80D"), true},
         257,
         true},
        {"keyboard",
         {QStringLiteral("usb:001,008"), {}, QStringLiteral("046d"), QStringLiteral("USB Keyboard"), false},
         257,
         false},
        {"Apple keyboard",
         {QStringLiteral("usb:001,009"), {}, QStringLiteral("05ac"), QStringLiteral("Magic Keyboard"), false},
         257,
         false},
        {"cameras, no location", iPhone(), DeviceTypeMask::Camera, false},
        {"local, no kind", iPhone(), DeviceTypeMask::Local, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared in place, so the pointer held by the previous browser stays valid until
        // makeBrowser() replaces that browser.
        delegate = RecordingBrowserDelegate();
        makeBrowser();
        browser->setBrowsedDeviceTypeMask(c.mask);
        browser->start();
        monitor->plug(c.device);
        settle();
        EXPECT_EQ(delegate.added.size(), c.reported ? 1 : 0);
    }
}

TEST_F(UsbDeviceBrowserTest, APhoneIsNamedIdentifiedAndRemoved) {
    makeBrowser();
    monitor->present.append(iPhone());
    browser->start();
    ASSERT_TRUE(waitUntil([this] { return !delegate.added.isEmpty(); }));
    const std::shared_ptr<CameraDevice> camera = onlyAddedCamera();
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->name(), QStringLiteral("iPhone"));
    EXPECT_EQ(camera->persistentIDString(), QStringLiteral("00008030001A45813E9B401E"));
    EXPECT_TRUE(camera->supportsHEIF());
    // No value, which is not the same as an empty list: no session has been opened yet.
    EXPECT_FALSE(camera->mediaFiles().has_value());

    RecordingCameraDelegate cameraDelegate;
    camera->setDelegate(&cameraDelegate);
    monitor->unplug(QStringLiteral("usb:002,001")); // something else: nothing happens
    monitor->unplug(QStringLiteral("usb:001,005"));
    ASSERT_TRUE(cameraDelegate.waitFor(QStringLiteral("removed-device")));
    // One, not two: the unplug of the unknown port must not have left a report.
    ASSERT_EQ(delegate.removed.size(), 1);
    EXPECT_EQ(delegate.removed.first(), delegate.added.first());

    // Whatever is asked of a phone that is gone fails at once, with a reason.
    camera->requestOpenSession();
    ASSERT_TRUE(cameraDelegate.waitFor(QStringLiteral("open-error")));
    EXPECT_EQ(cameraDelegate.openError->description, QStringLiteral("El iPhone se desconectó."));
    // Even a deletion of no files has to fail with the reason here.
    const DeleteOutcome deletion = deleteNow(*camera, {});
    EXPECT_EQ(deletion.error->description, QStringLiteral("El iPhone se desconectó."));
}

TEST_F(UsbDeviceBrowserTest, TheOwnersNameIsAskedForBeforeThePhoneIsReported) {
    // Atomic because the lookup can run on a thread other than the test's.
    std::atomic<int> asked{0};
    makeBrowser([&asked](const QString& serial, const std::atomic<bool>&) -> std::optional<QString> {
        ++asked;
        return serial == QStringLiteral("00008030001A45813E9B401E")
                   ? std::optional<QString>(QStringLiteral("Mi iPhone"))
                   : std::nullopt;
    });
    browser->start();
    monitor->plug(iPhone());
    monitor->plug({QStringLiteral("usb:001,007"), QStringLiteral("1234"), QStringLiteral("04a9"),
                   QStringLiteral("Canon EOS 80D"), true});
    ASSERT_TRUE(waitUntil([this] { return delegate.added.size() == 2; }));
    QStringList names;
    for (const DevicePtr& device : delegate.added) {
        names.append(std::dynamic_pointer_cast<CameraDevice>(device)->name().value_or(QString()));
    }
    // The phone has to wait for its name and the camera doesn't, so the order of arrival isn't
    // fixed.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Canon EOS 80D"), QStringLiteral("Mi iPhone")}));
    EXPECT_EQ(asked.load(), 1); // only Apple phones are asked
}

TEST_F(UsbDeviceBrowserTest, APhoneUnpluggedWhileBeingNamedIsNeverReported) {
    std::atomic<bool> release{false};
    makeBrowser([&release](const QString&, const std::atomic<bool>& stop) -> std::optional<QString> {
        // Holds the name back until the test sets release further down, so the lookup can't be
        // running on the test's thread. Watching stop as well lets the lookup end without the
        // release.
        while (!release && !stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return QStringLiteral("Mi iPhone");
    });
    browser->start();
    monitor->plug(iPhone());
    monitor->unplug(QStringLiteral("usb:001,005"));
    // The phone is gone while its lookup still waits. The second settle, after the release, gives
    // the late name time to surface if it were going to.
    settle();
    release = true;
    settle();
    EXPECT_TRUE(delegate.added.isEmpty());
    EXPECT_TRUE(delegate.removed.isEmpty());
}

TEST_F(UsbDeviceBrowserTest, NothingIsReportedBeforeStartOrAfterStop) {
    makeBrowser();
    monitor->plug(iPhone());
    settle();
    EXPECT_TRUE(delegate.added.isEmpty());
    browser->start();
    // No second plug is needed: start() announces the phone that plug() stored.
    ASSERT_TRUE(waitUntil([this] { return delegate.added.size() == 1; }));
    browser->stop();
    // Another port, so it can't be mistaken for the phone already reported.
    monitor->plug(iPhone(QStringLiteral("usb:001,010")));
    settle();
    EXPECT_EQ(delegate.added.size(), 1);
}

TEST(UsbDeviceNames, GenericModelNamesAreNotShown) {
    // The maker and the generation go as well as the suffix, while the Nikon below keeps its model
    // number and loses just the suffix.
    EXPECT_EQ(displayNameForModel(QStringLiteral("Apple iPhone 5 (PTP mode)")), QStringLiteral("iPhone"));
    EXPECT_EQ(displayNameForModel(QStringLiteral("iPad")), QStringLiteral("iPad"));
    EXPECT_EQ(displayNameForModel(QStringLiteral("Nikon DSC D7500 (PTP mode)")),
              QStringLiteral("Nikon DSC D7500"));
}

} // namespace
