// The backend against the test phone driver (test_camlib/): what a real iPhone shows and the directory
// driver cannot — HEIC originals with their Live Photo videos and edit sidecars, events, the locked
// phone's placeholder storage and refusals, transfers that break off, deletion refused.

#include "device/catalogue.h"
#include "device/gphoto2/camera_errors.h"
#include "device/catalogue.h"
#include "device/gphoto2/gphoto2_camera_device.h"
#include "files/file_names.h"

#include "tests/device/backend_contract.h"
#include "tests/device/gphoto2/gphoto2_test_support.h"
#include "tests/support/media_samples.h"
#include "tests/support/movie_samples.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// These tests stage a phone as a directory: files go below a storage folder, driver settings into
// .phone, and later happenings into .events. A test prepares the directory, opens the device
// through the fixture, then changes files, sends events or starts requests, and compares the
// catalogue, the delegate's reports and the outcomes with what the directory should give. Tests
// that loop over connections call TearDown() themselves; the directory survives it, so leftovers
// of one pass must be replaced or removed. The same fixture finally serves as a rig for the checks
// shared by the backends. The storage's name carries the id that events quote as Param1.
const QString storage = QStringLiteral("store_00010001");
// The only storage shown while the phone is locked. Events name it by the part after the
// underscore, feedface.
const QString placeholder = QStringLiteral("store_feedface");

// Helpers that edit the simulated phone's directory; opening the device and collecting its reports
// is left to the base fixture.
class TestPhoneTest : public OpenedCameraFixture {
protected:
    QString inStorage(const QString& relative) const {
        return phonePath(storage + QLatin1Char('/') + relative);
    }

    // Writes one setting per line and replaces the whole file, so settings never add up between
    // calls: a setting still wanted must be passed again, and setPhone({}) lifts them all.
    void setPhone(const QStringList& settings) {
        writeFile(phonePath(QStringLiteral(".phone")), settings.join(u'\n').toUtf8() + '\n');
    }
    // Appends, so earlier events stay in the file. The tests change the directory first and send
    // the event second, because the event makes the backend look at the phone, which must by then
    // show the new state. A failed ASSERT leaves only this helper; the calling test goes on.
    void sendEvent(const QString& line) {
        QFile events(phonePath(QStringLiteral(".events")));
        ASSERT_TRUE(events.open(QIODevice::Append));
        events.write(line.toUtf8() + '\n');
    }
    // Five files, of which four are media: the AAE is a sidecar, hence the catalogue size of 4
    // expected in many tests. Only IMG_0001.HEIC is a real picture; the others are filler bytes,
    // so a test that needs a readable movie, header or preview writes its own over or beside them.
    void fillStorage() {
        writeHeic(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC")), QSize(1024, 768), 320);
        writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0001.MOV")), QByteArray(70000, 'm'));
        writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0001.AAE")), "<plist>edits</plist>");
        writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), QByteArray(50000, 'j'));
        writeFile(inStorage(QStringLiteral("202110__/IMG_0003.HEIC")), QByteArray(30000, 'h'));
    }
    // Removes the real storage with its files and leaves an empty placeholder folder, so a test
    // that unlocks the phone has to fill the storage again.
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
    EXPECT_FALSE(device->catalogueNote()) << "nothing was left out";
    // The phone's texts (and the serial number's label) arrived in Spanish, as on the desktops this is for.
    EXPECT_EQ(CameraErrors::libraryText("PTP Access Denied"), QStringLiteral("Acceso PTP denegado"))
        << "run under LANG=es_AR.UTF-8 with libgphoto2's translations installed";
    // IMG_0001.HEIC and IMG_0001.MOV share folder and stem, which makes them one group;
    // IMG_0002.JPG lies in the same folder with another stem and must not join it.
    const CameraFilePtr photo = mediaFile(QStringLiteral("IMG_0001.HEIC"));
    EXPECT_EQ(photo->groupUUID(), mediaFile(QStringLiteral("IMG_0001.MOV"))->groupUUID());
    EXPECT_NE(photo->groupUUID(), mediaFile(QStringLiteral("IMG_0002.JPG"))->groupUUID());
    // The group does not depend on the storage id, which a phone changes between connections.
    EXPECT_EQ(photo->groupUUID(), groupIdentifier(QStringLiteral("/store_00020003/DCIM/100APPLE"),
                                                  QStringLiteral("IMG_0001.HEIC")));
}

