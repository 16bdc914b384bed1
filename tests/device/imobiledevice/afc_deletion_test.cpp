/*
 * Deletes photos from a fake phone that is seen twice, through its file service and through a
 * camera connection, and checks that the deletion goes over the camera connection and spares what
 * can't be matched. A test writes files and settings into the phone's folder, opens the device so
 * that it reads its catalogue, attaches the camera connection and then asks for the deletion. That
 * order matters: a file rewritten between the two readings makes the sides disagree. Results are
 * checked against the outcome, the files left on disk and what the fake phone recorded.
 */
#include "tests/device/imobiledevice/standin_fixture.h"
#include "tests/support/media_samples.h"

#include "deletion/photo_assets.h"
#include "device/gphoto2/gphoto2_browser.h"
#include "device/metadata/media_metadata_cache.h"
#include "device/phone_errors.h"

#include <QFile>

#include <algorithm>

namespace {

/// The stand-in serves the phone's folder through the file service, the test iPhone serves the same
/// folder over PTP to libgphoto2's own PTP driver: one phone seen by both transports. The older test
/// camera driver (a libgphoto2 driver of its own) still serves what only it can tell, which headers
/// were read.
class AfcDeletionTest : public StandInFixture {
protected:
    std::unique_ptr<DeviceBrowser> ptpBrowser;
    RecordingBrowserDelegate ptpBrowserDelegate;
    CameraDevicePtr ptpDevice;

    void SetUp() override {
        StandInFixture::SetUp();
        // Files rewritten within one second keep their size and time: a date read by an earlier test
        // must not answer for them.
        QFile::remove(MediaMetadataCache::locationForPhone(QString::fromStdString(phone->identity().udid)));
        // Tells the test iPhone which folder to serve, so it has to be set before attachPtpNow()
        // starts the browser.
        qputenv("QUELMAR_TEST_IPHONE", QFile::encodeName(phoneFolder.path()));
    }

    /// Attaches the camera connection without waiting for it to list anything: the test iPhone through
    /// Debian's ptp2 driver, or the older test camera driver.
    void attachPtpNow(bool iphone = true) {
        ptpBrowser = gphoto2BrowserFactory(
            iphone ? Gphoto2BrowserOptions{testIphoneModel, testIphonePort}
                   : Gphoto2BrowserOptions{testPhoneModel, QStringLiteral("disk:") + phoneFolder.path()})();
        ptpBrowser->setDelegate(&ptpBrowserDelegate);
        ptpBrowser->start();
        ASSERT_TRUE(waitUntil([this] { return !ptpBrowserDelegate.added.isEmpty(); }));
        ptpDevice = std::dynamic_pointer_cast<CameraDevice>(ptpBrowserDelegate.added.first());
        ASSERT_TRUE(ptpDevice);
        device->attachPtpDevice(ptpDevice);
    }

    void attachPtp(bool iphone = true) {
        // A fatal failure inside a helper returns from that helper alone. The macro makes this
        // function stop too, before a null ptpDevice is used.
        ASSERT_NO_FATAL_FAILURE(attachPtpNow(iphone));
        // Satisfied by the first file listed. A test that needs more of the listing waits for it
        // itself, and one whose camera connection lists nothing must use attachPtpNow(), as this
        // wait would fail.
        ASSERT_TRUE(
            waitUntil([this] { return ptpDevice->mediaFiles() && !ptpDevice->mediaFiles()->isEmpty(); }));
    }

