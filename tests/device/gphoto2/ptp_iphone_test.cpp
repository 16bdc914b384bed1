// The backend against Debian's own PTP driver (ptp2.so) talking to the test iPhone's USB port
// (test_iolib/): month folders at the storage root, the transfer setting, the root folders current iOS
// misreports, refused deletions, two files of one name, a slow object listing, the access prompt.

#include "device/catalogue.h"
#include "device/gphoto2/camera_errors.h"
#include "device/phone_errors.h"

#include "tests/device/gphoto2/gphoto2_test_support.h"
#include "tests/support/simulated_phone_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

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
    QStringList phoneLog() const { return testIphoneLog(phoneFolder.path()); }
    void open() { openAndWaitForCatalogue(testIphoneModel, testIphonePort); }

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

// How the phone's settings change what the PTP side lists, and that every listing still reaches the
// files: the month folders current iOS misreports go through our own PTP session.
TEST_F(PtpIphoneTest, EveryWayTheRootIsReportedListsTheSameFiles) {
    struct Case {
        const char* what;
        QStringList settings;
        QString heicAs;
        bool heicSizeAsOriginal;
    };
    const Case cases[] = {
        {"keep originals, root parent 0", {}, QStringLiteral("IMG_0003.HEIC"), true},
        {"root parent is the storage (iOS 10)", {QStringLiteral("root-parent storage")},
         QStringLiteral("IMG_0003.HEIC"), true},
        // 2.5.30's driver keeps these folders only through the whole-phone listing it asks first.
        {"root parent 1 (current iOS)", {QStringLiteral("root-parent 1")},
         QStringLiteral("IMG_0003.HEIC"), true},
        {"root parent 1, no whole-phone listing", {QStringLiteral("root-parent 1"), QStringLiteral("no-all-storages")},
         QStringLiteral("IMG_0003.HEIC"), true},
        {"automatic", {QStringLiteral("automatic")}, QStringLiteral("IMG_0003.JPG"),
         false},
        {"automatic, root parent 1", {QStringLiteral("automatic"), QStringLiteral("root-parent 1"), QStringLiteral("no-all-storages")},
         QStringLiteral("IMG_0003.JPG"), false},
        {"a slow phone", {QStringLiteral("info-delay 40")},
         QStringLiteral("IMG_0003.HEIC"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fillPhone();
        setPhone(c.settings);
        open();
        QStringList expected{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG"), c.heicAs,
                             QStringLiteral("IMG_0004.JPG")};
        expected.sort();
        EXPECT_EQ(mediaNames(), expected);
        EXPECT_TRUE(listedIn(QStringLiteral("IMG_0001.JPG"), QStringLiteral("202403__")));
        EXPECT_TRUE(listedIn(QStringLiteral("IMG_0004.JPG"), QStringLiteral("202404__")));
        EXPECT_EQ(mediaFile(QStringLiteral("IMG_0002.JPG"))->fileSize(), 50000);
        EXPECT_EQ(mediaFile(c.heicAs)->fileSize() == 30000, c.heicSizeAsOriginal);
        EXPECT_EQ(device->serialNumberString(), QStringLiteral("00008120001A45813E9B401E"));
        // And a copy brings the phone's bytes.
        QTemporaryDir copies;
        const DownloadOutcome copied = downloadNow(mediaFile(QStringLiteral("IMG_0002.JPG")),
                                                   downloadInto(copies.path(), QStringLiteral("IMG_0002.JPG")));
        EXPECT_FALSE(copied.error.has_value()) << copied.error.value_or(Error{}).description.toStdString();
        EXPECT_EQ(readFile(copies.filePath(QStringLiteral("IMG_0002.JPG"))),
                  readFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))));
    }
}