TEST_F(TestPhoneTest, FilesTheDriverLeavesOutAreCountedForTheStatus) {
    // iPhones make two files of one name in a folder; 2.5.30's PTP driver lists the first only.
    fillStorage();
    // One twin in each of two folders: the note must add them up to 2, while the catalogue still
    // holds the four names it can list.
    setPhone({QStringLiteral("twin IMG_0002.JPG"), QStringLiteral("twin IMG_0003.HEIC")});
    openAndWaitForCatalogue(testPhoneModel);
    EXPECT_EQ(mediaNames().size(), 4);
    EXPECT_EQ(device->catalogueNote(), CameraErrors::unlistedFilesNote(2));
    // The comparison above would hold whatever text the note function builds; this one pins the
    // count and the wording the user sees.
    EXPECT_TRUE(device->catalogueNote()->startsWith(QStringLiteral("No se ven 2 archivo(s)")));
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
    // With IMG_0001.HEIC taken, the photo becomes IMG_0001-2.HEIC and the sidecar must follow to
    // IMG_0001-2.AAE, although IMG_0001.AAE is free; otherwise the pair would no longer match by
    // name.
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
        // A fresh folder for each case, so that the copies of one do not take the names the next
        // expects to be free.
        QTemporaryDir day;
        for (const QString& name : c.existing) {
            writeFile(day.filePath(name), "already here");
        }
        const DownloadOutcome outcome =
            downloadNow(photo, downloadInto(day.path(), QStringLiteral("IMG_0001.HEIC"), c.sidecars));
        EXPECT_FALSE(outcome.error.has_value());
        EXPECT_EQ(entriesOf(day.path()), c.expected);
        // Derived from the name really used: a saved IMG_0001-2.HEIC gives the stem IMG_0001-2 and
        // so IMG_0001-2.AAE.
        const QString sidecar = splitStemAndExtension(outcome.savedName).stem + QStringLiteral(".AAE");
        if (c.sidecars) {
            EXPECT_EQ(readFile(day.filePath(sidecar)), QByteArray("<plist>edits</plist>"));
        }
    }
}

// Both settings break the copy of a 50000-byte file after 4096 bytes, so part of it has already
// been transferred when the error comes. They differ in what follows: after "fail" the connection
// is still usable, after "vanish" it is gone.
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
        // Ends the previous pass's connection before the phone is set up anew. The test framework
        // calls TearDown() once more after the test, so it must bear being repeated.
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
        // The library's own words are for the details, not for the sentence the user reads.
        EXPECT_FALSE(broken.error->description.contains(QStringLiteral("PTP")));
        EXPECT_TRUE(broken.error->details.contains(QStringLiteral("PTP I/O Error")));
        EXPECT_TRUE(entriesOf(destination.path()).isEmpty())
            << entriesOf(destination.path()).join(u' ').toStdString();

        // The retry uses the same device and file object, without reopening. With the fault
        // lifted, the first case must now copy all 50000 bytes, while the vanished phone must go
        // on failing; its missing file gives a size of 0.
        setPhone({});
        const DownloadOutcome retried =
            downloadNow(file, downloadInto(destination.path(), QStringLiteral("IMG_0002.JPG")));
        EXPECT_EQ(retried.error.has_value(), !c.phoneStillThere);
        EXPECT_EQ(QFileInfo(destination.filePath(QStringLiteral("IMG_0002.JPG"))).size(),
                  c.phoneStillThere ? file->fileSize() : 0);
        // The destination is shared by the passes, and the check for an empty folder in the next
        // one would otherwise find this copy.
        QFile::remove(destination.filePath(QStringLiteral("IMG_0002.JPG")));
    }
}

