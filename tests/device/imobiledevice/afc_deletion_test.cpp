#include "tests/device/imobiledevice/standin_fixture.h"
#include "tests/support/media_samples.h"

#include "device/gphoto2/gphoto2_browser.h"
#include "device/metadata/media_metadata_cache.h"

#include <QFile>

namespace {

/// The stand-in serves the phone's folder through the file service, the libgphoto2 test phone serves the
/// same folder over PTP: one phone seen by both transports.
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
    }

    /// Attaches the camera connection without waiting for it to list anything.
    void attachPtpNow() {
        ptpBrowser = gphoto2BrowserFactory(
            Gphoto2BrowserOptions{testPhoneModel, QStringLiteral("disk:") + phoneFolder.path()})();
        ptpBrowser->setDelegate(&ptpBrowserDelegate);
        ptpBrowser->start();
        ASSERT_TRUE(waitUntil([this] { return !ptpBrowserDelegate.added.isEmpty(); }));
        ptpDevice = std::dynamic_pointer_cast<CameraDevice>(ptpBrowserDelegate.added.first());
        ASSERT_TRUE(ptpDevice);
        device->attachPtpDevice(ptpDevice);
    }

    void attachPtp() {
        ASSERT_NO_FATAL_FAILURE(attachPtpNow());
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

QByteArray photoTakenAt(const char* dateTimeOriginal, const char* subSeconds = "12") {
    return jpegSample(ExifFields{QString::fromLatin1(dateTimeOriginal), QStringLiteral("-03:00"),
                                 QString::fromLatin1(subSeconds)});
}

/// One phone, as its file service and its camera connection show it.
struct PtpRoute {
    const char* label;
    const char* settings; ///< the test camera's ".phone"
    QList<std::pair<const char*, QByteArray>> files;
    const char* doomed;   ///< the file service's path of the file to delete
    /// Rewritten after the file service has read its catalogue: the camera connection shows this one.
    std::optional<QByteArray> seenOverPtp;
    bool deleted;
    const char* reasonHas; ///< when kept: part of why
    bool noteNamesSetting; ///< the confirmation names the phone's transfer setting
};

void PrintTo(const PtpRoute& route, std::ostream* out) {
    *out << route.label;
}

class AfcDeletionRouteTest : public AfcDeletionTest, public ::testing::WithParamInterface<PtpRoute> {};

TEST_P(AfcDeletionRouteTest, DeletesOnlyWhatMatchesExactlyOneCameraObject) {
    const PtpRoute& route = GetParam();
    writeFile(phonePath(QStringLiteral(".phone")), route.settings);
    for (const auto& [path, bytes] : route.files)
        writeFile(phonePath(QString::fromLatin1(path)), bytes);
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    const QString doomedPath = QString::fromLatin1(route.doomed);
    if (route.seenOverPtp)
        writeFile(phonePath(doomedPath), *route.seenOverPtp);
    ASSERT_NO_FATAL_FAILURE(attachPtp());
    ASSERT_TRUE(waitUntil([this] { return !delegate.reports.isEmpty() && ptpDevice->mediaFiles(); }));
    std::shared_ptr<AfcCameraFile> doomed;
    for (const CameraItemPtr& item : device->mediaFiles().value_or(QList<CameraItemPtr>())) {
        const auto file = std::dynamic_pointer_cast<AfcCameraFile>(item);
        if (file && file->path() == QLatin1Char('/') + doomedPath)
            doomed = file;
    }
    ASSERT_TRUE(doomed);

    // What the confirmation would say, before anything is deleted.
    const std::optional<QString> note = device->deletionNote({doomed});
    const DeleteOutcome outcome = deleteNow(*device, {doomed});

    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    EXPECT_EQ(outcome.result.deleted.value_or(CameraFileList()).size(), route.deleted ? 1 : 0)
        << (outcome.reportedFailures.isEmpty() ? std::string()
                                               : outcome.reportedFailures.first().error.description.toStdString());
    EXPECT_EQ(outcome.result.failed.value_or(CameraFileList()).size(), route.deleted ? 0 : 1);
    EXPECT_EQ(QFile::exists(phonePath(doomedPath)), !route.deleted);
    if (!route.deleted) {
        ASSERT_EQ(outcome.reportedFailures.size(), 1);
        EXPECT_TRUE(outcome.reportedFailures.first().error.description.contains(QString::fromUtf8(route.reasonHas)))
            << outcome.reportedFailures.first().error.description.toStdString();
    }
    EXPECT_EQ(note.has_value(), route.noteNamesSetting);
    if (note) {
        EXPECT_TRUE(note->contains(QStringLiteral("En el iPhone: Ajustes › Fotos › Transferir a Mac o PC › "
                                                  "Mantener originales")));
    }
    EXPECT_EQ(phone->removeRequests(), 0);
}

const QByteArray taken = photoTakenAt("2023:02:14 18:30:05");

INSTANTIATE_TEST_SUITE_P(
    Modes, AfcDeletionRouteTest,
    ::testing::Values(
        PtpRoute{"Keep Originals", "", {{"DCIM/100APPLE/IMG_0001.HEIC", taken}}, "DCIM/100APPLE/IMG_0001.HEIC",
                 std::nullopt, true, "", false},
        PtpRoute{"Automatic",
                 "automatic 700\n",
                 {{"DCIM/100APPLE/IMG_0001.HEIC", taken}, {"DCIM/100APPLE/IMG_0001.MOV", QByteArray(90, 'v')}},
                 "DCIM/100APPLE/IMG_0001.HEIC",
                 std::nullopt,
                 true,
                 "",
                 true},
        PtpRoute{"Automatic, the capture date differs",
                 "automatic 700\n",
                 {{"DCIM/100APPLE/IMG_0001.HEIC", taken}},
                 "DCIM/100APPLE/IMG_0001.HEIC",
                 photoTakenAt("2023:02:14 18:30:06"),
                 false,
                 "otra fecha de captura",
                 true},
        PtpRoute{"the same photo in two folders",
                 "",
                 {{"DCIM/100APPLE/IMG_0001.HEIC", taken}, {"DCIM/101APPLE/IMG_0001.HEIC", taken}},
                 "DCIM/100APPLE/IMG_0001.HEIC",
                 std::nullopt,
                 false,
                 "2 archivos",
                 false},
        PtpRoute{"a deletion the phone refuses",
                 "automatic 700\nrefuse-delete IMG_0001.JPG\n",
                 {{"DCIM/100APPLE/IMG_0001.HEIC", taken}},
                 "DCIM/100APPLE/IMG_0001.HEIC",
                 std::nullopt,
                 false,
                 "",
                 true}),
    [](const ::testing::TestParamInfo<PtpRoute>& row) { return std::to_string(row.index); });

TEST_F(AfcDeletionTest, WaitsForTheCameraConnectionToFinishListingThenDeletes) {
    writeFile(phonePath(QStringLiteral(".phone")), "slow-open 600\n");
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC")), photoTakenAt("2023:02:14 18:30:05"));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    ASSERT_NO_FATAL_FAILURE(attachPtpNow());
    const CameraFilePtr doomed = mediaFile(QStringLiteral("IMG_0001.HEIC"));

    const DeleteOutcome outcome = deleteNow(*device, {doomed});

    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    EXPECT_EQ(outcome.result.deleted.value_or(CameraFileList()), CameraFileList{doomed});
    EXPECT_FALSE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC"))));
    ASSERT_FALSE(delegate.deletionPreparation.isEmpty());
    EXPECT_EQ(delegate.deletionPreparation.first(),
              QStringLiteral("Preparando el borrado: leyendo la conexión de cámara del iPhone, 0 de 1…"));
}

TEST_F(AfcDeletionTest, TheCameraConnectionReadsOnlyTheHeadersAMatchNeeds) {
    writeFile(phonePath(QStringLiteral(".phone")), "automatic 700\n");
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC")), photoTakenAt("2023:02:14 18:30:05"));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.HEIC")), photoTakenAt("2023:02:14 18:31:00"));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    ASSERT_NO_FATAL_FAILURE(attachPtp());
    ASSERT_TRUE(waitUntil([this] { return ptpDevice->mediaFiles()->size() == 2; }));
    const QString reads = phonePath(QStringLiteral(".reads"));
    EXPECT_FALSE(QFile::exists(reads)) << "the listing read headers";

    const DeleteOutcome outcome = deleteNow(*device, {mediaFile(QStringLiteral("IMG_0001.HEIC"))});

    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    EXPECT_EQ(outcome.result.deleted.value_or(CameraFileList()).size(), 1);
    QFile read(reads);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = read.readAll().split('\n');
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(line.isEmpty() || line.startsWith("IMG_0001.JPG ")) << line.toStdString();
    }
    EXPECT_TRUE(delegate.deletionPreparation.contains(QStringLiteral(
        "Preparando el borrado: leyendo las fechas de captura por la conexión de cámara del iPhone, 0 de 1…")));
}

TEST_F(AfcDeletionTest, ADeletionWaitingForTheCameraConnectionFailsWhenItGoes) {
    writeFile(phonePath(QStringLiteral(".phone")), "slow-open 600\n");
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), QByteArray(30, 'a'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    ASSERT_NO_FATAL_FAILURE(attachPtpNow());
    Handover<DeleteOutcome> outcome;
    device->requestDeleteFiles(
        {mediaFile(QStringLiteral("IMG_0001.JPG"))}, [](QList<DeleteFailure>) {},
        [outcome](DeleteResult result, MaybeError error) mutable {
            outcome.set(DeleteOutcome{{}, std::move(result), std::move(error)});
        });
    device->attachPtpDevice(nullptr);

    const std::optional<DeleteOutcome> ended = outcome.wait();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->error);
    EXPECT_EQ(ended->result.failed.value_or(CameraFileList()).size(), 1);
    EXPECT_TRUE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
}

} // namespace
