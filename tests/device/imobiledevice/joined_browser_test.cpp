#include "tests/device/imobiledevice/standin_fixture.h"
#include "tests/support/fake_phone.h"

#include "device/imobiledevice/joined_browser.h"

#include <QTest>

namespace {

class JoinedBrowserTest : public StandInFixture {
protected:
    FakeDeviceBrowser* ptp = nullptr;
    std::unique_ptr<JoinedPhoneBrowser> joined;

    void startJoined() {
        auto fake = std::make_unique<FakeDeviceBrowser>();
        ptp = fake.get();
        joined = std::make_unique<JoinedPhoneBrowser>(std::make_unique<AfcDeviceBrowser>(), std::move(fake));
        joined->setDelegate(&browserDelegate);
        joined->start();
    }
    /// The PTP side of the stand-in phone: libgphoto2 knows it by its USB serial, the UDID without its dash.
    FakeDevicePtr ptpSideOfThePhone() const {
        auto ptpSide = std::make_shared<FakeCameraDevice>();
        ptpSide->persistentID_ = QString::fromStdString(phone->identity().udid).remove(QLatin1Char('-'));
        return ptpSide;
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

TEST_F(JoinedBrowserTest, WithoutUsbmuxdTheIphoneComesThroughPtp) {
    const FakeDevicePtr ptpPhone = ptpSideOfThePhone();
    phone.reset();
    startJoined();
    ptp->plug(ptpPhone);
    EXPECT_EQ(browserDelegate.added, QList<DevicePtr>{ptpPhone});
}

} // namespace