    void TearDown() override {
        // SetUp() may have failed before there was a device. The camera connection is detached
        // first, so that the device no longer uses ptpDevice when it and its browser are let go.
        if (device)
            device->attachPtpDevice(nullptr);
        ptpDevice.reset();
        ptpBrowser.reset();
        StandInFixture::TearDown();
        qunsetenv("QUELMAR_TEST_IPHONE");
    }
};

TEST_F(AfcDeletionTest, DeletesThroughPtpAndNeverThroughTheFileService) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), QByteArray(30, 'a'));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), QByteArray(40, 'b'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    ASSERT_NO_FATAL_FAILURE(attachPtp());
    // Fetched before the deletion, because the catalogue drops the file afterwards; the outcome
    // must hand back this same file.
    const CameraFilePtr doomed = mediaFile(QStringLiteral("IMG_0001.JPG"));

    const DeleteOutcome outcome = deleteNow(*device, {doomed});

    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    ASSERT_TRUE(outcome.result.deleted);
    EXPECT_EQ(*outcome.result.deleted, CameraFileList{doomed});
    EXPECT_TRUE(outcome.result.failed.value_or(CameraFileList()).isEmpty());
    EXPECT_FALSE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    EXPECT_TRUE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))));
    // The file service counts the removals asked of it, so zero shows that the file went over PTP.
    EXPECT_EQ(phone->removeRequests(), 0);
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("removed")));
    EXPECT_EQ(mediaNames(), QStringList{QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG")});
}

TEST_F(AfcDeletionTest, AFileThePtpSideShowsDifferentlyIsKept) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), QByteArray(30, 'a'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    // Rewritten after the file service was read: that side still has 30 bytes while the camera
    // connection will show 31, and the one byte must be enough to keep the file.
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), QByteArray(31, 'a'));
    ASSERT_NO_FATAL_FAILURE(attachPtp());

    const DeleteOutcome outcome = deleteNow(*device, {mediaFile(QStringLiteral("IMG_0001.JPG"))});

    EXPECT_EQ(outcome.reportedFailures.size(), 1);
    EXPECT_EQ(outcome.result.failed.value_or(CameraFileList()).size(), 1);
    EXPECT_TRUE(outcome.result.deleted.value_or(CameraFileList()).isEmpty());
    EXPECT_TRUE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
}

// Makes a JPEG whose Exif holds the capture time, its offset and its fraction of a second. The
// offset is fixed, so photos differ in date just by the text passed here.
QByteArray photoTakenAt(const char* dateTimeOriginal, const char* subSeconds = "12") {
    return jpegSample(ExifFields{QString::fromLatin1(dateTimeOriginal), QStringLiteral("-03:00"),
                                 QString::fromLatin1(subSeconds)});
}

/// One phone, as its file service and its camera connection show it, and what a deletion does there.
struct PtpRoute {
    const char* label;
    const char* settings; ///< the test iPhone's ".iphone"
    // The paths are const char*, which QList::contains() compares by address. A path in deleted
    // must therefore be the same constant as in files, such as still or video, not an equal
    // literal.
    QList<std::pair<const char*, QByteArray>> files;
    QList<const char*> doomed; ///< the file service's paths of the files asked to delete
    /// With a value, the files whose copies were verified: the deletion takes each photo of the phone's
    /// library whole, as the program's deletion does. Without, the doomed files go as they are.
    std::optional<QList<const char*>> verified;
    /// Rewritten after the file service has read its catalogue: the camera connection shows this one.
    std::optional<QByteArray> seenOverPtp;
    bool whileListing;          ///< asked before the camera connection has listed anything
    QList<const char*> deleted; ///< the files gone afterwards
    const char* reasonHas;      ///< when a file asked is kept: part of why
    bool noteNamesSetting;      ///< the confirmation names the phone's transfer setting
};

// gtest finds this by its name and prints the label with a failing row. The test names themselves
// use the row's index, because the labels have spaces and commas, which gtest doesn't accept
// there.
void PrintTo(const PtpRoute& route, std::ostream* out) {
    *out << route.label;
}

class AfcDeletionRouteTest : public AfcDeletionTest, public ::testing::WithParamInterface<PtpRoute> {
protected:
    // The table's paths have no leading slash, the catalogue's do. Items of another type are
    // skipped, and a path that isn't found gives null.
    std::shared_ptr<AfcCameraFile> fileAt(const QString& path) const {
        for (const CameraItemPtr& item : device->mediaFiles().value_or(QList<CameraItemPtr>())) {
            const auto file = std::dynamic_pointer_cast<AfcCameraFile>(item);
            if (file && file->path() == QLatin1Char('/') + path)
                return file;
        }
        return nullptr;
    }
};

