/*
 * Lets tests drive the asynchronous camera backend as if it were synchronous. Before the first
 * test, a private set of driver folders is linked and named in the environment. A fixture then
 * starts a browser, takes the first device it reports and opens it, while recording delegates turn
 * callbacks into a list of words that tests wait for. The "now" helpers wrap a request and its
 * callback into one blocking call, and the last functions read and judge the test phone's
 * operation log.
 */
#include "tests/device/gphoto2/gphoto2_test_support.h"

#include "device/gphoto2/gphoto2_browser.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <sys/time.h>

namespace {

// libgphoto2 loads every driver of its folders on each open: a folder with only what the tests use
// keeps opening fast, and the test phone's driver is found by the same means as the real ones.
class Gphoto2DriverFolders final : public ::testing::Environment {
public:
    // Google Test runs this before the first test, so the variables are in place before a camera
    // is opened. A failed assertion here keeps the tests from running with an incomplete driver
    // set.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        const QDir root(folder_.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("camlibs")) && root.mkpath(QStringLiteral("iolibs")));
        const QString camlibs = root.filePath(QStringLiteral("camlibs"));
        const QString iolibs = root.filePath(QStringLiteral("iolibs"));
        // The directory macro and the file name are joined into one literal at compile time. A
        // link is enough and lets the library load the installed driver from the private folder.
        ASSERT_TRUE(QFile::link(QStringLiteral(QUELMAR_SYSTEM_CAMLIB_DIR "/directory.so"),
                                camlibs + QStringLiteral("/directory.so")));
        ASSERT_TRUE(QFile::link(QStringLiteral(QUELMAR_TEST_PHONE_CAMLIB),
                                camlibs + QStringLiteral("/quelmar_test_phone.so")));
        ASSERT_TRUE(QFile::link(QStringLiteral(QUELMAR_SYSTEM_IOLIB_DIR "/disk.so"),
                                iolibs + QStringLiteral("/disk.so")));
        // Debian's own PTP driver, in front of the test iPhone's USB port in place of usb1.so.
        ASSERT_TRUE(QFile::link(QStringLiteral(QUELMAR_SYSTEM_CAMLIB_DIR "/ptp2.so"),
                                camlibs + QStringLiteral("/ptp2.so")));
        ASSERT_TRUE(QFile::link(QStringLiteral(QUELMAR_TEST_IPHONE_IOLIB),
                                iolibs + QStringLiteral("/quelmar_test_iphone.so")));
        // The variables stay set for the rest of the process and point into folder_, so that
        // folder has to outlive the tests.
        qputenv("CAMLIBS", QFile::encodeName(camlibs));
        qputenv("IOLIBS", QFile::encodeName(iolibs));
        // The directory driver keeps a setting in ~/.gphoto; it stays in the test's own folder.
        qputenv("HOME", QFile::encodeName(folder_.path()));
    }

private:
    // Removed with its links when this object is destroyed; the drivers they point to stay.
    QTemporaryDir folder_;
};

// Registered while static objects are initialised, ahead of the test run. Google Test takes
// ownership, so nothing here deletes the object, and the pointer exists just to make the
// registration happen.
[[maybe_unused]] ::testing::Environment* const driverFolders =
    ::testing::AddGlobalTestEnvironment(new Gphoto2DriverFolders);

} // namespace

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    // Qt events are processed while waiting, so callbacks queued for this thread can arrive. A
    // plain sleep would hold them back until the time ran out.
    return QTest::qWaitFor(condition, timeoutMs);
}

// ---------------------------------------------------------------------------------------------------

bool RecordingCameraDelegate::waitFor(const QString& report, int count) {
    // Counts from the start of the recording, not from this call: a report that came earlier
    // satisfies it at once. To wait for a second one, pass a count of 2.
    return waitUntil([&] { return reports.count(report) >= count; });
}

void RecordingCameraDelegate::deviceDidOpenSession(CameraDevice&, const MaybeError& error) {
    // Stored before the report is appended, so whoever finds the word in the list can read the
    // matching error.
    openError = error;
    reports.append(error ? QStringLiteral("open-error") : QStringLiteral("open"));
}
void RecordingCameraDelegate::deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) {
    reports.append(QStringLiteral("complete"));
}
void RecordingCameraDelegate::deviceDidCloseSession(CameraDevice&, const MaybeError& error) {
    reports.append(error ? QStringLiteral("closed-error") : QStringLiteral("closed"));
}
void RecordingCameraDelegate::didRemoveDevice(CameraDevice&) {
    reports.append(QStringLiteral("removed-device"));
}
void RecordingCameraDelegate::cameraDeviceDidEnableAccessRestriction(CameraDevice&) {
    reports.append(QStringLiteral("locked"));
}
void RecordingCameraDelegate::cameraDeviceDidRemoveAccessRestriction(CameraDevice&) {
    reports.append(QStringLiteral("unlocked"));
}
void RecordingCameraDelegate::cameraDeviceDidAddItems(CameraDevice&, const QList<CameraItemPtr>& items) {
    // Holds the latest batch alone; earlier batches leave just their "added" entries in the
    // reports.
    lastAdded = items;
    reports.append(QStringLiteral("added"));
}
void RecordingCameraDelegate::cameraDeviceDidRemoveItems(CameraDevice&, const QList<CameraItemPtr>& items) {
    lastRemoved = items;
    reports.append(QStringLiteral("removed"));
}
void RecordingCameraDelegate::cameraDeviceDidRenameItems(CameraDevice&, const QList<CameraItemPtr>&) {
    reports.append(QStringLiteral("renamed"));
}
void RecordingCameraDelegate::cameraDeviceDidChangeCapability(CameraDevice&) {
    reports.append(QStringLiteral("capability"));
}

