#include "tests/device/imobiledevice/standin_fixture.h"
#include "tests/support/fake_phone.h"

#include "device/imobiledevice/joined_browser.h"
#include "device/phone_backends.h"

#include <QFileInfo>
#include <QTest>

namespace {

class JoinedBrowserTest : public StandInFixture {
protected:
    FakeDeviceBrowser* ptp = nullptr;
    std::unique_ptr<JoinedPhoneBrowser> joined;

    /// `usbmuxdInstalled`: whether usbmuxd would start at a phone's plug-in, as its udev rule makes it.
    void startJoined(bool usbmuxdInstalled = true) {
        auto fake = std::make_unique<FakeDeviceBrowser>();
        ptp = fake.get();
        joined = std::make_unique<JoinedPhoneBrowser>(
            std::make_unique<AfcDeviceBrowser>([usbmuxdInstalled] { return usbmuxdInstalled; }),
            std::move(fake));
        joined->setDelegate(&browserDelegate);
        joined->start();
    }
    /// The PTP side of the stand-in phone: libgphoto2 knows it by its USB serial, the UDID without its dash.
    FakeDevicePtr ptpSideOfThePhone() const {
        auto ptpSide = std::make_shared<FakeCameraDevice>();
        ptpSide->persistentID_ = QString::fromStdString(phone->identity().udid).remove(QLatin1Char('-'));
        return ptpSide;
    }
    /// The fixture's phone, unplugged, behind a usbmuxd that starts when it is plugged in and announces
    /// it after `preflight`.
    void unplugWithUsbmuxdStartedAtPlugIn(std::chrono::milliseconds preflight) {
        phone.reset();
        phone = std::make_unique<StandInPhone>(QFile::encodeName(phoneFolder.path()).toStdString(),
                                               QFile::encodeName(standInSocketPath()).toStdString());
        phone->setUsbmuxd({true, preflight});
        phone->unplug();
        ASSERT_TRUE(phone->start());
    }
    void TearDown() override {
        joined.reset();
        StandInFixture::TearDown();
    }
};

TEST_F(JoinedBrowserTest, AnIphoneSeenByBothIsPresentedOnceWithItsPtpSideAttached) {
    startJoined();
    // PTP usually reports first: the phone waits for usbmuxd's report of the same phone.
    const FakeDevicePtr ptpPhone = ptpSideOfThePhone();
    ptp->plug(ptpPhone);
    auto camera = std::make_shared<FakeCameraDevice>();
    camera->supportsHEIF_ = false;
    camera->persistentID_ = QStringLiteral("CANON-1234");
    ptp->plug(camera);

    ASSERT_TRUE(waitUntil([this] { return browserDelegate.added.size() == 2; }));
    QTest::qWait(100);
    ASSERT_EQ(browserDelegate.added.size(), 2);
    EXPECT_EQ(browserDelegate.added.first(), DevicePtr(camera));
    const auto afcPhone = std::dynamic_pointer_cast<AfcCameraDevice>(browserDelegate.added.last());
    ASSERT_TRUE(afcPhone);
    EXPECT_EQ(afcPhone->ptpDevice(), CameraDevicePtr(ptpPhone));
    EXPECT_EQ(ptpPhone->openRequests, 1);

    ptp->unplug(ptpPhone);
    EXPECT_TRUE(browserDelegate.removed.isEmpty());
    EXPECT_FALSE(afcPhone->ptpDevice());
    ptp->unplug(camera);
    EXPECT_EQ(browserDelegate.removed, QList<DevicePtr>{camera});
}

TEST_F(JoinedBrowserTest, WithoutUsbmuxdTheIphoneComesThroughPtpWithANoteOfWhatIsMissing) {
    const FakeDevicePtr ptpPhone = ptpSideOfThePhone();
    phone.reset();
    startJoined(false);
    auto camera = std::make_shared<FakeCameraDevice>();
    camera->supportsHEIF_ = false;
    ptp->plug(ptpPhone);
    ptp->plug(camera);
    EXPECT_EQ(browserDelegate.added, (QList<DevicePtr>{ptpPhone, camera}));
    ASSERT_TRUE(ptpPhone->connectionNote());
    // What to do comes first, in plain words; the package to install is named, no protocol is.
    EXPECT_TRUE(ptpPhone->connectionNote()->startsWith(QStringLiteral("Para ver los nombres y las fechas "
                                                                      "originales, instalá el paquete «usbmuxd»")));
    EXPECT_FALSE(ptpPhone->connectionNote()->contains(QStringLiteral("PTP")));
    // Another camera lacks nothing that usbmuxd would give.
    EXPECT_FALSE(camera->connectionNote());
}

// The PTP road names an iPhone as the file service does, asking usbmuxd with the same library, so that
// no desktop program is needed and both roads put its copies in one folder; without usbmuxd it cannot.
TEST_F(JoinedBrowserTest, ThePtpRoadNamesThePhoneThroughUsbmuxdWithNoDesktopProgram) {
    const PhoneNameLookup lookup = fileServicePhoneNameLookup();
    const std::atomic<bool> stop{false};
    const QString usbSerial = QString::fromStdString(phone->identity().udid).remove(QLatin1Char('-'));
    EXPECT_EQ(lookup(usbSerial, stop), QString::fromStdString(phone->identity().name));
    EXPECT_EQ(lookup(QStringLiteral("00008120FFFFFFFFFFFFFFFF"), stop), std::nullopt) << "another phone";
    phone.reset();
    EXPECT_EQ(lookup(usbSerial, stop), std::nullopt);
}

// Debian's order: the program runs before usbmuxd, which udev starts when the phone is plugged in and
// which announces the phone after its preflight, long after libgphoto2 saw the phone's PTP side.
TEST_F(JoinedBrowserTest, AUsbmuxdStartedAtPlugInPresentsThePhoneOnceThroughItsFileService) {
    ASSERT_NO_FATAL_FAILURE(unplugWithUsbmuxdStartedAtPlugIn(std::chrono::milliseconds(1500)));
    startJoined();
    ASSERT_FALSE(QFileInfo::exists(standInSocketPath())) << "usbmuxd runs before any phone";

    std::string error;
    ASSERT_TRUE(phone->plug(&error)) << error;
    const FakeDevicePtr ptpPhone = ptpSideOfThePhone();
    ptp->plug(ptpPhone);
    EXPECT_TRUE(browserDelegate.added.isEmpty()) << "the PTP side waits for usbmuxd";
    ASSERT_EQ(browserDelegate.waiting.size(), 1);
    EXPECT_TRUE(browserDelegate.waiting.first().startsWith(QStringLiteral("iPhone detectado")));

    ASSERT_TRUE(waitUntil([this] { return !browserDelegate.added.isEmpty(); }));
    QTest::qWait(100);
    ASSERT_EQ(browserDelegate.added.size(), 1);
    const auto afcPhone = std::dynamic_pointer_cast<AfcCameraDevice>(browserDelegate.added.first());
    ASSERT_TRUE(afcPhone);
    EXPECT_EQ(afcPhone->ptpDevice(), CameraDevicePtr(ptpPhone));
    EXPECT_FALSE(ptpPhone->connectionNote());
    EXPECT_EQ(browserDelegate.waiting.last(), QString());

    // The last unplug ends usbmuxd; the next plug-in starts it again and the phone comes back.
    phone->unplug();
    ptp->unplug(ptpPhone);
    ASSERT_TRUE(waitUntil([this] { return browserDelegate.removed.size() == 1; }));
    ASSERT_TRUE(phone->plug(&error)) << error;
    ASSERT_TRUE(waitUntil([this] { return browserDelegate.added.size() == 2; }, 10000));
}

TEST_F(JoinedBrowserTest, ThePhonesFileServiceTakesThePlaceOfItsPtpSideShownBeforeIt) {
    // Shown over PTP first: usbmuxd was not installed (nor running) when the phone came.
    ASSERT_NO_FATAL_FAILURE(unplugWithUsbmuxdStartedAtPlugIn(std::chrono::milliseconds(0)));
    startJoined(false);
    const FakeDevicePtr ptpPhone = ptpSideOfThePhone();
    ptp->plug(ptpPhone);
    ASSERT_EQ(browserDelegate.added, QList<DevicePtr>{ptpPhone});
    EXPECT_TRUE(ptpPhone->connectionNote());

    // Then usbmuxd, started by hand, announces it.
    ASSERT_TRUE(phone->plug());
    ASSERT_TRUE(waitUntil([this] { return browserDelegate.added.size() == 2; }));
    EXPECT_EQ(browserDelegate.removed, QList<DevicePtr>{ptpPhone});
    const auto afcPhone = std::dynamic_pointer_cast<AfcCameraDevice>(browserDelegate.added.last());
    ASSERT_TRUE(afcPhone);
    EXPECT_EQ(afcPhone->ptpDevice(), CameraDevicePtr(ptpPhone));
    EXPECT_FALSE(ptpPhone->connectionNote());
}

// Whether libgphoto2 reported the phone before the file service had failed for long enough, or after.
class JoinedFallbackTest : public JoinedBrowserTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JoinedFallbackTest, AFileServiceThatKeepsFailingGivesWayToThePtpDevice) {
    const bool ptpFirst = GetParam();
    phone->setFileServiceProhibited(true);
    startJoined();
    const FakeDevicePtr ptpPhone = ptpSideOfThePhone();
    if (ptpFirst)
        ptp->plug(ptpPhone);
    ASSERT_TRUE(waitUntil([this] { return !browserDelegate.added.isEmpty(); }));
    const auto afcPhone = std::dynamic_pointer_cast<AfcCameraDevice>(browserDelegate.added.first());
    ASSERT_TRUE(afcPhone);
    afcPhone->setDelegate(&delegate);
    afcPhone->requestOpenSession();
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("open-error")));
    ASSERT_TRUE(delegate.openError);
    EXPECT_EQ(delegate.openError->code, -34);

    if (!ptpFirst) {
        // Without a PTP side the phone stays, its error told once, and lockdown is asked again.
        EXPECT_TRUE(browserDelegate.removed.isEmpty());
        QTest::qWait(2000);
        EXPECT_EQ(delegate.reports.count(QStringLiteral("open-error")), 1);
        ptp->plug(ptpPhone);
    }
    ASSERT_TRUE(waitUntil([&] { return browserDelegate.added.size() == 2; }));
    EXPECT_EQ(browserDelegate.removed, QList<DevicePtr>{afcPhone});
    EXPECT_EQ(browserDelegate.added.last(), DevicePtr(ptpPhone));
    EXPECT_FALSE(afcPhone->ptpDevice());
    EXPECT_EQ(ptpPhone->openRequests, ptpPhone->closeRequests);
    ASSERT_TRUE(ptpPhone->connectionNote());
    EXPECT_TRUE(ptpPhone->connectionNote()->startsWith(QStringLiteral("Para ver los nombres y las fechas "
                                                                      "originales, desconectá y volvé a conectar")))
        << ptpPhone->connectionNote()->toStdString();
    EXPECT_FALSE(ptpPhone->connectionNote()->contains(QStringLiteral("lockdown")));

    // The withdrawn phone's later departure is not told twice; the PTP device's is.
    phone->unplug();
    QTest::qWait(200);
    EXPECT_EQ(browserDelegate.removed, QList<DevicePtr>{afcPhone});
    ptp->unplug(ptpPhone);
    EXPECT_EQ(browserDelegate.removed, (QList<DevicePtr>{afcPhone, ptpPhone}));
}

INSTANTIATE_TEST_SUITE_P(Order, JoinedFallbackTest, ::testing::Bool(),
                         [](const auto& testInfo) { return testInfo.param ? "PtpFirst" : "PtpAfter"; });

} // namespace