TEST_P(AfcDeletionRouteTest, DeletesOnlyWhatMatchesExactlyOneCameraObject) {
    const PtpRoute& route = GetParam();
    writeFile(phonePath(QStringLiteral(".iphone")), route.settings);
    for (const auto& [path, bytes] : route.files)
        writeFile(phonePath(QString::fromLatin1(path)), bytes);
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    // Written after the first reading and before the camera connection is attached, so just that
    // side sees the new bytes. It replaces the first doomed file.
    if (route.seenOverPtp)
        writeFile(phonePath(QString::fromLatin1(route.doomed.first())), *route.seenOverPtp);
    if (route.whileListing) {
        ASSERT_NO_FATAL_FAILURE(attachPtpNow());
    } else {
        ASSERT_NO_FATAL_FAILURE(attachPtp());
        ASSERT_TRUE(waitUntil([this] { return ptpDevice->mediaFiles() && delegate.reports.contains(u"complete"); }));
    }
    CameraFileList doomed;
    for (const char* path : route.doomed) {
        doomed.append(fileAt(QString::fromLatin1(path)));
        // A path missing from the catalogue has put a null in the list; the test ends before that
        // reaches the deletion.
        ASSERT_TRUE(doomed.last()) << path;
    }
    QStringList reasons;
    // An asset goes whole or stays whole. With the still and its video verified, doomed grows from
    // one file to two; with just the still verified it becomes empty and the reason names the
    // video. The catalogue is passed along because the video has to be found there.
    if (route.verified) {
        CameraFileList catalogue;
        for (const auto& [path, bytes] : route.files)
            catalogue.append(fileAt(QString::fromLatin1(path)));
        const QList<const char*> verified = *route.verified;
        const AssetDeletion assets = withWholeAssets(
            doomed, catalogue,
            [&verified](const CameraFile& file) {
                // The cast holds because the files in both lists come from fileAt(), which returns
                // this type.
                const auto& afcFile = static_cast<const AfcCameraFile&>(file);
                return std::any_of(verified.begin(), verified.end(), [&afcFile](const char* path) {
                    return afcFile.path() == QLatin1Char('/') + QString::fromLatin1(path);
                });
            },
            [](const CameraFile& file) { return file.name().value_or(QString()); });
        doomed = assets.toDelete;
        reasons = assets.reasons;
    }
    // Drops what attaching has logged so far, so that the check at the end starts from the
    // deletion.
    QFile::remove(phonePath(QStringLiteral(".iphone-log")));

    // What the confirmation would say, before anything is deleted.
    const std::optional<QString> note = device->deletionNote(doomed);
    // An empty list isn't sent. The default outcome has no error and no files, so the checks below
    // still hold for a row where the whole asset is kept.
    const DeleteOutcome outcome = doomed.isEmpty() ? DeleteOutcome{} : deleteNow(*device, doomed);

    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    for (const DeleteFailure& failure : outcome.reportedFailures)
        reasons.append(failure.error.description);
    EXPECT_EQ(outcome.result.deleted.value_or(CameraFileList()).size(), route.deleted.size())
        << reasons.join(u'\n').toStdString();
    EXPECT_EQ(outcome.result.failed.value_or(CameraFileList()).size(), outcome.reportedFailures.size());
    for (const auto& [path, bytes] : route.files) {
        EXPECT_EQ(QFile::exists(phonePath(QString::fromLatin1(path))), !route.deleted.contains(path)) << path;
    }
    // Compares with the files asked, not with those that went: the copied Live Photo asks for one
    // and deletes two, 2 < 1 is false, and there must be no reasons at all.
    if (route.deleted.size() < route.doomed.size()) {
        EXPECT_TRUE(reasons.join(u'\n').contains(QString::fromUtf8(route.reasonHas)))
            << reasons.join(u'\n').toStdString();
    } else {
        EXPECT_EQ(reasons, QStringList());
    }
    // The rows whose settings say automatic expect the note and the others don't, whether or not
    // the deletion succeeds.
    EXPECT_EQ(note.has_value(), route.noteNamesSetting);
    if (note) {
        EXPECT_TRUE(note->contains(QStringLiteral("En el iPhone: Ajustes › Fotos › Transferir a Mac o PC › "
                                                  "Mantener originales")));
    }
    if (route.whileListing) {
        ASSERT_FALSE(delegate.deletionPreparation.isEmpty());
        EXPECT_TRUE(delegate.deletionPreparation.first().startsWith(
            QStringLiteral("Preparando el borrado: leyendo la conexión de cámara del iPhone, ")))
            << delegate.deletionPreparation.first().toStdString();
    }
    EXPECT_EQ(phone->removeRequests(), 0);
    // Through our own PTP session the phone is asked for each object right before it is deleted; the
    // driver answers that from its cache, and the phone refuses a stale handle.
    const QStringList log = testIphoneLog(phoneFolder.path());
    // doomed may have been replaced above, so its size is 2 for the Live Photo copied whole and 0
    // for the one left alone. The rows with root-parent 1 are those that run through our own
    // session.
    EXPECT_EQ(deletionSafeguardBreaches(log, QByteArray(route.settings).contains("root-parent 1"), doomed.size()),
              QStringList())
        << log.join(u'\n').toStdString();
}

