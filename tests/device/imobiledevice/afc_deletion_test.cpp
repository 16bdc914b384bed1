#include "tests/device/imobiledevice/standin_fixture.h"

#include "device/gphoto2/gphoto2_browser.h"

#include <QFile>

namespace {

/// The stand-in serves the phone's folder through the file service, the libgphoto2 test phone serves the
/// same folder over PTP: one phone seen by both transports.
class AfcDeletionTest : public StandInFixture {
protected:
    std::unique_ptr<DeviceBrowser> ptpBrowser;
    RecordingBrowserDelegate ptpBrowserDelegate;
    CameraDevicePtr ptpDevice;

    void attachPtp() {
        ptpBrowser = gphoto2BrowserFactory(
            Gphoto2BrowserOptions{testPhoneModel, QStringLiteral("disk:") + phoneFolder.path()})();
        ptpBrowser->setDelegate(&ptpBrowserDelegate);
        ptpBrowser->start();
        ASSERT_TRUE(waitUntil([this] { return !ptpBrowserDelegate.added.isEmpty(); }));
        ptpDevice = std::dynamic_pointer_cast<CameraDevice>(ptpBrowserDelegate.added.first());
        ASSERT_TRUE(ptpDevice);
        device->attachPtpDevice(ptpDevice);
        ASSERT_TRUE(
            waitUntil([this] { return ptpDevice->mediaFiles() && !ptpDevice->mediaFiles()->isEmpty(); }));
    }

    void TearDown() override {
        if (device)
            device->attachPtpDevice(nullptr);
        ptpDevice.reset();
        ptpBrowser.reset();
        StandInFixture::TearDown();
    }
};

TEST_F(AfcDeletionTest, DeletesThroughPtpAndNeverThroughTheFileService) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), QByteArray(30, 'a'));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), QByteArray(40, 'b'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    ASSERT_NO_FATAL_FAILURE(attachPtp());
    const CameraFilePtr doomed = mediaFile(QStringLiteral("IMG_0001.JPG"));

    const DeleteOutcome outcome = deleteNow(*device, {doomed});

    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    ASSERT_TRUE(outcome.result.deleted);
    EXPECT_EQ(*outcome.result.deleted, CameraFileList{doomed});
    EXPECT_TRUE(outcome.result.failed.value_or(CameraFileList()).isEmpty());
    EXPECT_FALSE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    EXPECT_TRUE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))));
    EXPECT_EQ(phone->removeRequests(), 0);
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("removed")));
    EXPECT_EQ(mediaNames(), QStringList{QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG")});
}

TEST_F(AfcDeletionTest, AFileThePtpSideShowsDifferentlyIsKept) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), QByteArray(30, 'a'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), QByteArray(31, 'a'));
    ASSERT_NO_FATAL_FAILURE(attachPtp());

    const DeleteOutcome outcome = deleteNow(*device, {mediaFile(QStringLiteral("IMG_0001.JPG"))});

    EXPECT_EQ(outcome.reportedFailures.size(), 1);
    EXPECT_EQ(outcome.result.failed.value_or(CameraFileList()).size(), 1);
    EXPECT_TRUE(outcome.result.deleted.value_or(CameraFileList()).isEmpty());
    EXPECT_TRUE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
}

} // namespace
