// The backend against the test phone driver (test_camlib/): what a real iPhone shows and the directory
// driver cannot — HEIC originals with their Live Photo videos and edit sidecars, events, the locked
// phone's placeholder storage and refusals, transfers that break off, deletion refused.

#include "device/gphoto2/catalogue.h"
#include "ledger/file_names.h"

#include "tests/device/gphoto2/gphoto2_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString storage = QStringLiteral("store_00010001");
const QString placeholder = QStringLiteral("store_feedface");

class TestPhoneTest : public OpenedCameraFixture {
protected:
    QString inStorage(const QString& relative) const {
        return phonePath(storage + QLatin1Char('/') + relative);
    }

    void setPhone(const QStringList& settings) {
        writeFile(phonePath(QStringLiteral(".phone")), settings.join(u'\n').toUtf8() + '\n');
    }
    void sendEvent(const QString& line) {
        QFile events(phonePath(QStringLiteral(".events")));
        ASSERT_TRUE(events.open(QIODevice::Append));
        events.write(line.toUtf8() + '\n');
    }
    void fillStorage() {
        writeHeic(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC")), QSize(1024, 768), 320);
        writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0001.MOV")), QByteArray(70000, 'm'));
        writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0001.AAE")), "<plist>edits</plist>");
        writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), QByteArray(50000, 'j'));
        writeFile(inStorage(QStringLiteral("202110__/IMG_0003.HEIC")), QByteArray(30000, 'h'));
    }
    void showPlaceholderOnly() {
        QDir(phonePath(storage)).removeRecursively();
        QDir().mkpath(phonePath(placeholder));
    }
};

TEST_F(TestPhoneTest, OriginalsAreListedWithTheirGroupsAndWithoutSidecars) {
    fillStorage();
    setPhone({QStringLiteral("serial F2LXK0ABCDEF")});
    openAndWaitForCatalogue(testPhoneModel);
    EXPECT_EQ(mediaNames(), (QStringList{QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.MOV"),
                                         QStringLiteral("IMG_0002.JPG"), QStringLiteral("IMG_0003.HEIC")}));
    EXPECT_EQ(device->serialNumberString(), QStringLiteral("F2LXK0ABCDEF"));
    const CameraFilePtr photo = mediaFile(QStringLiteral("IMG_0001.HEIC"));
    EXPECT_EQ(photo->groupUUID(), mediaFile(QStringLiteral("IMG_0001.MOV"))->groupUUID());
    EXPECT_NE(photo->groupUUID(), mediaFile(QStringLiteral("IMG_0002.JPG"))->groupUUID());
    // The group does not depend on the storage id, which a phone changes between connections.
    EXPECT_EQ(photo->groupUUID(), groupIdentifier(QStringLiteral("/store_00020003/DCIM/100APPLE"),
                                                  QStringLiteral("IMG_0001.HEIC")));
}

