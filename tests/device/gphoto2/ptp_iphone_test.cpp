// The backend against Debian's own PTP driver (ptp2.so) talking to the test iPhone's USB port
// (test_iolib/): month folders at the storage root, the transfer setting, the root folders current iOS
// misreports, refused deletions, two files of one name, a slow object listing, the access prompt.

#include "device/gphoto2/camera_errors.h"
#include "device/gphoto2/catalogue.h"

#include "tests/device/gphoto2/gphoto2_test_support.h"
#include "tests/support/simulated_phone_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QString iphoneModel = QStringLiteral("Apple iPhone 5 (PTP mode)");
const QString iphonePort = QStringLiteral("usb:002,042");

class PtpIphoneTest : public OpenedCameraFixture {
protected:
    void SetUp() override { qputenv("QUELMAR_TEST_IPHONE", QFile::encodeName(phoneFolder.path())); }
    void TearDown() override {
        OpenedCameraFixture::TearDown();
        qunsetenv("QUELMAR_TEST_IPHONE");
    }

    void setPhone(const QStringList& settings) {
        writeFile(phonePath(QStringLiteral(".iphone")), settings.join(u'\n').toUtf8() + '\n');
    }
    /// The operations the phone answered, "OPCODE PARAMS -> RESPONSE" in hex.
    QStringList phoneLog() const {
        return QString::fromUtf8(readFile(phonePath(QStringLiteral(".iphone-log")))).split(u'\n', Qt::SkipEmptyParts);
    }
    void open() { openAndWaitForCatalogue(iphoneModel, iphonePort); }

    /// Three photos of March 2024 and one of April, as the stand-in phone holds them.
    SimulatedPhoneFolder fillPhone() {
        SimulatedPhoneFolder phone(phoneFolder.path());
        phone.addPhoto(QStringLiteral("IMG_0001.JPG"), 40000, 2);
        phone.addPhoto(QStringLiteral("IMG_0002.JPG"), 50000, 3);
        phone.addPhoto(QStringLiteral("IMG_0003.HEIC"), 30000, 4);
        phone.addPhoto(QStringLiteral("IMG_0004.JPG"), 20000, 40);
        phone.writeDescription();
        return phone;
    }

    /// Whether the file was listed in that folder of the storage (the group names the folder).
    bool listedIn(const QString& name, const QString& folder) const {
        const CameraFilePtr file = mediaFile(name);
        return file && file->groupUUID() == groupIdentifier(QStringLiteral("/store_00010001/") + folder, name);
    }
};

TEST_F(PtpIphoneTest, MonthFoldersAtTheRootHoldTheOriginals) {
    fillPhone();
    setPhone({QStringLiteral("serial 00008120001A45813E9B401E")});
    open();
    EXPECT_EQ(mediaNames(), (QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG"),
                                         QStringLiteral("IMG_0003.HEIC"), QStringLiteral("IMG_0004.JPG")}));
    EXPECT_TRUE(listedIn(QStringLiteral("IMG_0001.JPG"), QStringLiteral("202403__")));
    EXPECT_TRUE(listedIn(QStringLiteral("IMG_0004.JPG"), QStringLiteral("202404__")));
    EXPECT_EQ(mediaFile(QStringLiteral("IMG_0002.JPG"))->fileSize(), 50000);
    EXPECT_EQ(device->serialNumberString(), QStringLiteral("00008120001A45813E9B401E"));
}

} // namespace