// ---------------------------------------------------------------------------------------------------

DownloadOptions downloadInto(const QString& directory, const QString& name, bool sidecars) {
    DownloadOptions options;
    options.downloadsDirectory = directory;
    options.saveAsFilename = name;
    // With overwriting off, a taken name leads to a numbered one instead of a replaced file.
    options.overwrite = false;
    options.downloadSidecarFiles = sidecars;
    return options;
}

DownloadOutcome downloadNow(const CameraFilePtr& file, const DownloadOptions& options, int timeoutMs) {
    Handover<DownloadOutcome> outcome;
    // The callback sets its own copy of the Handover while this function waits on the original, so
    // the two copies have to share one result.
    file->requestDownload(options, [outcome](QString savedName, MaybeError error) mutable {
        outcome.set(DownloadOutcome{std::move(savedName), std::move(error)});
    });
    const std::optional<DownloadOutcome> result = outcome.wait(timeoutMs);
    // An ASSERT can't be used in a function that returns a value. After a timeout the test is
    // marked as failed here and the caller gets an empty outcome, which has no error set.
    EXPECT_TRUE(result.has_value()) << "the download never completed";
    return result.value_or(DownloadOutcome{});
}

ThumbnailOutcome thumbnailNow(const CameraFilePtr& file, int maxPixelSize) {
    Handover<ThumbnailOutcome> outcome;
    file->requestThumbnailData(ThumbnailOptions{maxPixelSize},
                               [outcome](std::optional<QByteArray> data, MaybeError error) mutable {
                                   outcome.set(ThumbnailOutcome{std::move(data), std::move(error)});
                               });
    const std::optional<ThumbnailOutcome> result = outcome.wait();
    EXPECT_TRUE(result.has_value()) << "the thumbnail never came";
    return result.value_or(ThumbnailOutcome{});
}

DeleteOutcome deleteNow(CameraDevice& device, const CameraFileList& files) {
    // A mutex paired with the list it guards. Shared ownership keeps both alive if a failure is
    // reported after this function has given up waiting.
    auto failures = std::make_shared<std::pair<std::mutex, QList<DeleteFailure>>>();
    Handover<DeleteOutcome> outcome;
    device.requestDeleteFiles(
        files,
        [failures](QList<DeleteFailure> reported) {
            std::lock_guard lock(failures->first);
            // Appends, because failures may be reported in several batches for one request.
            failures->second.append(reported);
        },
        [outcome](DeleteResult result, MaybeError error) mutable {
            // The first member is left empty here and filled from the collected failures once the
            // wait is over.
            outcome.set(DeleteOutcome{{}, std::move(result), std::move(error)});
        });
    std::optional<DeleteOutcome> result = outcome.wait();
    EXPECT_TRUE(result.has_value()) << "the deletion never completed";
    if (!result) {
        return {};
    }
    std::lock_guard lock(failures->first);
    // Copied under the lock after completion, so it holds the failures that were reported up to
    // this moment.
    result->reportedFailures = failures->second;
    return *result;
}

// ---------------------------------------------------------------------------------------------------

QStringList entriesOf(const QString& directory) {
    // Hidden and system entries are included, so that a leftover temporary file can't slip past a
    // test that expects an empty folder.
    QStringList entries = QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return entries;
}