// Three kinds of event, each giving the backend a different amount to go on: a file by name, a
// folder whose contents must be listed, and a removal that carries no file name.
TEST_F(TestPhoneTest, EventsKeepTheCatalogueCurrentAndItsObjects) {
    fillStorage();
    openAndWaitForCatalogue(testPhoneModel);
    // Held to the end to show that updates leave existing entries alone: the catalogue must still
    // return this very object, not an equal new one.
    const CameraFilePtr kept = mediaFile(QStringLiteral("IMG_0002.JPG"));

    writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0004.JPG")), "new photo");
    sendEvent(QStringLiteral("FILE_ADDED /store_00010001/DCIM/100APPLE IMG_0004.JPG"));
    // The first "added" came from the opening catalogue, so the new photo is the second.
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("added"), 2)) << delegate.reports.join(u' ').toStdString();
    ASSERT_EQ(delegate.lastAdded.size(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<CameraFile>(delegate.lastAdded.first())->name(),
              QStringLiteral("IMG_0004.JPG"));

    writeFile(inStorage(QStringLiteral("DCIM/101APPLE/IMG_0005.JPG")), "in a new folder");
    // The event names only the folder; IMG_0005.JPG is found only if the backend lists what is
    // inside.
    sendEvent(QStringLiteral("FOLDER_ADDED /store_00010001/DCIM 101APPLE"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("added"), 3)) << delegate.reports.join(u' ').toStdString();
    EXPECT_EQ(std::dynamic_pointer_cast<CameraFile>(delegate.lastAdded.value(0))->name(),
              QStringLiteral("IMG_0005.JPG"));

    // Fetched before the file goes, since the removal report must carry the same object and the
    // catalogue no longer offers it afterwards.
    const CameraFilePtr doomed = mediaFile(QStringLiteral("IMG_0003.HEIC"));
    QFile::remove(inStorage(QStringLiteral("202110__/IMG_0003.HEIC")));
    // Nothing in this text says which file went, so the backend must find that out from what the
    // phone still has.
    sendEvent(QStringLiteral("TEXT PTP ObjectRemoved, Param1 0000002a"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("removed"))) << delegate.reports.join(u' ').toStdString();
    EXPECT_EQ(delegate.lastRemoved, QList<CameraItemPtr>{doomed});

    EXPECT_EQ(mediaNames(), (QStringList{QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.MOV"),
                                         QStringLiteral("IMG_0002.JPG"), QStringLiteral("IMG_0004.JPG"),
                                         QStringLiteral("IMG_0005.JPG")}));
    EXPECT_EQ(mediaFile(QStringLiteral("IMG_0002.JPG")), kept);
    // Later changes arrive as "added" and "removed" only; the catalogue is reported complete a
    // single time, after the opening.
    EXPECT_EQ(delegate.reports.count(QStringLiteral("complete")), 1);
}