const QByteArray taken = photoTakenAt("2023:02:14 18:30:05");
const QByteArray liveVideo(90, 'v');
constexpr const char* still = "DCIM/100APPLE/IMG_0001.HEIC";
constexpr const char* video = "DCIM/100APPLE/IMG_0001.MOV";
// With these two settings the phone is read through our own PTP session instead of libgphoto2's
// driver.
constexpr const char* ownSession = "root-parent 1\nno-all-storages\n";

// The two values after the doomed files are verified and seenOverPtp, where {} means no value; a
// verified list is spelled out with its type. In the date row the rewritten photo is one second
// later, 18:30:06 against 18:30:05. With automatic the camera connection shows the HEIC still as a
// JPG, which is why one refusal names IMG_0001.JPG and the other IMG_0001.HEIC.
INSTANTIATE_TEST_SUITE_P(
    Modes, AfcDeletionRouteTest,
    ::testing::Values(
        PtpRoute{"Keep Originals", "", {{still, taken}}, {still}, {}, {}, false, {still}, "", false},
        PtpRoute{"Automatic", "automatic\n", {{still, taken}, {video, liveVideo}}, {still}, {}, {}, false,
                 {still}, "", true},
        PtpRoute{"Automatic, the capture date differs", "automatic\n", {{still, taken}}, {still}, {},
                 photoTakenAt("2023:02:14 18:30:06"), false, {}, "otra fecha de captura", true},
        PtpRoute{"the camera connection still listing", "info-delay 400\n", {{still, taken}}, {still}, {}, {},
                 true, {still}, "", false},
        PtpRoute{"the same photo in two folders", "", {{still, taken}, {"DCIM/101APPLE/IMG_0001.HEIC", taken}},
                 {still}, {}, {}, false, {}, "dos archivos con ese nombre", false},
        PtpRoute{"the same photo in two folders, our own session", ownSession,
                 {{still, taken}, {"DCIM/101APPLE/IMG_0001.HEIC", taken}}, {still}, {}, {}, false, {},
                 "dos archivos con ese nombre", false},
        PtpRoute{"a Live Photo with its video copied", "", {{still, taken}, {video, liveVideo}}, {still},
                 QList<const char*>{still, video}, {}, false, {still, video}, "", false},
        PtpRoute{"a Live Photo without its video copied", "", {{still, taken}, {video, liveVideo}}, {still},
                 QList<const char*>{still}, {}, false, {}, "IMG_0001.MOV", false},
        PtpRoute{"ParentObject 1, through our own session", ownSession, {{still, taken}}, {still}, {}, {}, false,
                 {still}, "", false},
        PtpRoute{"ParentObject 1 and Automatic", "automatic\nroot-parent 1\nno-all-storages\n",
                 {{still, taken}}, {still}, {}, {}, false, {still}, "", true},
        PtpRoute{"a deletion the phone refuses", "automatic\nrefuse-delete IMG_0001.JPG\n", {{still, taken}},
                 {still}, {}, {}, false, {}, "negó", true},
        PtpRoute{"a deletion the phone refuses, our own session",
                 "refuse-delete IMG_0001.HEIC\nroot-parent 1\nno-all-storages\n", {{still, taken}}, {still}, {},
                 {}, false, {}, "negó", false}),
    [](const ::testing::TestParamInfo<PtpRoute>& row) { return std::to_string(row.index); });