// Deleting through the driver and through our own session: the phone's answer is what counts, a file
// gone meanwhile deletes nothing, and the all-objects handle never goes out. Our own session asks the
// phone for the object right before deleting it; the driver answers that question from its cache, and
// a stale handle is refused by the phone.
TEST_F(PtpIphoneTest, DeletionKeepsEverySafeguardOnEitherRoad) {
    const QString victim = QStringLiteral("IMG_0002.JPG");
    const QString ownSession = QStringLiteral("root-parent 1\nno-all-storages");
    struct Case {
        const char* what;
        QString settings;
        bool twin;
        bool goneBeforehand;
        QString failureStart; // empty: deleted
    };
    const QString refused = QStringLiteral("No se pudo borrar «IMG_0002.JPG» del iPhone: el iPhone negó el acceso");
    const QString missing = QStringLiteral("No se borró «IMG_0002.JPG»: ya no está donde el iPhone lo mostraba.");
    const QString stale = QStringLiteral("No se pudo borrar «IMG_0002.JPG» del iPhone: el iPhone ya no reconoce");
    const QString twice = QStringLiteral("No se borró «IMG_0002.JPG»: el iPhone muestra dos archivos con ese nombre");
    const Case cases[] = {
        {"keep originals", {}, false, false, {}},
        {"root parent 1, own session", ownSession, false, false, {}},
        {"a slow phone", QStringLiteral("info-delay 40"), false, false, {}},
        {"refused", QStringLiteral("refuse-delete IMG_0002.JPG"), false, false, refused},
        {"refused, own session", QStringLiteral("refuse-delete IMG_0002.JPG\n") + ownSession, false, false, refused},
        {"gone meanwhile", {}, false, true, stale},
        {"gone meanwhile, own session", ownSession, false, true, missing},
        // Which of the two the user meant is not known: neither is deleted.
        {"a second file of that name", {}, true, false, twice},
        {"a second file of that name, own session", ownSession, true, false, twice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SimulatedPhoneFolder phone = fillPhone();
        const QString twinPath = phonePath(QStringLiteral("DCIM/101APPLE/IMG_0002.JPG"));
        if (c.twin) {
            writeFile(twinPath, QByteArray(12345, 't'));
            setModificationTime(twinPath, SimulatedPhoneFolder::dayOf(5).toSecsSinceEpoch());
        }
        setPhone({c.settings});
        open();
        if (c.twin) {
            EXPECT_EQ(device->catalogueNote(), CameraErrors::unlistedFilesNote(1));
        }
        const CameraFilePtr file = mediaFile(victim);
        ASSERT_TRUE(file);
        if (c.goneBeforehand) {
            QFile::remove(phone.photoPath(victim));
        }
        QFile::remove(phonePath(QStringLiteral(".iphone-log")));
        const DeleteOutcome outcome = deleteNow(*device, {file});
        EXPECT_FALSE(outcome.error.has_value());
        const QStringList log = phoneLog();
        if (c.failureStart.isEmpty()) {
            EXPECT_EQ(outcome.result.deleted.value_or(CameraFileList{}), CameraFileList{file});
            EXPECT_TRUE(outcome.reportedFailures.isEmpty())
                << outcome.reportedFailures.value(0).error.description.toStdString() << " / "
                << outcome.reportedFailures.value(0).error.details.toStdString();
            EXPECT_FALSE(QFileInfo::exists(phone.photoPath(victim)));
            EXPECT_TRUE(waitUntil([&] { return !mediaNames().contains(victim); }))
                << mediaNames().join(u' ').toStdString();
        } else {
            EXPECT_EQ(outcome.result.failed.value_or(CameraFileList{}), CameraFileList{file});
            ASSERT_EQ(outcome.reportedFailures.size(), 1);
            EXPECT_TRUE(outcome.reportedFailures.first().error.description.startsWith(c.failureStart))
                << outcome.reportedFailures.first().error.description.toStdString();
            EXPECT_EQ(QFileInfo::exists(phone.photoPath(victim)), !c.goneBeforehand);
            EXPECT_TRUE(!c.twin || QFileInfo::exists(twinPath));
        }
        for (const QString& other : {QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0003.HEIC"),
                                     QStringLiteral("IMG_0004.JPG")}) {
            EXPECT_TRUE(phone.onPhone(other)) << other.toStdString();
        }
        // At most one DeleteObject, never with the all-objects handle; through our own session right
        // after the phone was asked for that object's info.
        EXPECT_EQ(deletionSafeguardBreaches(log, c.settings.contains(ownSession)), QStringList{})
            << log.join(u'\n').toStdString();
    }
}

// With "Automatic" the phone shows its HEIC photo as a JPEG of another size; deleting that object deletes
// the photo, on either road.
TEST_F(PtpIphoneTest, DeletingTheConvertedCopyDeletesTheOriginal) {
    for (const QStringList& settings :
         {QStringList{QStringLiteral("automatic")},
          QStringList{QStringLiteral("automatic"), QStringLiteral("root-parent 1"), QStringLiteral("no-all-storages")}}) {
        SCOPED_TRACE(settings.join(u' ').toStdString());
        TearDown();
        SetUp();
        SimulatedPhoneFolder phone = fillPhone();
        setPhone(settings);
        open();
        const CameraFilePtr converted = mediaFile(QStringLiteral("IMG_0003.JPG"));
        ASSERT_TRUE(converted);
        const DeleteOutcome outcome = deleteNow(*device, {converted});
        EXPECT_EQ(outcome.result.deleted.value_or(CameraFileList{}), CameraFileList{converted});
        EXPECT_FALSE(phone.onPhone(QStringLiteral("IMG_0003.HEIC")));
        EXPECT_TRUE(phone.onPhone(QStringLiteral("IMG_0002.JPG")));
    }
}

// When our own session cannot have the phone either, nothing can be deleted and the status says so
// once, with what to do.
TEST_F(PtpIphoneTest, APhoneNeitherRoadCanListIsToldOnce) {
    fillPhone();
    setPhone({QStringLiteral("root-parent 1"), QStringLiteral("no-all-storages"), QStringLiteral("claim-fails 2")});
    open();
    EXPECT_TRUE(mediaNames().isEmpty());
    EXPECT_EQ(device->catalogueNote(), PhoneErrors::hiddenPtpSideNote());
}

// The "allow access" prompt: the phone shows only its placeholder storage until it is answered, then
// replaces it, and the catalogue comes.
TEST_F(PtpIphoneTest, TheAccessPromptAnsweredWhileOpeningLetsTheCatalogueCome) {
    fillPhone();
    setPhone({QStringLiteral("restricted")});
    // Answered a moment after the driver started waiting for a real storage.
    QTimer::singleShot(700, [this] { setPhone({}); });
    openCamera(testIphoneModel, testIphonePort);
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"))) << delegate.reports.join(u' ').toStdString();
    EXPECT_EQ(mediaNames().size(), 4);
}

} // namespace