// Takes one connection through locked, unlocked, locked and unlocked again. In both directions the
// directory is changed before the store events are sent.
TEST_F(TestPhoneTest, ALockedPhoneOpensRestrictedAndFollowsItsStorage) {
    showPlaceholderOnly();
    openCamera(testPhoneModel);
    EXPECT_EQ(delegate.reports, QStringList{QStringLiteral("open")});
    EXPECT_TRUE(device->isAccessRestrictedAppleDevice());
    // No list at all, as distinct from an empty one: while the phone is locked its contents are
    // unknown.
    EXPECT_FALSE(device->mediaFiles().has_value());

    // Unlocked: the placeholder goes, the phone's storage comes.
    fillStorage();
    QDir(phonePath(placeholder)).removeRecursively();
    sendEvent(QStringLiteral("TEXT PTP StoreRemoved, Param1 feedface"));
    sendEvent(QStringLiteral("TEXT PTP StoreAdded, Param1 00010001"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"))) << delegate.reports.join(u' ').toStdString();
    // "unlocked" must come before the first "added", so that a delegate does not receive files
    // from a device it still holds to be restricted.
    EXPECT_EQ(delegate.reports.mid(0, 3),
              (QStringList{QStringLiteral("open"), QStringLiteral("unlocked"), QStringLiteral("added")}));
    EXPECT_FALSE(device->isAccessRestrictedAppleDevice());
    ASSERT_EQ(mediaNames().size(), 4);
    const CameraFilePtr photo = mediaFile(QStringLiteral("IMG_0001.HEIC"));

    // Locked again: the catalogue stays as it was until the phone is unlocked.
    QDir(phonePath(storage)).rename(phonePath(storage), phonePath(QStringLiteral(".away")));
    // The real storage is parked as .away rather than deleted, so that the same files can come
    // back under the same paths.
    QDir().mkpath(phonePath(placeholder));
    sendEvent(QStringLiteral("TEXT PTP StoreRemoved, Param1 00010001"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("locked"))) << delegate.reports.join(u' ').toStdString();
    EXPECT_TRUE(device->isAccessRestrictedAppleDevice());
    EXPECT_EQ(mediaNames().size(), 4);
    // A storage that disappears because of the lock must not be taken for the deletion of its
    // files.
    EXPECT_FALSE(delegate.reports.contains(QStringLiteral("removed")));

    QDir(phonePath(placeholder)).removeRecursively();
    QDir().rename(phonePath(QStringLiteral(".away")), phonePath(storage));
    sendEvent(QStringLiteral("TEXT PTP StoreAdded, Param1 00010001"));
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"), 2)) << delegate.reports.join(u' ').toStdString();
    // The second "complete" must bring back the object handed out before the lock; pointers kept
    // by callers stay part of the catalogue.
    EXPECT_EQ(mediaFile(QStringLiteral("IMG_0001.HEIC")), photo);
}

// Covers two settings for refusal, "deny" and "deny-open". In both the session must still be
// reported open, but restricted, and recover on the same connection once the setting is dropped.
TEST_F(TestPhoneTest, APhoneThatRefusesAccessIsAskedAgainUntilItAllows) {
    for (const char* refusal : {"deny", "deny-open"}) {
        SCOPED_TRACE(refusal);
        TearDown();
        fillStorage();
        // The serial number is set together with the refusal and again without it, because each
        // call replaces the file; it is checked only after access has been granted.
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

// The request as a whole reports no error; the refusal shows as one failure per file. The failed
// list must match the requested files in order, and both the phone and the catalogue keep them.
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

// libgphoto2 2.5.30 answers every deletion with success, answers the listing after it from its own
// cache, and deletes every object when it cannot find the one named: only the phone, asked again in a
// new session, says what was deleted, and a file that moved is never deleted at all.
TEST_F(TestPhoneTest, ADeletionCountsOnlyWhenThePhoneNoLongerHasTheFile) {
    const QString victim = QStringLiteral("IMG_0002.JPG");
    const QString victimPath = inStorage(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"));
    // An empty failureStart marks the case where deletion must succeed. goneBeforehand removes the
    // file behind the backend's back, after the catalogue was read and before the deletion is
    // asked for.
    struct Case {
        const char* what;
        QStringList settings;
        bool goneBeforehand;
        QString failureStart;
    };
    const Case cases[] = {
        {"deleted", {QStringLiteral("object-cache")}, false, {}},
        {"refused by the phone",
         {QStringLiteral("object-cache"), QStringLiteral("refuse-delete IMG_0002.JPG")},
         false,
         QStringLiteral("No se pudo borrar «IMG_0002.JPG» del iPhone: el iPhone negó el acceso")},
        {"accepted but kept",
         {QStringLiteral("object-cache"), QStringLiteral("keep-delete IMG_0002.JPG")},
         false,
         QStringLiteral("El iPhone aceptó borrar «IMG_0002.JPG», pero el archivo sigue en el iPhone.")},
        {"gone from the phone before the deletion",
         {},
         true,
         QStringLiteral("No se borró «IMG_0002.JPG»: ya no está donde el iPhone lo mostraba.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        // An earlier case may have deleted the victim, so the storage is rebuilt from nothing for
        // each one.
        QDir(phonePath(storage)).removeRecursively();
        fillStorage();
        setPhone(c.settings);
        openAndWaitForCatalogue(testPhoneModel);
        const CameraFilePtr file = mediaFile(victim);
        ASSERT_TRUE(file);
        if (c.goneBeforehand) {
            ASSERT_TRUE(QFile::remove(victimPath));
        }
        const DeleteOutcome outcome = deleteNow(*device, {file});
        EXPECT_FALSE(outcome.error.has_value());
        // True only where the phone still has the file afterwards: "refused" and "accepted but
        // kept" have a failure text and a file that was there, giving true; "deleted" has no text
        // and "gone" had no file, giving false.
        const bool kept = !c.failureStart.isEmpty() && !c.goneBeforehand;
        if (c.failureStart.isEmpty()) {
            EXPECT_EQ(outcome.result.deleted.value_or(CameraFileList{}), CameraFileList{file});
            EXPECT_TRUE(outcome.reportedFailures.isEmpty());
        } else {
            EXPECT_EQ(outcome.result.failed.value_or(CameraFileList{}), CameraFileList{file});
            ASSERT_EQ(outcome.reportedFailures.size(), 1);
            EXPECT_TRUE(outcome.reportedFailures.first().error.description.startsWith(c.failureStart))
                << outcome.reportedFailures.first().error.description.toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(victimPath), kept);
        // Guards against a deletion that hits more than its target, above all when the named file
        // is missing. The sidecar is included although the catalogue does not list it.
        for (const char* other : {"DCIM/100APPLE/IMG_0001.HEIC", "DCIM/100APPLE/IMG_0001.MOV",
                                  "DCIM/100APPLE/IMG_0001.AAE", "202110__/IMG_0003.HEIC"}) {
            EXPECT_TRUE(QFileInfo::exists(inStorage(QString::fromUtf8(other)))) << other;
        }
        // The catalogue must agree with the phone: the victim leaves it even when the deletion
        // failed because the file was already gone. The wait allows the update to arrive after the
        // deletion's outcome.
        EXPECT_TRUE(waitUntil([&] { return mediaNames().contains(victim) == kept; }))
            << mediaNames().join(u' ').toStdString();
    }
}

TEST_F(TestPhoneTest, CaptureDatesComeFromTheHeadersAndAreReadOncePerPhone) {
    fillStorage();
    // QuickTime counts seconds from 1904, Unix from 1970. In between lie 66 years with 17 leap
    // days: 24107 days of 86400 seconds make 2082844800. The sum for the date below, 3792668400,
    // fits an unsigned 32-bit field but not a signed one.
    constexpr quint32 secondsFrom1904To1970 = 2082844800;
    // The same instant as the photo's 12:00 at -03:00, so the two samples check a local time with
    // an offset and a UTC time against each other.
    const QDateTime filmed(QDate(2024, 3, 7), QTime(15, 0), QTimeZone::utc());
    writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0004.JPG")),
              jpegSample(ExifFields{QStringLiteral("2024:03:07 12:00:00"), QStringLiteral("-03:00")}));
    // A length of 1800 units at 600 per second gives the 3.0 seconds expected below.
    writeFile(
        inStorage(QStringLiteral("DCIM/100APPLE/IMG_0005.MOV")),
        quickTimeSample(
            {quint32(filmed.toSecsSinceEpoch()) + secondsFrom1904To1970, 600, 1800, {}, 200000, false}));
    // The driver's log of partial reads; it outlives a connection, which makes the two passes
    // comparable.
    const QString reads = phonePath(QStringLiteral(".reads"));
    for (const char* connection : {"first", "second"}) {
        SCOPED_TRACE(connection);
        // Taken before the second connection opens, so that anything it reads would show as a
        // difference. Dates and duration are still checked in that pass, so they must come from
        // what the first one stored.
        const QByteArray readsBefore = readFile(reads);
        TearDown();
        openAndWaitForCatalogue(testPhoneModel);
        const CameraFilePtr photo = mediaFile(QStringLiteral("IMG_0004.JPG"));
        const CameraFilePtr video = mediaFile(QStringLiteral("IMG_0005.MOV"));
        ASSERT_TRUE(photo && video);
        EXPECT_EQ(photo->exifCreationDate(),
                  QDateTime(QDate(2024, 3, 7), QTime(12, 0), QTimeZone(-3 * 3600)));
        EXPECT_EQ(video->exifCreationDate(), filmed);
        EXPECT_DOUBLE_EQ(video->duration(), 3.0);
        if (std::string(connection) == "first") {
            // Headers are read in parts: most of the video is never fetched.
            qint64 videoBytesRead = 0;
            for (const QByteArray& line : readFile(reads).split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                // A line counts only with three fields, the first being the file's name and the
                // third the number of bytes; this also skips the empty piece after the last
                // newline.
                if (fields.size() == 3 && fields[0] == "IMG_0005.MOV") {
                    videoBytesRead += fields[2].toLongLong();
                }
            }
            EXPECT_GT(videoBytesRead, 0);
            EXPECT_LT(videoBytesRead, 200000);
        } else {
            EXPECT_EQ(readFile(reads), readsBefore) << "the second connection read headers again";
        }
    }
}

// Not even a placeholder exists at the start, and no event is sent when the storage appears: the
// backend has to notice it by looking again.
TEST_F(TestPhoneTest, APhoneWithoutAnyStorageIsRestrictedUntilOneAppears) {
    openCamera(testPhoneModel);
    EXPECT_EQ(delegate.reports, QStringList{QStringLiteral("open")});
    EXPECT_TRUE(device->isAccessRestrictedAppleDevice());
    fillStorage();
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"))) << delegate.reports.join(u' ').toStdString();
    EXPECT_EQ(mediaNames().size(), 4);
}

// Quitting or unplugging while the phone is busy (a locked phone takes about 9 s to open) returns at
// once; the worker finishes alone.
TEST_F(TestPhoneTest, DroppingThePhoneDoesNotWaitForTheCallInProgress) {
    fillStorage();
    setPhone({QStringLiteral("slow-open 5000")});
    // Here the session is requested without waiting for it to open, because the test must act
    // while the slow call is still running.
    takeCamera(testPhoneModel);
    device->requestOpenSession();
    // The .opening file shows that the driver has entered the call. Dropping the device earlier
    // would test only a request that never started.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(phonePath(QStringLiteral(".opening"))); }));
    TearDown();
    // .opened appears when the call ends. Its absence right after TearDown() proves that
    // TearDown() did not wait for the five seconds.
    EXPECT_FALSE(QFileInfo::exists(phonePath(QStringLiteral(".opened"))));
    // The worker's late report finds nobody (the sanitizers would see it reach a freed device).
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(phonePath(QStringLiteral(".opened"))); }));
    // Runs the event loop a little longer, so that a report still on its way is delivered while
    // the test can catch its effects.
    QTest::qWait(200);
}

TEST_F(TestPhoneTest, ThumbnailsComeFromThePhonesPreviewOrTheDecodedOriginal) {
    fillStorage();
    // The JPEG's original is not an image at all: a picture can only come from the phone's preview.
    writeJpeg(inStorage(QStringLiteral("DCIM/100APPLE/.previews/IMG_0002.JPG.jpg")), QSize(160, 120));
    // With the rotation applied the picture stands upright, so the sizes expected below are taller
    // than wide.
    MovieRecipe upright;
    upright.rotation = 90;
    writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0001.MOV")), movieSample(upright));
    // Filler bytes with a movie's name, for the case where no first frame can be read.
    writeFile(inStorage(QStringLiteral("DCIM/100APPLE/IMG_0004.MOV")), QByteArray(70000, 'm'));
    openAndWaitForCatalogue(testPhoneModel);
    struct Case {
        const char* name;
        int maxPixelSize;
        QSize expected;
        QString errorStart;
    };
    // The longer side is brought down to the limit and never enlarged: 1024x768 at 100 gives 768 *
    // 100 / 1024 = 75, and at 1200 stays as it is; the 180x320 frame at 160 is halved to 90x160.
    // IMG_0002.JPG works at 160, where the phone's 160x120 preview is enough, and fails at 1200,
    // where the unreadable original is needed.
    const Case cases[] = {
        {"IMG_0002.JPG", 160, QSize(160, 120), {}},
        {"IMG_0001.HEIC", 1200, QSize(1024, 768), {}},
        {"IMG_0001.HEIC", 100, QSize(100, 75), {}},
        {"IMG_0002.JPG", 1200, {}, QStringLiteral("No se pudo leer la imagen de «IMG_0002.JPG».")},
        // Videos without a preview of the phone's own show their first frame, read in parts.
        {"IMG_0001.MOV", 160, QSize(90, 160), {}},
        {"IMG_0001.MOV", 1200, QSize(180, 320), {}},
        {"IMG_0004.MOV",
         1200,
         {},
         QStringLiteral("No se pudo leer el primer cuadro del video «IMG_0004.MOV»")},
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

// Sixteen requests are made and the device is dropped at once. Some may finish and the rest must
// fail, but each callback has to come exactly once, since a lost one would leave its caller
// waiting.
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
                                   // True when exactly one of name and error is given: a name
                                   // without an error compares false == false, an error without a
                                   // name true == true. Both or neither give false.
                                   downloads.set(name.isEmpty() == error.has_value());
                               });
        photo->requestThumbnailData(ThumbnailOptions{1200},
                                    [thumbnails](std::optional<QByteArray> data, MaybeError error) mutable {
                                        thumbnails.set(data.has_value() != error.has_value());
                                    });
    }
    TearDown();
    ASSERT_TRUE(waitUntil([&] { return downloads.count() == requests && thumbnails.count() == requests; }));
    // Reaching the expected count shows that no callback was lost; the extra wait gives a second
    // call of one the time to show up in the counts below.
    QTest::qWait(100);
    EXPECT_EQ(downloads.count(), requests);
    EXPECT_EQ(thumbnails.count(), requests);
    // A name exactly when there is no error; data exactly when there is no error.
    EXPECT_FALSE(downloads.all().contains(false));
    EXPECT_FALSE(thumbnails.all().contains(false));
    // Finished copies may remain from requests that got through; a name with a leading dot marks a
    // temporary file that should have been cleared away.
    for (const QString& entry : entriesOf(destination.path())) {
        EXPECT_FALSE(entry.startsWith(QLatin1Char('.'))) << "temporary file left: " << entry.toStdString();
    }
    // The phone's files outlive it; asking them now fails at once instead of hanging.
    EXPECT_TRUE(
        downloadNow(photo, downloadInto(destination.path(), QStringLiteral("late.HEIC"))).error.has_value());
}

// --- the promises every backend makes ---------------------------------------------------------------

class TestPhoneContractRig final : public TestPhoneTest, public ContractRig {
public:
    // This rig is created by hand, so the test framework does not call TearDown() for it. It is
    // done here while the fixture's members still exist.
    ~TestPhoneContractRig() override { TearDown(); }
    // Pure virtual in the framework's test class; without a body the rig could not be created.
    void TestBody() override {}

    void putOnPhone(const QString& name, const QByteArray& bytes) override {
        writeFile(inStorage(QStringLiteral("DCIM/100APPLE/") + name), bytes);
    }
    // Only collects the setting; the driver sees it when open() writes the list, so faults have to
    // be announced before opening.
    void breakDownloads(const QString& name, qint64 bytes) override {
        settings_.append(QStringLiteral("fail %1 %2").arg(name).arg(bytes));
    }
    /// The test phone answers at once: requests still queue behind the one under way when it goes.
    void slowTransfers() override {}
    // Writes the collected settings first, then returns only when the catalogue is complete, so
    // file() can be used straight away.
    void open() override {
        setPhone(settings_);
        openAndWaitForCatalogue(testPhoneModel);
    }
    CameraFilePtr file(const QString& name) override { return mediaFile(name); }
    // Reports the removal directly to the backend's own class while the directory stays in place,
    // so the files are still there and only the device counts as gone.
    void unplug() override { std::static_pointer_cast<Gphoto2CameraDevice>(device)->reportRemoved(); }
    // The qualified name is needed because this method hides the fixture's member of the same
    // name.
    QString destination() const override { return OpenedCameraFixture::destination.path(); }

private:
    QStringList settings_;
};

// Passes a factory rather than a rig, so that the shared checks can build a new one, with its own
// phone and no settings, whenever they need it.
TEST(TestPhoneContractTest, KeepsThePromisesEveryBackendMakes) {
    contract::checkEveryPromise([] { return std::make_unique<TestPhoneContractRig>(); });
}

} // namespace