// Current iOS names its month folders' parent 1, libgphoto2 2.5.30 drops them, and here our own session
// cannot have the phone either: the camera connection lists nothing. The deletion says so once, with
// what to do, and asks the phone for nothing.
TEST_F(AfcDeletionTest, ACameraConnectionThatListsNothingIsToldOnce) {
    writeFile(phonePath(QStringLiteral(".iphone")), "root-parent 1\nno-all-storages\nclaim-fails 2\n");
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), QByteArray(30, 'a'));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), QByteArray(40, 'b'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    ASSERT_NO_FATAL_FAILURE(attachPtpNow());
    // The note is the sign to wait for, since no file will turn up.
    ASSERT_TRUE(waitUntil([this] { return ptpDevice->catalogueNote().has_value(); }));

    const DeleteOutcome outcome =
        deleteNow(*device, {mediaFile(QStringLiteral("IMG_0001.JPG")), mediaFile(QStringLiteral("IMG_0002.JPG"))});

    // One error speaks for the whole request: both files count as failed, but the failure callback
    // gets neither.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->description, PhoneErrors::hiddenPtpSideNote());
    EXPECT_TRUE(outcome.reportedFailures.isEmpty());
    EXPECT_EQ(outcome.result.failed.value_or(CameraFileList()).size(), 2);
    EXPECT_TRUE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    EXPECT_TRUE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))));
    EXPECT_TRUE(testIphoneLog(phoneFolder.path()).filter(QStringLiteral("100b ")).isEmpty());
    EXPECT_EQ(phone->removeRequests(), 0);
}

TEST_F(AfcDeletionTest, TheCameraConnectionReadsOnlyTheHeadersAMatchNeeds) {
    // The older driver takes its settings from .phone, the test iPhone from .iphone.
    writeFile(phonePath(QStringLiteral(".phone")), "automatic 700\n");
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC")), photoTakenAt("2023:02:14 18:30:05"));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.HEIC")), photoTakenAt("2023:02:14 18:31:00"));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    // The older test camera driver says which headers were read.
    ASSERT_NO_FATAL_FAILURE(attachPtp(false));
    // attachPtp() is content with one file; both must be listed before the header reads are
    // judged.
    ASSERT_TRUE(waitUntil([this] { return ptpDevice->mediaFiles()->size() == 2; }));
    const QString reads = phonePath(QStringLiteral(".reads"));
    // Holds a line for each header read, so it must not exist while the files have merely been
    // listed.
    EXPECT_FALSE(QFile::exists(reads)) << "the listing read headers";

    const DeleteOutcome outcome = deleteNow(*device, {mediaFile(QStringLiteral("IMG_0001.HEIC"))});

    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    EXPECT_EQ(outcome.result.deleted.value_or(CameraFileList()).size(), 1);
    QFile read(reads);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = read.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // The name is the JPG under which the camera connection shows the HEIC. A line for
        // IMG_0002 would mean a header read without need; the empty item comes from the final
        // newline.
        EXPECT_TRUE(line.isEmpty() || line.startsWith("IMG_0001.JPG ")) << line.toStdString();
    }
    EXPECT_TRUE(delegate.deletionPreparation.contains(QStringLiteral(
        "Preparando el borrado: leyendo las fechas de captura por la conexión de cámara del iPhone, 0 de 1…")));
}

TEST_F(AfcDeletionTest, ADeletionWaitingForTheCameraConnectionFailsWhenItGoes) {
    // Slows the listing down so that the deletion is still waiting for it when the connection is
    // taken away.
    writeFile(phonePath(QStringLiteral(".iphone")), "info-delay 600\n");
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), QByteArray(30, 'a'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    ASSERT_NO_FATAL_FAILURE(attachPtpNow());
    // deleteNow() would wait for the end, and here the connection must go in between. The callback
    // works on a copy, so copies of the handover have to share their value.
    Handover<DeleteOutcome> outcome;
    device->requestDeleteFiles(
        {mediaFile(QStringLiteral("IMG_0001.JPG"))}, [](QList<DeleteFailure>) {},
        [outcome](DeleteResult result, MaybeError error) mutable {
            outcome.set(DeleteOutcome{{}, std::move(result), std::move(error)});
        });
    // Has to end the waiting deletion; without that the callback would not come and wait() below
    // would have nothing to return.
    device->attachPtpDevice(nullptr);

    const std::optional<DeleteOutcome> ended = outcome.wait();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->error);
    EXPECT_EQ(ended->result.failed.value_or(CameraFileList()).size(), 1);
    EXPECT_TRUE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
}

} // namespace