TEST_F(TestPhoneTest, SidecarsTravelWithTheirPhotoUnderItsName) {
    fillStorage();
    openAndWaitForCatalogue(testPhoneModel);
    struct Case {
        const char* what;
        bool sidecars;
        QStringList existing;
        QStringList expected;
    };
    const Case cases[] = {
        {"free name", true, {}, {QStringLiteral("IMG_0001.AAE"), QStringLiteral("IMG_0001.HEIC")}},
        {"name taken",
         true,
         {QStringLiteral("IMG_0001.HEIC")},
         {QStringLiteral("IMG_0001-2.AAE"), QStringLiteral("IMG_0001-2.HEIC"),
          QStringLiteral("IMG_0001.HEIC")}},
        {"sidecars not wanted", false, {}, {QStringLiteral("IMG_0001.HEIC")}},
    };
    const CameraFilePtr photo = mediaFile(QStringLiteral("IMG_0001.HEIC"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir day;
        for (const QString& name : c.existing) {
            writeFile(day.filePath(name), "already here");
        }
        const DownloadOutcome outcome =
            downloadNow(photo, downloadInto(day.path(), QStringLiteral("IMG_0001.HEIC"), c.sidecars));
        EXPECT_FALSE(outcome.error.has_value());
        EXPECT_EQ(entriesOf(day.path()), c.expected);
        const QString sidecar = splitStemAndExtension(outcome.savedName).stem + QStringLiteral(".AAE");
        if (c.sidecars) {
            EXPECT_EQ(readFile(day.filePath(sidecar)), QByteArray("<plist>edits</plist>"));
        }
    }
}

TEST_F(TestPhoneTest, ATransferThatBreaksOffLeavesNoPartialCopy) {
    struct Case {
        const char* setting;
        QString description;
        bool phoneStillThere;
    };
    const Case cases[] = {
        {"fail IMG_0002.JPG 4096", QStringLiteral("No se pudo copiar «IMG_0002.JPG» del iPhone."), true},
        {"vanish IMG_0002.JPG 4096",
         QStringLiteral("Se perdió la conexión con el iPhone mientras se copiaba «IMG_0002.JPG»."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        TearDown();
        fillStorage();
        setPhone({QString::fromUtf8(c.setting)});
        openAndWaitForCatalogue(testPhoneModel);
        const CameraFilePtr file = mediaFile(QStringLiteral("IMG_0002.JPG"));
        const DownloadOutcome broken =
            downloadNow(file, downloadInto(destination.path(), QStringLiteral("IMG_0002.JPG")));
        ASSERT_TRUE(broken.error.has_value());
        EXPECT_TRUE(broken.error->description.startsWith(c.description))
            << broken.error->description.toStdString();
        EXPECT_TRUE(broken.error->description.contains(QStringLiteral("PTP I/O Error")));
        EXPECT_TRUE(entriesOf(destination.path()).isEmpty())
            << entriesOf(destination.path()).join(u' ').toStdString();

        setPhone({});
        const DownloadOutcome retried =
            downloadNow(file, downloadInto(destination.path(), QStringLiteral("IMG_0002.JPG")));
        EXPECT_EQ(retried.error.has_value(), !c.phoneStillThere);
        EXPECT_EQ(QFileInfo(destination.filePath(QStringLiteral("IMG_0002.JPG"))).size(),
                  c.phoneStillThere ? file->fileSize() : 0);
        QFile::remove(destination.filePath(QStringLiteral("IMG_0002.JPG")));
    }
}

TEST_F(TestPhoneTest, EventsKeepTheCatalogueCurrentAndItsObjects) {
    fillStorage();
    openAndWaitForCatalogue(testPhoneModel);
    const CameraFilePtr kept = mediaFile(QStringLiteral("IMG_0002.JPG"));

    writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0004.JPG")), "new photo");
    sendEvent(QStringLiteral("FILE_ADDED /store_00010001/DCIM/100APPLE IMG_0004.JPG"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("added"), 2)) << delegate.reports.join(u' ').toStdString();
    ASSERT_EQ(delegate.lastAdded.size(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<CameraFile>(delegate.lastAdded.first())->name(),
              QStringLiteral("IMG_0004.JPG"));

    writeFile(inStorage(QStringLiteral("DCIM/101APPLE/IMG_0005.JPG")), "in a new folder");
    sendEvent(QStringLiteral("FOLDER_ADDED /store_00010001/DCIM 101APPLE"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("added"), 3)) << delegate.reports.join(u' ').toStdString();
    EXPECT_EQ(std::dynamic_pointer_cast<CameraFile>(delegate.lastAdded.value(0))->name(),
              QStringLiteral("IMG_0005.JPG"));

    const CameraFilePtr doomed = mediaFile(QStringLiteral("IMG_0003.HEIC"));
    QFile::remove(inStorage(QStringLiteral("202110__/IMG_0003.HEIC")));
    sendEvent(QStringLiteral("TEXT PTP ObjectRemoved, Param1 0000002a"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("removed"))) << delegate.reports.join(u' ').toStdString();
    EXPECT_EQ(delegate.lastRemoved, QList<CameraItemPtr>{doomed});

    EXPECT_EQ(mediaNames(), (QStringList{QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.MOV"),
                                         QStringLiteral("IMG_0002.JPG"), QStringLiteral("IMG_0004.JPG"),
                                         QStringLiteral("IMG_0005.JPG")}));
    EXPECT_EQ(mediaFile(QStringLiteral("IMG_0002.JPG")), kept);
    EXPECT_EQ(delegate.reports.count(QStringLiteral("complete")), 1);
}

TEST_F(TestPhoneTest, ALockedPhoneOpensRestrictedAndFollowsItsStorage) {
    showPlaceholderOnly();
    openCamera(testPhoneModel);
    EXPECT_EQ(delegate.reports, QStringList{QStringLiteral("open")});
    EXPECT_TRUE(device->isAccessRestrictedAppleDevice());
    EXPECT_FALSE(device->mediaFiles().has_value());

    // Unlocked: the placeholder goes, the phone's storage comes.
    fillStorage();
    QDir(phonePath(placeholder)).removeRecursively();
    sendEvent(QStringLiteral("TEXT PTP StoreRemoved, Param1 feedface"));
    sendEvent(QStringLiteral("TEXT PTP StoreAdded, Param1 00010001"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"))) << delegate.reports.join(u' ').toStdString();
    EXPECT_EQ(delegate.reports.mid(0, 3),
              (QStringList{QStringLiteral("open"), QStringLiteral("unlocked"), QStringLiteral("added")}));
    EXPECT_FALSE(device->isAccessRestrictedAppleDevice());
    ASSERT_EQ(mediaNames().size(), 4);
    const CameraFilePtr photo = mediaFile(QStringLiteral("IMG_0001.HEIC"));

    // Locked again: the catalogue stays as it was until the phone is unlocked.
    QDir(phonePath(storage)).rename(phonePath(storage), phonePath(QStringLiteral(".away")));
    QDir().mkpath(phonePath(placeholder));
    sendEvent(QStringLiteral("TEXT PTP StoreRemoved, Param1 00010001"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("locked"))) << delegate.reports.join(u' ').toStdString();
    EXPECT_TRUE(device->isAccessRestrictedAppleDevice());
    EXPECT_EQ(mediaNames().size(), 4);
    EXPECT_FALSE(delegate.reports.contains(QStringLiteral("removed")));

    QDir(phonePath(placeholder)).removeRecursively();
    QDir().rename(phonePath(QStringLiteral(".away")), phonePath(storage));
    sendEvent(QStringLiteral("TEXT PTP StoreAdded, Param1 00010001"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"), 2)) << delegate.reports.join(u' ').toStdString();
    EXPECT_EQ(mediaFile(QStringLiteral("IMG_0001.HEIC")), photo);
}

TEST_F(TestPhoneTest, APhoneThatRefusesAccessIsAskedAgainUntilItAllows) {
    for (const char* refusal : {"deny", "deny-open"}) {
        SCOPED_TRACE(refusal);
        TearDown();
        fillStorage();
        setPhone({QString::fromUtf8(refusal), QStringLiteral("serial F2LXK0ABCDEF")});
        openCamera(testPhoneModel);
        EXPECT_EQ(delegate.reports, QStringList{QStringLiteral("open")});
        EXPECT_TRUE(device->isAccessRestrictedAppleDevice());
        // No event announces it: the phone's storages are looked at again every few seconds.
        setPhone({QStringLiteral("serial F2LXK0ABCDEF")});
        ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete")))
            << delegate.reports.join(u' ').toStdString();
        EXPECT_EQ(delegate.reports.mid(0, 2),
                  (QStringList{QStringLiteral("open"), QStringLiteral("unlocked")}));
        EXPECT_EQ(mediaNames().size(), 4);
        EXPECT_EQ(device->serialNumberString(), QStringLiteral("F2LXK0ABCDEF"));
    }
}

TEST_F(TestPhoneTest, APhoneThatDoesNotDeleteFailsEveryFileWithOneReason) {
    fillStorage();
    setPhone({QStringLiteral("nodelete")});
    openAndWaitForCatalogue(testPhoneModel);
    const CameraFileList files = {mediaFile(QStringLiteral("IMG_0001.HEIC")),
                                  mediaFile(QStringLiteral("IMG_0002.JPG"))};
    const DeleteOutcome outcome = deleteNow(*device, files);
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_TRUE(outcome.result.deleted.value_or(CameraFileList{}).isEmpty());
    EXPECT_EQ(outcome.result.failed.value_or(CameraFileList{}), files);
    ASSERT_EQ(outcome.reportedFailures.size(), 2);
    for (const DeleteFailure& failure : outcome.reportedFailures) {
        EXPECT_EQ(failure.error.description,
                  QStringLiteral("El iPhone no permite borrar archivos por este medio."));
    }
    EXPECT_TRUE(QFileInfo::exists(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))));
    EXPECT_EQ(mediaNames().size(), 4);
}

TEST_F(TestPhoneTest, ThumbnailsComeFromThePhonesPreviewOrTheDecodedOriginal) {
    fillStorage();
    // The JPEG's original is not an image at all: a picture can only come from the phone's preview.
    writeJpeg(inStorage(QStringLiteral("DCIM/100APPLE/.previews/IMG_0002.JPG.jpg")), QSize(160, 120));
    openAndWaitForCatalogue(testPhoneModel);
    struct Case {
        const char* name;
        int maxPixelSize;
        QSize expected;
        QString errorStart;
    };
    const Case cases[] = {
        {"IMG_0002.JPG", 160, QSize(160, 120), {}},
        {"IMG_0001.HEIC", 1200, QSize(1024, 768), {}},
        {"IMG_0001.HEIC", 100, QSize(100, 75), {}},
        {"IMG_0002.JPG", 1200, {}, QStringLiteral("No se pudo leer la imagen de «IMG_0002.JPG».")},
        {"IMG_0001.MOV", 1200, {}, QStringLiteral("El iPhone no entregó una miniatura de «IMG_0001.MOV».")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.maxPixelSize));
        const ThumbnailOutcome outcome = thumbnailNow(mediaFile(QString::fromUtf8(c.name)), c.maxPixelSize);
        if (c.errorStart.isEmpty()) {
            EXPECT_FALSE(outcome.error.has_value())
                << outcome.error.value_or(Error{}).description.toStdString();
            ASSERT_TRUE(outcome.data.has_value());
            EXPECT_EQ(imageFrom(*outcome.data).size(), c.expected);
        } else {
            ASSERT_TRUE(outcome.error.has_value());
            EXPECT_TRUE(outcome.error->description.startsWith(c.errorStart))
                << outcome.error->description.toStdString();
            EXPECT_FALSE(outcome.data.has_value());
        }
    }
}

TEST_F(TestPhoneTest, DroppingThePhoneWithWorkQueuedCompletesEveryRequestOnce) {
    fillStorage();
    openAndWaitForCatalogue(testPhoneModel);
    const CameraFilePtr photo = mediaFile(QStringLiteral("IMG_0001.HEIC"));
    Handover<bool> downloads;
    Handover<bool> thumbnails;
    constexpr int requests = 8;
    for (int index = 0; index < requests; ++index) {
        photo->requestDownload(downloadInto(destination.path(), QStringLiteral("IMG_0001.HEIC")),
                               [downloads](QString name, MaybeError error) mutable {
                                   downloads.set(name.isEmpty() == error.has_value());
                               });
        photo->requestThumbnailData(ThumbnailOptions{1200},
                                    [thumbnails](std::optional<QByteArray> data, MaybeError error) mutable {
                                        thumbnails.set(data.has_value() != error.has_value());
                                    });
    }
    TearDown();
    ASSERT_TRUE(waitUntil([&] { return downloads.count() == requests && thumbnails.count() == requests; }));
    QTest::qWait(100);
    EXPECT_EQ(downloads.count(), requests);
    EXPECT_EQ(thumbnails.count(), requests);
    // A name exactly when there is no error; data exactly when there is no error.
    EXPECT_FALSE(downloads.all().contains(false));
    EXPECT_FALSE(thumbnails.all().contains(false));
    for (const QString& entry : entriesOf(destination.path())) {
        EXPECT_FALSE(entry.startsWith(QLatin1Char('.'))) << "temporary file left: " << entry.toStdString();
    }
    // The phone's files outlive it; asking them now fails at once instead of hanging.
    EXPECT_TRUE(
        downloadNow(photo, downloadInto(destination.path(), QStringLiteral("late.HEIC"))).error.has_value());
}

} // namespace