void setModificationTime(const QString& path, qint64 secondsSinceEpoch) {
    // The first entry is the access time and the second the modification time; both get the same
    // whole second.
    const timeval times[2] = {{static_cast<time_t>(secondsSinceEpoch), 0},
                              {static_cast<time_t>(secondsSinceEpoch), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

QImage imageFrom(const QByteArray& data) {
    // Data that can't be decoded gives a null image, whose size then fails the caller's
    // comparison.
    return QImage::fromData(data);
}

// ---------------------------------------------------------------------------------------------------

void OpenedCameraFixture::openCamera(const QString& model, const QString& port) {
    takeCamera(model, port);
    // A failed assertion inside takeCamera leaves that function alone, so the device has to be
    // checked again before use.
    ASSERT_TRUE(device);
    device->requestOpenSession();
    // Waits for the first report of whatever kind. A refused session ends the wait too, which lets
    // tests of failures use this function.
    ASSERT_TRUE(waitUntil([this] { return !delegate.reports.isEmpty(); })) << "the session never opened";
}

void OpenedCameraFixture::takeCamera(const QString& model, const QString& port) {
    ASSERT_TRUE(phoneFolder.isValid() && destination.isValid());
    // Without a port, the phone folder itself is the camera, as in disk:/tmp/x for a folder
    // /tmp/x. The factory's result is called at once to get the browser.
    browser = gphoto2BrowserFactory(Gphoto2BrowserOptions{
        model, port.isEmpty() ? QStringLiteral("disk:") + phoneFolder.path() : port})();
    browser->setDelegate(&browserDelegate);
    browser->setBrowsedDeviceTypeMask(DeviceTypeMask::Camera | DeviceTypeMask::Local);
    // Started after the delegate and the mask are set, so the first device found is already
    // filtered and reported to the recorder.
    browser->start();
    ASSERT_TRUE(waitUntil([this] { return !browserDelegate.added.isEmpty(); }))
        << "the camera was never reported";
    device = std::dynamic_pointer_cast<CameraDevice>(browserDelegate.added.first());
    ASSERT_TRUE(device);
    // Set before a session is requested, or the first reports would be lost.
    device->setDelegate(&delegate);
}

void OpenedCameraFixture::openAndWaitForCatalogue(const QString& model, const QString& port) {
    openCamera(model, port);
    // An "open-error" also ends openCamera's wait, so the kind of report is checked here and the
    // stored error is printed.
    ASSERT_EQ(delegate.reports.first(), QStringLiteral("open"))
        << delegate.openError.value_or(Error{}).description.toStdString();
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"))) << delegate.reports.join(u' ').toStdString();
}

QStringList OpenedCameraFixture::mediaNames() const {
    QStringList names;
    // A device without a list counts as empty, and items that aren't files are skipped.
    for (const CameraItemPtr& item : device->mediaFiles().value_or(QList<CameraItemPtr>{})) {
        if (const auto file = std::dynamic_pointer_cast<CameraFile>(item)) {
            names.append(file->name().value_or(QString()));
        }
    }
    // Sorted so that tests can compare the list whatever order the device reads its folders in.
    names.sort();
    return names;
}

CameraFilePtr OpenedCameraFixture::mediaFile(const QString& name) const {
    for (const CameraItemPtr& item : device->mediaFiles().value_or(QList<CameraItemPtr>{})) {
        const auto file = std::dynamic_pointer_cast<CameraFile>(item);
        // The first match wins and the folder isn't looked at, so test files need names that are
        // unique across the phone.
        if (file && file->name() == name) {
            return file;
        }
    }
    // Marks the test as failed but doesn't stop it; the caller gets null and has to check before
    // using the file.
    ADD_FAILURE() << "no media file " << name.toStdString();
    return nullptr;
}

void OpenedCameraFixture::TearDown() {
    if (device) {
        // The delegate is detached first, so that reports caused by shutting down don't reach the
        // recorder. The null checks matter because this also runs after a set-up that failed
        // halfway.
        device->setDelegate(nullptr);
    }
    if (browser) {
        browser->stop();
    }
    device.reset();
    browser.reset();
    // Ready for the same test to open the camera again.
    browserDelegate = RecordingBrowserDelegate();
    delegate = RecordingCameraDelegate();
}

// Returns the log one operation per entry. A log that can't be opened gives an empty list, the
// same as a phone that was asked nothing.
QStringList testIphoneLog(const QString& folder) {
    QFile file(folder + QStringLiteral("/.iphone-log"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Returns a description of each broken rule, and an empty list if the log obeys them. The limit is
// inclusive: with maxDeletions at 1, one deletion passes and two are reported. Lookups are checked
// just when ownSession is set.
QStringList deletionSafeguardBreaches(const QStringList& log, bool ownSession, qsizetype maxDeletions) {
    QStringList breaches;
    qsizetype deletions = 0;
    for (qsizetype line = 0; line < log.size(); ++line) {
        // DeleteObject is 100b, GetObjectInfo 1008.
        if (!log[line].startsWith(QLatin1String("100b "))) {
            continue;
        }
        ++deletions;
        // The second field of the line, so "100b 0000002a 0" gives 0000002a.
        const QString handle = log[line].section(u' ', 1, 1);
        if (handle == QLatin1String("ffffffff")) {
            breaches.append(QStringLiteral("the all-objects handle: ") + log[line]);
        }
        // The line directly before must look up the same handle: "1008 0000002a ..." and then
        // "100b 0000002a ..." passes, but another operation in between doesn't. The space after
        // the handle makes it match as a whole, and a deletion on the first line has no lookup
        // before it. One line can break this rule and the one above, and is then listed twice.
        if (ownSession && (line == 0 || !log[line - 1].startsWith(QStringLiteral("1008 ") + handle + u' '))) {
            breaches.append(QStringLiteral("not looked up right before: ") + log[line]);
        }
    }
    // Counted over the whole log, so deletions spread across several requests add up.
    if (deletions > maxDeletions) {
        breaches.append(QStringLiteral("%1 deletions").arg(deletions));
    }
    return breaches;
}
