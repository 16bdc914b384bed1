// The udev side of hot-plug against umockdev's fake /sys and netlink socket. Runs under
// umockdev-wrapper, which reroutes libudev to the testbed.

// glib first: Qt's keyword macros clash with its headers.
#include <umockdev.h>

#include "device/gphoto2/udev_device_monitor.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Keeps reports in order of arrival, so a test can tell devices found at start from later ones.
// The monitor reports to it for as long as it runs; as a fixture member the sink outlives the
// monitor, which is local to the test.
class RecordingSink final : public DeviceMonitorSink {
public:
    QList<UsbDeviceDescription> added;
    QStringList removed;
    void usbDeviceAdded(const UsbDeviceDescription& device) override { added.append(device); }
    void usbDeviceRemoved(const QString& port) override { removed.append(port); }
};

// umockdev's text format: P is the sysfs path, N the device node, E a udev property, A a sysfs
// attribute. The properties are given ready-made, ID_GPHOTO2 among them, which the test expects to
// see as cameraTagged.
const char* const iPhoneDescription = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
                                      "N: bus/usb/001/005\n"
                                      "E: SUBSYSTEM=usb\n"
                                      "E: DEVTYPE=usb_device\n"
                                      "E: BUSNUM=001\n"
                                      "E: DEVNUM=005\n"
                                      "E: ID_VENDOR_ID=05ac\n"
                                      "E: ID_MODEL=iPhone\n"
                                      "E: ID_MODEL_ENC=iPhone\n"
                                      "E: ID_SERIAL_SHORT=00008030001A45813E9B401E\n"
                                      "E: ID_GPHOTO2=1\n"
                                      "A: idVendor=05ac\n";

// Has no ID_GPHOTO2, so it must come out untagged. ID_MODEL carries an underscore and ID_MODEL_ENC
// the space as \x20; the doubled backslash lets that escape reach the testbed as text. The test
// expects the model with a plain space.
const char* const keyboardDescription = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-3\n"
                                        "N: bus/usb/001/012\n"
                                        "E: SUBSYSTEM=usb\n"
                                        "E: DEVTYPE=usb_device\n"
                                        "E: BUSNUM=001\n"
                                        "E: DEVNUM=012\n"
                                        "E: ID_VENDOR_ID=046d\n"
                                        "E: ID_MODEL=USB_Keyboard\n"
                                        "E: ID_MODEL_ENC=USB\\x20Keyboard\n"
                                        "A: idVendor=046d\n";

class UdevDeviceMonitorTest : public ::testing::Test {
protected:
    UMockdevTestbed* testbed = nullptr;
    RecordingSink sink;

    void SetUp() override {
        // The testbed sets the environment that the check below reads.
        testbed = umockdev_testbed_new();
        // A fatal failure in SetUp keeps the test body from running, so no monitor is started
        // outside the testbed.
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
    }
    void TearDown() override {
        if (testbed) {
            g_object_unref(testbed);
        }
    }
    void addDevice(const char* description) {
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, description, &error))
            << (error ? error->message : "");
    }
};

TEST_F(UdevDeviceMonitorTest, PresentDevicesComeFirstThenPlugAndUnplug) {
    addDevice(iPhoneDescription);
    const std::unique_ptr<DeviceMonitor> monitor = makeUdevDeviceMonitor();
    monitor->start(sink);
    // Checked without waiting: a device already present has to be reported before start() returns.
    ASSERT_EQ(sink.added.size(), 1);
    // Points into the list, so it is used before the next plug appends and may move the elements.
    const UsbDeviceDescription& phone = sink.added.first();
    EXPECT_EQ(phone.port, QStringLiteral("usb:001,005"));
    EXPECT_EQ(phone.serial, QStringLiteral("00008030001A45813E9B401E"));
    EXPECT_EQ(phone.vendorId, QStringLiteral("05ac"));
    EXPECT_EQ(phone.model, QStringLiteral("iPhone"));
    EXPECT_TRUE(phone.cameraTagged);

    // Adding a device to the testbed sends its "add" event.
    addDevice(keyboardDescription);
    // The event comes in through the event loop, which this wait keeps running for up to five
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([this] { return sink.added.size() >= 2; }, 5000));
    EXPECT_EQ(sink.added.last().port, QStringLiteral("usb:001,012"));
    EXPECT_EQ(sink.added.last().model, QStringLiteral("USB Keyboard"));
    EXPECT_FALSE(sink.added.last().cameraTagged);

    // The event names the sysfs path, yet the sink must be told the port, made of the phone's
    // BUSNUM 001 and DEVNUM 005.
    umockdev_testbed_uevent(testbed, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", "remove");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !sink.removed.isEmpty(); }, 5000));
    EXPECT_EQ(sink.removed, QStringList{QStringLiteral("usb:001,005")});

    monitor->stop();
    umockdev_testbed_uevent(testbed, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3", "remove");
    // An absence can't be waited for with a condition, so the loop runs for a fixed time; a late
    // report would make the size 2.
    QTest::qWait(100);
    EXPECT_EQ(sink.removed.size(), 1);
}

} // namespace
