// The simulated phone against real folders: plugging, locking, the catalogue, phone.json, downloads,
// thumbnails and deletions, with completions arriving from the phone's worker thread.

#include "device/simulated/phone_description.h"
#include "device/simulated/phone_folder.h"
#include "device/simulated/simulated_phone.h"
#include "tests/device/backend_contract.h"
#include "tests/support/movie_samples.h"
#include "tests/support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of the argument's type.
// Qt's types live in the global one, so these overloads must stay outside the unnamed namespace
// below. Milliseconds are printed because two dates differing only there would otherwise look
// equal in a failure.
void PrintTo(const QDateTime& date, std::ostream* out) {
    *out << date.toString(Qt::ISODateWithMs).toStdString();
}

namespace {

// Upper limit in milliseconds for one wait. The waits end as soon as their condition holds, so a
// generous value costs time only when a test fails.
constexpr int waitMs = 5000;

// An item of another type gives "?" instead of a null dereference, so it shows up as an odd line
// in the log.
QString relativePathOf(const CameraItemPtr& item) {
    const auto file = std::dynamic_pointer_cast<SimulatedCameraFile>(item);
    return file ? file->relativePath() : QStringLiteral("?");
}

// Keeps the order of the report, so a line such as "remove:A.JPG,B.JPG" checks the members, their
// order and the fact that they came in a single report.
QString joinPaths(const QList<CameraItemPtr>& items) {
    QStringList paths;
    for (const CameraItemPtr& item : items) {
        paths.append(relativePathOf(item));
    }
    return paths.join(QLatin1Char(','));
}

/// Records every report as one line, the way a controller would take them: it holds the first
/// device reported, becomes its delegate and opens a session (unless told not to).
class RecordingDelegate final : public DeviceBrowserDelegate, public CameraDeviceDelegate {
public:
    // Read when the device is reported, so a test that wants to open the session itself must clear
    // it before the browser starts.
    bool openOnAdd = true;
    QStringList log;
    std::shared_ptr<SimulatedCameraDevice> device;
    // Holds only the items of the latest report; each new one replaces the list.
    QList<CameraItemPtr> lastAdded;
    QList<CameraItemPtr> lastRemoved;
    // Drops to false at the first report from another thread and is never set back, so one check
    // at the end of a test covers all reports so far.
    bool reportsOnMainThread = true;

    void deviceBrowserDidAddDevice(DeviceBrowser&, const DevicePtr& added, bool) override {
        note(QStringLiteral("browser+"));
        // Later devices are logged but not taken. After a browser restart the same phone is
        // reported again and the delegate keeps what it already holds.
        if (device) {
            return;
        }
        device = std::dynamic_pointer_cast<SimulatedCameraDevice>(added);
        // The delegate is set before the session is requested, so the answer to the request has
        // somewhere to arrive.
        device->setDelegate(this);
        if (openOnAdd) {
            device->requestOpenSession();
        }
    }
    void deviceBrowserDidRemoveDevice(DeviceBrowser&, const DevicePtr& removed, bool) override {
        note(QStringLiteral("browser-"));
        // Only the held device is let go. Tests that look at a phone after it was unplugged must
        // therefore keep their own reference.
        if (removed == device) {
            device->setDelegate(nullptr);
            device.reset();
        }
    }
    void deviceDidOpenSession(CameraDevice&, const MaybeError& error) override {
        // A failed opening logs "open:" and the reason. Since saw() compares whole lines, waiting
        // for "open" is satisfied by success alone.
        note(error ? QStringLiteral("open:") + error->description : QStringLiteral("open"));
    }
    void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override {
        note(QStringLiteral("ready"));
    }
    void deviceDidCloseSession(CameraDevice&, const MaybeError&) override { note(QStringLiteral("close")); }
    void didRemoveDevice(CameraDevice&) override { note(QStringLiteral("gone")); }
    void cameraDeviceDidEnableAccessRestriction(CameraDevice&) override { note(QStringLiteral("lock")); }
    void cameraDeviceDidRemoveAccessRestriction(CameraDevice&) override { note(QStringLiteral("unlock")); }
    void cameraDeviceDidAddItems(CameraDevice&, const QList<CameraItemPtr>& items) override {
        lastAdded = items;
        note(QStringLiteral("add:") + joinPaths(items));
    }
    void cameraDeviceDidRemoveItems(CameraDevice&, const QList<CameraItemPtr>& items) override {
        lastRemoved = items;
        note(QStringLiteral("remove:") + joinPaths(items));
    }
    void cameraDeviceDidRenameItems(CameraDevice&, const QList<CameraItemPtr>&) override {
        note(QStringLiteral("rename"));
    }
    void cameraDeviceDidChangeCapability(CameraDevice&) override { note(QStringLiteral("capability")); }

    // Matches a whole line seen at any time since the log was last cleared. A test waiting for a
    // line that has already occurred must clear the log first or count the lines, or the wait ends
    // at once.
    bool saw(const QString& line) const { return log.contains(line); }

private:
    void note(const QString& line) {
        // Every report passes through here, so the thread check covers them all. The log has no
        // lock of its own and relies on reports arriving on the main thread; the flag reveals when
        // they do not.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            reportsOnMainThread = false;
        }
        log.append(line);
    }
};

/// Results of completions that arrive on any thread.
template <typename Result> class Completions {
public:
    // Runs on whichever thread delivers the completion. Result and thread are stored under one
    // lock, so the two vectors stay in step.
    void add(Result result) {
        std::lock_guard lock(mutex_);
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            onMainThread_ = true;
        }
        threads_.push_back(QThread::currentThread());
        results_.push_back(std::move(result));
    }
    bool waitFor(size_t count) {
        // Runs the event loop while it waits, so main-thread reports continue meanwhile. It is
        // content with more results than asked for; a test that cares about duplicates must
        // compare size() as well.
        return QTest::qWaitFor([&] { return size() >= count; }, waitMs);
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return results_.size();
    }
    // Returns a copy, so the caller holds no reference into a vector that another thread may grow.
    // A missing index throws from vector::at instead of reading past the end.
    Result at(size_t index) {
        std::lock_guard lock(mutex_);
        return results_.at(index);
    }
    bool anyOnMainThread() {
        std::lock_guard lock(mutex_);
        return onMainThread_;
    }
    /// All completions came from one and the same thread.
    bool oneThread() {
        std::lock_guard lock(mutex_);
        // The pointers are compared but never followed, so it does not matter if a thread has
        // ended since. With no completions at all the answer is true, so wait for results before
        // asking.
        for (QThread* thread : threads_) {
            if (thread != threads_.front()) {
                return false;
            }
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<Result> results_;
    std::vector<QThread*> threads_;
    bool onMainThread_ = false;
};

struct Downloaded {
    QString name;
    MaybeError error;
};

// Holds what a thumbnail completion was given: the encoded image in data, or an error with data
// left empty.
struct Thumbnail {
    std::optional<QByteArray> data;
    MaybeError error;
};

struct Deleted {
    std::optional<DeleteResult> result;
    MaybeError error;
    QList<DeleteFailure> failures;
};

QString systemDescription(int errnoValue) {
    // The expected text is built from the error number at run time, so the tests do not depend on
    // the wording or language of the C library.
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

/// One phone folder and one destination folder in a temporary directory, a browser on the phone
/// folder, and a recording delegate.
class SimulatedPhoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temporary.isValid());
        // Only the path is set; the folder itself is not created. A missing folder is how a phone
        // that is not plugged in looks to the browser, so tests call makePhone() when they want
        // one there.
        phone = temporary.filePath(QStringLiteral("phone"));
        destination = temporary.filePath(QStringLiteral("destino"));
        ASSERT_TRUE(QDir().mkpath(destination));
    }

    void TearDown() override {
        // The browser goes first, then the delegate's device, so nothing is left working on the
        // folders when the temporary directory is removed.
        browser.reset();
        delegate.device.reset();
    }

    // As in the other void helpers, ASSERT_TRUE returns from the helper alone: a failure is
    // recorded, but the calling test carries on.
    void makePhone() { ASSERT_TRUE(QDir().mkpath(phone)); }

    QString phonePath(const QString& relative) const { return phone + QLatin1Char('/') + relative; }

    // Creates missing parent folders, so a nested path needs no preparation. The format is named
    // outright and does not depend on the suffix. The default of 64 by 48 lies under the 160 pixel
    // limit used for thumbnails.
    void writeJpeg(const QString& relative, int width = 64, int height = 48, QColor colour = Qt::red) {
        const QString path = phonePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(path, "JPEG"));
    }

    void writeDescription(const QJsonObject& description) {
        // QSaveFile writes aside and renames on commit, so a running browser never reads a
        // half-written phone.json. The whole description is replaced: a key left out goes back to
        // its default instead of keeping its earlier value.
        QSaveFile file(phonePath(QStringLiteral("phone.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(description).toJson());
        ASSERT_TRUE(file.commit());
    }

    void startBrowser(SimulatedPhoneOptions options = {250, 20}) {
        browser = std::make_unique<SimulatedBrowser>(phone, options);
        // The browser receives the delegate and the device mask before start(), so the first
        // report already finds them in place.
        browser->setDelegate(&delegate);
        browser->setBrowsedDeviceTypeMask(DeviceTypeMask::Camera | DeviceTypeMask::Local);
        browser->start();
    }

    /// Starts the browser and waits until the phone is open (and, unless locked, its catalogue read).
    void startAndOpen(bool expectReady = true) {
        startBrowser();
        ASSERT_TRUE(waitForLog(QStringLiteral("open")));
        // Afterwards the log holds "browser+", "open" and "ready", or just the first two for a
        // locked phone. The tests that cut the log with mid(3) or mid(2) count on exactly these
        // lines.
        if (expectReady) {
            ASSERT_TRUE(waitForLog(QStringLiteral("ready")));
        }
    }

    bool waitForLog(const QString& line) {
        // Reports are delivered by the event loop, so this has to run it; a plain sleep would
        // never see the line appear.
        return QTest::qWaitFor([&] { return delegate.saw(line); }, waitMs);
    }

    // Turns "no catalogue" into an empty list. To tell a closed session or an unplugged phone from
    // an empty one, ask mediaFiles() directly. The delegate must be holding a device.
    QList<CameraItemPtr> catalogue() const {
        const std::optional<QList<CameraItemPtr>> items = delegate.device->mediaFiles();
        return items.value_or(QList<CameraItemPtr>());
    }

    // Searches the current catalogue and returns the very object it holds, so comparing pointers
    // tests identity. Null when the path is not listed, which includes every path while the phone
    // is locked.
    std::shared_ptr<SimulatedCameraFile> fileAt(const QString& relative) const {
        for (const CameraItemPtr& item : catalogue()) {
            if (relativePathOf(item) == relative) {
                return std::dynamic_pointer_cast<SimulatedCameraFile>(item);
            }
        }
        return nullptr;
    }

    DownloadOptions downloadTo(const QString& name, bool sidecars = true) const {
        // Overwriting is off here; the one test that asks for it sets the field afterwards.
        return DownloadOptions{destination, name, false, sidecars};
    }

    // The completion refers to the collection, so it must stay alive until the answer has come.
    // Tests wait for their results before leaving the scope.
    void download(const CameraFilePtr& file, const DownloadOptions& options, Completions<Downloaded>& into) {
        file->requestDownload(options, [&into](QString name, MaybeError error) {
            into.add(Downloaded{std::move(name), std::move(error)});
        });
    }

    QStringList destinationEntries() const {
        // Hidden files are included so that a leftover temporary file would show up, and sorting
        // by name makes the list comparable as a whole.
        return QDir(destination).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Declared first and so destroyed last, after the browser and the delegate that refer to
    // folders inside it.
    QTemporaryDir temporary;
    QString phone;
    QString destination;
    RecordingDelegate delegate;
    std::unique_ptr<SimulatedBrowser> browser;
};

// --- plugging in and out --------------------------------------------------------------------------

TEST_F(SimulatedPhoneTest, PhoneAlreadyThereIsReportedAfterStartAndOpens) {
    makePhone();
    writeJpeg(QStringLiteral("IMG_0001.JPG"));
    startBrowser();
    // No event loop has run since start(), so any line here would mean a report made from inside
    // the call.
    EXPECT_TRUE(delegate.log.isEmpty()) << "reports come from the event loop, not from start()";
    ASSERT_TRUE(waitForLog(QStringLiteral("ready")));
    EXPECT_EQ(delegate.log,
              QStringList({QStringLiteral("browser+"), QStringLiteral("open"), QStringLiteral("ready")}));
    EXPECT_EQ(catalogue().size(), 1);
    EXPECT_TRUE(delegate.reportsOnMainThread);
}

TEST_F(SimulatedPhoneTest, CreatingRemovingAndRecreatingTheFolderPlugsUnplugsAndReplugs) {
    startBrowser();
    // The folder does not exist yet; a running browser must stay silent during this pause.
    QTest::qWait(100);
    EXPECT_TRUE(delegate.log.isEmpty());

    makePhone();
    ASSERT_TRUE(waitForLog(QStringLiteral("ready")));
    // Kept for two reasons: the delegate drops its reference on removal, and while this object
    // lives a new device cannot get the same address, which gives the inequality check below its
    // meaning.
    const std::shared_ptr<SimulatedCameraDevice> first = delegate.device;
    ASSERT_TRUE(first);

    ASSERT_TRUE(QDir(phone).removeRecursively());
    ASSERT_TRUE(waitForLog(QStringLiteral("browser-")));
    // The first three lines belong to plugging in. The device itself must say it is gone before
    // the browser reports the removal.
    EXPECT_EQ(delegate.log.mid(3), QStringList({QStringLiteral("gone"), QStringLiteral("browser-")}));
    EXPECT_FALSE(first->mediaFiles().has_value()) << "an unplugged phone lists nothing";
    EXPECT_FALSE(browser->device());

    delegate.log.clear();
    makePhone();
    ASSERT_TRUE(waitForLog(QStringLiteral("ready")));
    ASSERT_TRUE(delegate.device);
    EXPECT_NE(delegate.device, first) << "a phone plugged in again is a new device";
    EXPECT_TRUE(delegate.reportsOnMainThread);
}

TEST_F(SimulatedPhoneTest, ConnectedFalseUnplugsAndTrueReplugs) {
    makePhone();
    startAndOpen();
    // The folder stays where it is; the flag alone has to count as unplugging.
    writeDescription(QJsonObject{{QStringLiteral("connected"), false}});
    ASSERT_TRUE(waitForLog(QStringLiteral("browser-")));
    EXPECT_TRUE(delegate.saw(QStringLiteral("gone")));

    delegate.log.clear();
    writeDescription(QJsonObject{{QStringLiteral("connected"), true}});
    ASSERT_TRUE(waitForLog(QStringLiteral("ready")));
    EXPECT_EQ(delegate.log.first(), QStringLiteral("browser+"));
}

TEST_F(SimulatedPhoneTest, FactoryMakesABrowserOnTheFolder) {
    makePhone();
    // The factory returns a browser under its base type, so the fixture's own start helper does
    // not apply. No device mask is set here, so the phone must be reported under the browser's
    // default.
    std::unique_ptr<DeviceBrowser> made = simulatedPhoneBrowserFactory(phone)();
    ASSERT_TRUE(made);
    made->setDelegate(&delegate);
    made->start();
    ASSERT_TRUE(waitForLog(QStringLiteral("ready")));
    made->stop();
    made.reset();
}

TEST_F(SimulatedPhoneTest, StoppedBrowserReportsNothingAndReportsThePhoneAgainOnStart) {
    makePhone();
    startAndOpen();
    // Stopping is not unplugging: the device survives it, and the same object must be there after
    // the restart.
    const std::shared_ptr<SimulatedCameraDevice> held = delegate.device;
    browser->stop();
    delegate.log.clear();
    // A change made while the browser is stopped; during the pause that follows it must cause no
    // report.
    writeJpeg(QStringLiteral("IMG_0002.JPG"));
    QTest::qWait(150);
    EXPECT_TRUE(delegate.log.isEmpty());

    browser->start();
    ASSERT_TRUE(waitForLog(QStringLiteral("browser+")));
    EXPECT_EQ(browser->device(), held);
}

TEST_F(SimulatedPhoneTest, WatcherAloneSeesNestedChanges) {
    makePhone();
    writeJpeg(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"));
    // Passes 0 where the other tests pass 250 as the first option. A new file two folders down
    // must still be noticed.
    startBrowser(SimulatedPhoneOptions{0, 20});
    ASSERT_TRUE(waitForLog(QStringLiteral("ready")));
    writeJpeg(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"));
    EXPECT_TRUE(waitForLog(QStringLiteral("add:DCIM/100APPLE/IMG_0002.JPG")));
}

// --- lock state -------------------------------------------------------------------------------------

TEST_F(SimulatedPhoneTest, LockedPhoneOpensWithoutCatalogueUntilUnlocked) {
    makePhone();
    writeJpeg(QStringLiteral("IMG_0001.JPG"));
    writeDescription(QJsonObject{{QStringLiteral("locked"), true}});
    // A locked phone opens its session but never becomes ready, so waiting for "ready" here would
    // run into the time limit.
    startAndOpen(false);
    QTest::qWait(100);
    EXPECT_EQ(delegate.log, QStringList({QStringLiteral("browser+"), QStringLiteral("open")}));
    EXPECT_TRUE(delegate.device->isAccessRestrictedAppleDevice());
    // The list exists but is empty. That differs from a closed session, where mediaFiles() returns
    // no list at all.
    ASSERT_TRUE(delegate.device->mediaFiles().has_value());
    EXPECT_TRUE(delegate.device->mediaFiles()->isEmpty()) << "a locked phone shows an empty catalogue";

    writeJpeg(QStringLiteral("IMG_0002.JPG"));
    QTest::qWait(150);
    EXPECT_EQ(delegate.log.size(), 2) << "no item reports while locked";

    writeDescription(QJsonObject{{QStringLiteral("locked"), false}});
    ASSERT_TRUE(waitForLog(QStringLiteral("ready")));
    EXPECT_EQ(delegate.log.mid(2), QStringList({QStringLiteral("unlock"), QStringLiteral("ready")}));
    EXPECT_FALSE(delegate.device->isAccessRestrictedAppleDevice());
    // The picture written during the lock is counted as well, though it was never reported as
    // added: "ready" stands for the whole catalogue.
    EXPECT_EQ(catalogue().size(), 2);

    const CameraItemPtr before = catalogue().first();
    writeDescription(QJsonObject{{QStringLiteral("locked"), true}});
    ASSERT_TRUE(waitForLog(QStringLiteral("lock")));
    EXPECT_EQ(delegate.log.mid(4), QStringList({QStringLiteral("lock")}));
    writeDescription(QJsonObject{{QStringLiteral("locked"), false}});
    // Waiting for "unlock" or "ready" would end at once, since both are in the log already. The
    // lines are counted instead: two from opening, two from the first unlock, one from the lock
    // and two from the second unlock make seven.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.log.size() == 7; }, waitMs));
    EXPECT_EQ(delegate.log.mid(5), QStringList({QStringLiteral("unlock"), QStringLiteral("ready")}));
    EXPECT_EQ(catalogue().first(), before) << "files keep their identity across a lock";
}

TEST_F(SimulatedPhoneTest, SessionOpenedAndClosed) {
    makePhone();
    // Keeps the delegate from opening the session on its own, so the state before opening can be
    // looked at.
    delegate.openOnAdd = false;
    startBrowser();
    ASSERT_TRUE(waitForLog(QStringLiteral("browser+")));
    EXPECT_FALSE(delegate.device->mediaFiles().has_value()) << "no catalogue before the session opens";
    delegate.device->requestOpenSession();
    ASSERT_TRUE(waitForLog(QStringLiteral("ready")));
    EXPECT_TRUE(delegate.device->mediaFiles().has_value());
    delegate.device->requestCloseSession();
    ASSERT_TRUE(waitForLog(QStringLiteral("close")));
    // Closing takes the catalogue away altogether; the result is no list, not an empty one.
    EXPECT_FALSE(delegate.device->mediaFiles().has_value());
}

TEST_F(SimulatedPhoneTest, NoReportsAfterTheDelegateIsRemoved) {
    makePhone();
    startAndOpen();
    // Only the device loses its delegate; the browser still has its own. The three changes that
    // follow would each cause a device report otherwise: a new picture, a lock and a closed
    // session.
    delegate.device->setDelegate(nullptr);
    delegate.log.clear();
    writeJpeg(QStringLiteral("IMG_0009.JPG"));
    writeDescription(QJsonObject{{QStringLiteral("locked"), true}});
    delegate.device->requestCloseSession();
    QTest::qWait(200);
    // Forces one more look at the folder, so the silence does not depend on whether 200 ms were
    // enough to notice the changes.
    browser->rescan();
    EXPECT_TRUE(delegate.log.isEmpty());
}

// --- the catalogue ----------------------------------------------------------------------------------

TEST_F(SimulatedPhoneTest, CatalogueListsMediaInPathOrderAndSkipsTheRest) {
    makePhone();
    // Files are created out of order on purpose, so the order checked below must come from the
    // catalogue itself.
    writeJpeg(QStringLiteral("b/IMG_0002.JPG"));
    writeJpeg(QStringLiteral("a/IMG_0003.jpeg"));
    writeJpeg(QStringLiteral("IMG_0001.JPG"));
    writeFile(phonePath(QStringLiteral("a/IMG_0004.MOV")), QByteArray("movie"));
    writeFile(phonePath(QStringLiteral("IMG_0001.AAE")), QByteArray("<plist/>"));
    writeFile(phonePath(QStringLiteral("notes.txt")), QByteArray("x"));
    writeJpeg(QStringLiteral(".hidden.JPG"));
    writeJpeg(QStringLiteral(".thumbs/IMG_0005.JPG"));
    // Puts a phone.json in the folder so that the list below also shows that the description is
    // not taken for media.
    writeDescription(QJsonObject{});
    startAndOpen();

    QStringList paths;
    for (const CameraItemPtr& item : catalogue()) {
        paths.append(relativePathOf(item));
    }
    // Order follows the full relative path with upper case before lower, hence "IMG_0001.JPG"
    // ahead of "a/". The sidecar, the text file, the hidden picture and the picture in a hidden
    // folder are left out. The .MOV is listed although its bytes are no movie.
    EXPECT_EQ(paths, QStringList({QStringLiteral("IMG_0001.JPG"), QStringLiteral("a/IMG_0003.jpeg"),
                                  QStringLiteral("a/IMG_0004.MOV"), QStringLiteral("b/IMG_0002.JPG")}));
}

TEST_F(SimulatedPhoneTest, ItemsAddedAndRemovedKeepTheirIdentity) {
    makePhone();
    writeJpeg(QStringLiteral("IMG_0001.JPG"));
    startAndOpen();
    // QList::value gives a null pointer for a missing index where first() would assert, so an
    // empty catalogue shows up as a failed comparison.
    const CameraItemPtr first = catalogue().value(0);

    writeJpeg(QStringLiteral("dcim/IMG_0002.JPG")); // sorts after IMG_0001.JPG
    ASSERT_TRUE(waitForLog(QStringLiteral("add:dcim/IMG_0002.JPG")));
    ASSERT_EQ(catalogue().size(), 2);
    EXPECT_EQ(catalogue().value(0), first);
    // The object reported as added must be the one the catalogue holds, not a second one for the
    // same path.
    EXPECT_EQ(catalogue().value(1), delegate.lastAdded.value(0));

    ASSERT_TRUE(QFile::remove(phonePath(QStringLiteral("IMG_0001.JPG"))));
    ASSERT_TRUE(waitForLog(QStringLiteral("remove:IMG_0001.JPG")));
    EXPECT_EQ(delegate.lastRemoved.value(0), first) << "the removal names the object handed out before";
    EXPECT_EQ(catalogue().size(), 1);
    EXPECT_TRUE(delegate.reportsOnMainThread);
}

TEST_F(SimulatedPhoneTest, ChangedEntryReplacesTheFile) {
    makePhone();
    writeJpeg(QStringLiteral("IMG_0001.JPG"));
    startAndOpen();
    const CameraItemPtr before = catalogue().value(0);
    // The picture's bytes stay the same; a new name in its entry is enough. The catalogue does not
    // alter the object already handed out but reports it removed and adds another under the same
    // path.
    writeDescription(
        QJsonObject{{QStringLiteral("files"),
                     QJsonObject{{QStringLiteral("IMG_0001.JPG"),
                                  QJsonObject{{QStringLiteral("name"), QStringLiteral("X.JPG")}}}}}});
    ASSERT_TRUE(waitForLog(QStringLiteral("add:IMG_0001.JPG")));
    const int removal = delegate.log.indexOf(QStringLiteral("remove:IMG_0001.JPG"));
    // indexOf gives -1 for a missing line, which would pass the "less than" check on the next
    // line, so presence is checked separately.
    EXPECT_GE(removal, 0);
    EXPECT_LT(removal, delegate.log.indexOf(QStringLiteral("add:IMG_0001.JPG")));
    EXPECT_EQ(delegate.lastRemoved.value(0), before);
    const auto after = fileAt(QStringLiteral("IMG_0001.JPG"));
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->name(), QStringLiteral("X.JPG"));
}

// --- phone.json -------------------------------------------------------------------------------------

TEST_F(SimulatedPhoneTest, DeviceAttributesComeFromTheDescription) {
    makePhone();
    writeDescription(QJsonObject{{QStringLiteral("name"), QStringLiteral("Mi iPhone")},
                                 {QStringLiteral("persistentID"), QStringLiteral("00008120-001A")},
                                 {QStringLiteral("serialNumber"), QStringLiteral("F2LXK0")},
                                 {QStringLiteral("iCloudPhotos"), true},
                                 {QStringLiteral("supportsHEIF"), false}});
    startAndOpen();
    const auto& device = delegate.device;
    EXPECT_EQ(device->name(), QStringLiteral("Mi iPhone"));
    EXPECT_EQ(device->persistentIDString(), QStringLiteral("00008120-001A"));
    EXPECT_EQ(device->serialNumberString(), QStringLiteral("F2LXK0"));
    EXPECT_EQ(device->iCloudPhotosEnabled(), ICloudPhotos::On);
    EXPECT_FALSE(device->supportsHEIF());
    EXPECT_FALSE(device->isAccessRestrictedAppleDevice());

    writeDescription(QJsonObject{{QStringLiteral("supportsHEIF"), true}});
    // supportsHEIF goes from false to true, the change behind this report. It gives the test
    // something to wait for before it reads the keys that were dropped.
    ASSERT_TRUE(waitForLog(QStringLiteral("capability")));
    EXPECT_FALSE(device->name().has_value()) << "an absent name key: the phone reports no name";
    EXPECT_FALSE(device->persistentIDString().has_value());
    // The key is gone from the new description, so the setting falls back to Off instead of
    // keeping the earlier On.
    EXPECT_EQ(device->iCloudPhotosEnabled(), ICloudPhotos::Off);
}

TEST_F(SimulatedPhoneTest, NoDescriptionMeansDefaults) {
    makePhone();
    startAndOpen();
    const auto& device = delegate.device;
    // With no phone.json the phone has no name or serial number, supports HEIF, is unlocked and
    // has iCloud Photos off.
    EXPECT_FALSE(device->name().has_value());
    EXPECT_FALSE(device->serialNumberString().has_value());
    EXPECT_TRUE(device->supportsHEIF());
    EXPECT_FALSE(device->isAccessRestrictedAppleDevice());
    EXPECT_EQ(device->iCloudPhotosEnabled(), ICloudPhotos::Off);
}

TEST_F(SimulatedPhoneTest, MalformedDescriptionIsDefaultsFirstAndChangesNothingLater) {
    makePhone();
    // The text breaks off in the middle of "true". With no earlier description to keep, the phone
    // must start with the defaults, so it is unlocked and becomes ready.
    writeFile(phonePath(QStringLiteral("phone.json")), QByteArray("{ \"locked\": tru"));
    startAndOpen();
    EXPECT_FALSE(delegate.device->isAccessRestrictedAppleDevice());

    writeDescription(
        QJsonObject{{QStringLiteral("locked"), true}, {QStringLiteral("name"), QStringLiteral("A")}});
    ASSERT_TRUE(waitForLog(QStringLiteral("lock")));
    const qsizetype reports = delegate.log.size();
    // Three ways to be unusable: empty, valid JSON whose root is not an object, and bytes that are
    // not valid UTF-8. With a good description already read, each must leave the phone as it was.
    for (const QByteArray& garbage : {QByteArray(), QByteArray("[1, 2]"), QByteArray("\xff\xfe{")}) {
        writeFile(phonePath(QStringLiteral("phone.json")), garbage);
        // Looks at the folder within this call, so each version is read before the next one
        // replaces it.
        browser->rescan();
    }
    QTest::qWait(100);
    EXPECT_EQ(delegate.log.size(), reports);
    EXPECT_TRUE(delegate.device->isAccessRestrictedAppleDevice());
    EXPECT_EQ(delegate.device->name(), QStringLiteral("A"));
}

struct AttributeCase {
    const char* label;
    QJsonValue entry; ///< undefined: the file has no entry
    // Receives the catalogue's file and the file on disk, so a case can compare a fallback value
    // with the real name, date or size.
    std::function<void(const CameraFile&, const QFileInfo&)> check;
};

TEST_F(SimulatedPhoneTest, FileAttributesFollowTheirEntry) {
    const QDateTime march = QDateTime(QDate(2024, 3, 7), QTime(12, 0), Qt::UTC);
    const std::vector<AttributeCase> cases = {
        {"no entry: own name, modification time and size", QJsonValue(QJsonValue::Undefined),
         [](const CameraFile& file, const QFileInfo& disk) {
             EXPECT_EQ(file.name(), disk.fileName());
             EXPECT_EQ(file.originalFilename(), disk.fileName());
             EXPECT_EQ(file.fileModificationDate(), disk.lastModified());
             EXPECT_FALSE(file.creationDate().has_value());
             EXPECT_FALSE(file.groupUUID().has_value());
             EXPECT_EQ(file.fileSize(), disk.size());
             EXPECT_EQ(file.duration(), 0);
         }},
        {"every key",
         QJsonObject{{QStringLiteral("originalFilename"), QStringLiteral("IMG_0001.HEIC")},
                     {QStringLiteral("name"), QStringLiteral("IMG_0001.JPG")},
                     {QStringLiteral("creationDate"), QStringLiteral("2024-03-07T12:00:00Z")},
                     {QStringLiteral("exifCreationDate"), QStringLiteral("2024-03-07T13:00:00+01:00")},
                     {QStringLiteral("fileCreationDate"), QStringLiteral("2024-03-07T12:00:00.000Z")},
                     {QStringLiteral("modificationDate"), QStringLiteral("2024-03-07T12:00:00Z")},
                     {QStringLiteral("fileModificationDate"), QStringLiteral("2024-03-07T12:00:00Z")},
                     {QStringLiteral("groupUUID"), QStringLiteral("A1B2")},
                     {QStringLiteral("duration"), 7.6},
                     {QStringLiteral("reportedSize"), 1000}},
         [march](const CameraFile& file, const QFileInfo&) {
             EXPECT_EQ(file.originalFilename(), QStringLiteral("IMG_0001.HEIC"));
             EXPECT_EQ(file.name(), QStringLiteral("IMG_0001.JPG"));
             EXPECT_EQ(file.creationDate(), march);
             // The entry says 13:00 at +01:00, the same instant as 12:00 UTC. QDateTime compares
             // instants, so one constant serves all five dates despite their different spellings.
             EXPECT_EQ(file.exifCreationDate(), march);
             EXPECT_EQ(file.fileCreationDate(), march);
             EXPECT_EQ(file.modificationDate(), march);
             EXPECT_EQ(file.fileModificationDate(), march);
             EXPECT_EQ(file.groupUUID(), QStringLiteral("A1B2"));
             EXPECT_DOUBLE_EQ(file.duration(), 7.6);
             EXPECT_EQ(file.fileSize(), 1000);
         }},
        {"empty entry: nothing reported but the real size", QJsonObject{},
         [](const CameraFile& file, const QFileInfo& disk) {
             // An entry that is present but empty is not the same as no entry: names and dates are
             // no longer taken from the disk. Only the size still falls back to the real one.
             EXPECT_FALSE(file.name().has_value());
             EXPECT_FALSE(file.originalFilename().has_value());
             EXPECT_FALSE(file.fileModificationDate().has_value());
             EXPECT_EQ(file.fileSize(), disk.size());
         }},
        {"null dates are absent, empty names are present",
         QJsonObject{{QStringLiteral("name"), QString()},
                     {QStringLiteral("creationDate"), QJsonValue::Null},
                     {QStringLiteral("fileModificationDate"), QJsonValue::Null}},
         [](const CameraFile& file, const QFileInfo&) {
             // Comparing an absent optional with QString() would be false, so this passes only
             // when a name is present and empty.
             EXPECT_EQ(file.name(), QString());
             EXPECT_FALSE(file.creationDate().has_value());
             EXPECT_FALSE(file.fileModificationDate().has_value());
         }},
        {"wrong types and unreadable dates count as absent",
         QJsonObject{{QStringLiteral("name"), 12},
                     {QStringLiteral("creationDate"), QStringLiteral("ayer")},
                     {QStringLiteral("reportedSize"), QStringLiteral("mucho")}},
         [](const CameraFile& file, const QFileInfo& disk) {
             EXPECT_FALSE(file.name().has_value());
             EXPECT_FALSE(file.creationDate().has_value());
             // A size given as text is not a number, so the size on disk is used, just as when the
             // key is missing.
             EXPECT_EQ(file.fileSize(), disk.size());
         }},
        {"a negative reported size is kept", QJsonObject{{QStringLiteral("reportedSize"), -5}},
         [](const CameraFile& file, const QFileInfo&) { EXPECT_EQ(file.fileSize(), -5); }},
    };

    makePhone();
    QJsonObject files;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The index ties each case to its own picture: case 0 uses DCIM/IMG_0.JPG. The same
        // pattern is used again when the checks run.
        const QString path = QStringLiteral("DCIM/IMG_%1.JPG").arg(i);
        writeJpeg(path);
        // An undefined value marks the case without an entry, so its path must not appear in the
        // object at all.
        if (!cases[i].entry.isUndefined()) {
            files.insert(path, cases[i].entry);
        }
    }
    // Written before the browser starts, so the first catalogue already carries these attributes
    // and no replacement reports get in the way.
    writeDescription(QJsonObject{{QStringLiteral("files"), files}});
    startAndOpen();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const QString path = QStringLiteral("DCIM/IMG_%1.JPG").arg(i);
        const auto file = fileAt(path);
        ASSERT_TRUE(file);
        cases[i].check(*file, QFileInfo(phonePath(path)));
    }
}

TEST(PhoneDescription, ReadsEveryKeyAndRefusesWhatIsNotAnObject) {
    const std::optional<PhoneDescription> parsed = parsePhoneDescription(R"({
        "connected": false, "name": "N", "locked": true, "iCloudPhotos": true, "supportsHEIF": false,
        "delayMsPerMB": 25,
        "files": {"a.JPG": {"downloadError": "Se perdió la conexión", "truncateDownloadTo": 900,
                            "thumbnailError": "Sin miniatura", "refuseDelete": true},
                  "b.JPG": 5}})");
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->connected);
    EXPECT_EQ(parsed->name, QStringLiteral("N"));
    EXPECT_TRUE(parsed->locked);
    EXPECT_EQ(parsed->iCloudPhotos, ICloudPhotos::On);
    EXPECT_FALSE(parsed->supportsHEIF);
    EXPECT_EQ(parsed->delayMsPerMB, 25);
    ASSERT_TRUE(parsed->files.contains(QStringLiteral("a.JPG")));
    // An entry that is not an object is dropped on its own; the rest of the document still counts.
    EXPECT_FALSE(parsed->files.contains(QStringLiteral("b.JPG")));
    const FileEntry& entry = parsed->files[QStringLiteral("a.JPG")];
    EXPECT_EQ(entry.downloadError, QStringLiteral("Se perdió la conexión"));
    EXPECT_EQ(entry.truncateDownloadTo, 900);
    EXPECT_EQ(entry.thumbnailError, QStringLiteral("Sin miniatura"));
    EXPECT_TRUE(entry.refuseDelete);

    // A missing key, false and a value of the wrong type all mean Off. Only an explicit null gives
    // Unknown.
    const std::pair<const char*, ICloudPhotos> iCloud[] = {
        {"{}", ICloudPhotos::Off},
        {"{\"iCloudPhotos\": false}", ICloudPhotos::Off},
        {"{\"iCloudPhotos\": null}", ICloudPhotos::Unknown},
        {"{\"iCloudPhotos\": \"sí\"}", ICloudPhotos::Off}};
    for (const auto& [json, expected] : iCloud) {
        SCOPED_TRACE(json);
        // Each of these texts is a valid object, so the result can be followed without a check.
        EXPECT_EQ(parsePhoneDescription(QByteArray(json))->iCloudPhotos, expected);
    }

    // All of these give no description at all, unlike "{}", which parses to the defaults. The last
    // one holds two objects in a row, so trailing content is refused too.
    for (const char* malformed : {"", "null", "[]", "\"text\"", "{\"a\":", "{} {}"}) {
        SCOPED_TRACE(malformed);
        EXPECT_FALSE(parsePhoneDescription(QByteArray(malformed)).has_value());
    }
}

// --- downloads --------------------------------------------------------------------------------------

TEST_F(SimulatedPhoneTest, DownloadCopiesTheBytesOnTheWorkerThreadInOrder) {
    makePhone();
    // Three megabytes and 17 bytes, so the size is not a whole number of megabytes and a copy made
    // in blocks would end on a short one.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not divide block sizes that are powers
        // of two. A block lost, repeated or out of place would therefore change the contents, not
        // just the length.
        big[i] = static_cast<char>((i * 7) % 251);
    }
    writeFile(phonePath(QStringLiteral("A.MOV")), big);
    writeJpeg(QStringLiteral("B.JPG"));
    writeJpeg(QStringLiteral("C.JPG"));
    // At 5 ms per megabyte the first copy takes about 15 ms, so the small ones have a chance to
    // overtake it if the order were not kept.
    writeDescription(QJsonObject{{QStringLiteral("delayMsPerMB"), 5}});
    startAndOpen();

    Completions<Downloaded> done;
    const QList<CameraItemPtr> items = catalogue();
    ASSERT_EQ(items.size(), 3);
    // All three are requested before any is awaited. They must finish in request order, which lets
    // the checks below use the index.
    for (const CameraItemPtr& item : items) {
        const auto file = std::dynamic_pointer_cast<CameraFile>(item);
        download(file, downloadTo(QStringLiteral("copy-") + relativePathOf(item)), done);
    }
    ASSERT_TRUE(done.waitFor(3));
    EXPECT_FALSE(done.anyOnMainThread());
    EXPECT_TRUE(done.oneThread());
    EXPECT_EQ(done.at(0).name, QStringLiteral("copy-A.MOV"));
    EXPECT_EQ(done.at(1).name, QStringLiteral("copy-B.JPG"));
    EXPECT_EQ(done.at(2).name, QStringLiteral("copy-C.JPG"));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(done.at(i).error.has_value());
    }
    QFile copy(destination + QStringLiteral("/copy-A.MOV"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both three-megabyte arrays on
    // failure.
    EXPECT_TRUE(copy.readAll() == big);
    EXPECT_EQ(destinationEntries(), QStringList({QStringLiteral("copy-A.MOV"), QStringLiteral("copy-B.JPG"),
                                                 QStringLiteral("copy-C.JPG")}));
}

TEST_F(SimulatedPhoneTest, DownloadNeverOverwritesAndLandsUnderTheNextFreeName) {
    makePhone();
    writeJpeg(QStringLiteral("IMG_0001.JPG"));
    startAndOpen();
    writeFile(destination + QStringLiteral("/IMG_0001.JPG"), QByteArray("mine"));

    Completions<Downloaded> done;
    DownloadOptions options = downloadTo(QStringLiteral("IMG_0001.JPG"));
    options.overwrite = true; // ignored: an existing item is never replaced
    download(fileAt(QStringLiteral("IMG_0001.JPG")), options, done);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(done.at(0).error.has_value());
    // The number goes before the suffix, and the completion gives the name really used, not the
    // one asked for. Callers must take the name from here.
    EXPECT_EQ(done.at(0).name, QStringLiteral("IMG_0001-2.JPG"));
    QFile mine(destination + QStringLiteral("/IMG_0001.JPG"));
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("mine"));
    EXPECT_EQ(QFileInfo(destination + QStringLiteral("/IMG_0001-2.JPG")).size(),
              QFileInfo(phonePath(QStringLiteral("IMG_0001.JPG"))).size());
}

TEST_F(SimulatedPhoneTest, HostileNamesAreRefusedAndNothingIsWritten) {
    makePhone();
    writeJpeg(QStringLiteral("IMG_0001.JPG"));
    startAndOpen();
    // A snapshot of the folder above the destination: a name that climbed out with ".." would
    // leave a file here, where looking into the destination alone would miss it.
    const QStringList before =
        QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // In turn: no name, the folder itself, its parent, a path that climbs out, one that goes down
    // into a subfolder and an absolute one.
    const QStringList hostile = {QString(),
                                 QStringLiteral("."),
                                 QStringLiteral(".."),
                                 QStringLiteral("../escape.JPG"),
                                 QStringLiteral("sub/IMG.JPG"),
                                 QStringLiteral("/tmp/abs.JPG")};
    Completions<Downloaded> done;
    for (const QString& name : hostile) {
        download(fileAt(QStringLiteral("IMG_0001.JPG")), downloadTo(name), done);
    }
    ASSERT_TRUE(done.waitFor(static_cast<size_t>(hostile.size())));
    // Completions arrive in request order, so index i belongs to name i. A refused download must
    // give an error and an empty name.
    for (qsizetype i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(hostile[i].toStdString());
        EXPECT_TRUE(done.at(static_cast<size_t>(i)).error.has_value());
        EXPECT_TRUE(done.at(static_cast<size_t>(i)).name.isEmpty());
    }
    EXPECT_TRUE(destinationEntries().isEmpty());
    EXPECT_EQ(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              before);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/abs.JPG")));
}

TEST_F(SimulatedPhoneTest, DownloadIntoAMissingOrRelativeFolderFails) {
    makePhone();
    writeJpeg(QStringLiteral("IMG_0001.JPG"));
    startAndOpen();
    Completions<Downloaded> done;
    download(
        fileAt(QStringLiteral("IMG_0001.JPG")),
        DownloadOptions{destination + QStringLiteral("/no/existe"), QStringLiteral("X.JPG"), false, true},
        done);
    // The folder must be absolute. The check at the end shows that no "relativa" was created in
    // the working directory either.
    download(fileAt(QStringLiteral("IMG_0001.JPG")),
             DownloadOptions{QStringLiteral("relativa"), QStringLiteral("X.JPG"), false, true}, done);
    ASSERT_TRUE(done.waitFor(2));
    ASSERT_TRUE(done.at(0).error.has_value());
    // In the words every backend uses for a copy the destination would not take.
    EXPECT_EQ(done.at(0).error->description,
              QStringLiteral("No se pudo guardar la copia de «X.JPG»: ") + systemDescription(ENOENT));
    // The missing folder is not created on demand; the system's error number is passed on next to
    // the readable text.
    EXPECT_EQ(done.at(0).error->code, ENOENT);
    EXPECT_TRUE(done.at(1).error.has_value());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relativa")));
}

TEST_F(SimulatedPhoneTest, InjectedFaultsShapeDownloadsAndSizes) {
    makePhone();
    const QByteArray bytes(4000, 'x');
    writeFile(phonePath(QStringLiteral("FAIL.JPG")), bytes);
    writeFile(phonePath(QStringLiteral("SHORT.JPG")), bytes);
    writeFile(phonePath(QStringLiteral("SIZE.JPG")), bytes);
    writeDescription(QJsonObject{
        {QStringLiteral("files"),
         QJsonObject{{QStringLiteral("FAIL.JPG"), QJsonObject{{QStringLiteral("downloadError"),
                                                               QStringLiteral("Se perdió la conexión")}}},
                     {QStringLiteral("SHORT.JPG"), QJsonObject{{QStringLiteral("truncateDownloadTo"), 900}}},
                     {QStringLiteral("SIZE.JPG"), QJsonObject{{QStringLiteral("reportedSize"), 1000}}}}}});
    startAndOpen();
    // reportedSize changes only what the file claims, 1000 against 4000 on disk. Its download
    // below still delivers all 4000 bytes.
    EXPECT_EQ(fileAt(QStringLiteral("SIZE.JPG"))->fileSize(), 1000);
    // The opposite fault: the file claims its true 4000 bytes, but only 900 of them will arrive.
    EXPECT_EQ(fileAt(QStringLiteral("SHORT.JPG"))->fileSize(), 4000);

    Completions<Downloaded> done;
    download(fileAt(QStringLiteral("FAIL.JPG")), downloadTo(QStringLiteral("FAIL.JPG")), done);
    download(fileAt(QStringLiteral("SHORT.JPG")), downloadTo(QStringLiteral("SHORT.JPG")), done);
    download(fileAt(QStringLiteral("SIZE.JPG")), downloadTo(QStringLiteral("SIZE.JPG")), done);
    ASSERT_TRUE(done.waitFor(3));

    ASSERT_TRUE(done.at(0).error.has_value());
    EXPECT_EQ(done.at(0).error->description, QStringLiteral("Se perdió la conexión"));
    EXPECT_TRUE(done.at(0).name.isEmpty());
    // A shortened download completes without an error, so a caller can notice it only by comparing
    // the size received, 900, with the size announced.
    EXPECT_FALSE(done.at(1).error.has_value());
    EXPECT_EQ(QFileInfo(destination + QStringLiteral("/SHORT.JPG")).size(), 900);
    EXPECT_FALSE(done.at(2).error.has_value());
    EXPECT_EQ(QFileInfo(destination + QStringLiteral("/SIZE.JPG")).size(), 4000);
    EXPECT_EQ(destinationEntries(), QStringList({QStringLiteral("SHORT.JPG"), QStringLiteral("SIZE.JPG")}))
        << "the failed download leaves no partial file behind";
}

TEST_F(SimulatedPhoneTest, SidecarGoesAlongUnderTheNameUsed) {
    makePhone();
    writeJpeg(QStringLiteral("DCIM/IMG_0001.JPG"));
    writeFile(phonePath(QStringLiteral("DCIM/IMG_0001.MOV")), QByteArray("live"));
    writeFile(phonePath(QStringLiteral("DCIM/IMG_0001.AAE")), QByteArray("<plist>edits</plist>"));
    writeJpeg(QStringLiteral("DCIM/IMG_0002.JPG"));
    startAndOpen();
    ASSERT_EQ(catalogue().size(), 3) << "sidecars are not listed";
    // Takes the wanted name, so the picture has to land under another one and its sidecar has to
    // follow it there.
    writeFile(destination + QStringLiteral("/IMG_0001.JPG"), QByteArray("already here"));

    Completions<Downloaded> done;
    download(fileAt(QStringLiteral("DCIM/IMG_0001.JPG")), downloadTo(QStringLiteral("IMG_0001.JPG")), done);
    download(fileAt(QStringLiteral("DCIM/IMG_0002.JPG")), downloadTo(QStringLiteral("IMG_0002.JPG"), false),
             done);
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(done.at(0).name, QStringLiteral("IMG_0001-2.JPG"));
    // The sidecar's name is built from the picture's final name: IMG_0001-2.JPG brings
    // IMG_0001-2.AAE, so the two still belong together in the destination.
    QFile sidecar(destination + QStringLiteral("/IMG_0001-2.AAE"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    EXPECT_EQ(sidecar.readAll(), QByteArray("<plist>edits</plist>"));

    // The Live Photo's video shares the sidecar; the copy already there is not duplicated.
    download(fileAt(QStringLiteral("DCIM/IMG_0001.MOV")), downloadTo(QStringLiteral("IMG_0001-2.MOV")), done);
    ASSERT_TRUE(done.waitFor(3));
    // Five files, with a single .AAE. A second copy made for the video would have appeared as one
    // more numbered name.
    EXPECT_EQ(destinationEntries(),
              QStringList({QStringLiteral("IMG_0001-2.AAE"), QStringLiteral("IMG_0001-2.JPG"),
                           QStringLiteral("IMG_0001-2.MOV"), QStringLiteral("IMG_0001.JPG"),
                           QStringLiteral("IMG_0002.JPG")}));
}

// --- thumbnails -------------------------------------------------------------------------------------

TEST_F(SimulatedPhoneTest, ThumbnailsAreScaledImagesPostersOrErrors) {
    makePhone();
    writeJpeg(QStringLiteral("WIDE.JPG"), 400, 200, Qt::blue);
    writeJpeg(QStringLiteral("SMALL.JPG"), 40, 30);
    writeJpeg(QStringLiteral("FAULT.JPG"));
    // This is no movie at all, yet a poster is expected for it below; the broken .HEIC gets an
    // error instead.
    writeFile(phonePath(QStringLiteral("CLIP.MOV")), QByteArray("not really a movie"));
    writeFile(phonePath(QStringLiteral("BROKEN.HEIC")), QByteArray("not an image"));
    MovieRecipe upright;
    upright.rotation = 90;
    writeFile(phonePath(QStringLiteral("UPRIGHT.MOV")), movieSample(upright));
    writeDescription(QJsonObject{
        {QStringLiteral("files"), QJsonObject{{QStringLiteral("FAULT.JPG"),
                                               QJsonObject{{QStringLiteral("thumbnailError"),
                                                            QStringLiteral("Miniatura no disponible")}}}}}});
    startAndOpen();

    Completions<Thumbnail> done;
    // Requests are sent in this order and results are read by index, so at(0) is the wide picture
    // and at(5) the upright movie.
    const QStringList order = {QStringLiteral("WIDE.JPG"), QStringLiteral("SMALL.JPG"),
                               QStringLiteral("FAULT.JPG"), QStringLiteral("CLIP.MOV"),
                               QStringLiteral("BROKEN.HEIC"), QStringLiteral("UPRIGHT.MOV")};
    for (const QString& path : order) {
        fileAt(path)->requestThumbnailData(ThumbnailOptions{160},
                                           [&done](std::optional<QByteArray> data, MaybeError error) {
                                               done.add(Thumbnail{std::move(data), std::move(error)});
                                           });
    }
    ASSERT_TRUE(done.waitFor(6));
    EXPECT_FALSE(done.anyOnMainThread());

    const QImage wide = QImage::fromData(done.at(0).data.value_or(QByteArray()));
    // The longer side is brought down to 160 and the other follows: 400 by 200 times 0.4 gives 160
    // by 80.
    EXPECT_EQ(wide.size(), QSize(160, 80));
    // The centre pixel must still be clearly blue. The limit of 200 leaves room for what JPEG
    // compression does to the colour.
    EXPECT_GT(qBlue(wide.pixel(80, 40)), 200);
    EXPECT_EQ(QImage::fromData(done.at(1).data.value_or(QByteArray())).size(), QSize(40, 30))
        << "never enlarged";
    ASSERT_TRUE(done.at(2).error.has_value());
    EXPECT_EQ(done.at(2).error->description, QStringLiteral("Miniatura no disponible"));
    EXPECT_FALSE(done.at(2).data.has_value());
    const QImage poster = QImage::fromData(done.at(3).data.value_or(QByteArray()));
    EXPECT_FALSE(poster.isNull());
    // No exact size is expected for this substitute picture, only that it keeps within the
    // requested 160.
    EXPECT_LE(std::max(poster.width(), poster.height()), 160);
    ASSERT_TRUE(done.at(4).error.has_value());
    EXPECT_EQ(done.at(4).error->description, QStringLiteral("Sin miniatura"));
    const QImage frame = QImage::fromData(done.at(5).data.value_or(QByteArray()));
    EXPECT_EQ(frame.size(), QSize(90, 160)) << "the video's own frame, turned upright";
    // The frame is 90 wide, so x = 60 lies in the right half and must be red, while x = 30 on the
    // next line lies in the left half and must not be.
    EXPECT_GT(qRed(frame.pixel(60, 120)), 200) << "its top half shown on the right";
    EXPECT_LT(qRed(frame.pixel(30, 40)), 60);
}

// --- deletion ---------------------------------------------------------------------------------------

TEST_F(SimulatedPhoneTest, DeletionUnlinksReportsRefusalsAndRemovesItems) {
    makePhone();
    writeJpeg(QStringLiteral("A.JPG"));
    writeJpeg(QStringLiteral("B.JPG"));
    writeJpeg(QStringLiteral("KEEP.JPG"));
    writeJpeg(QStringLiteral("GONE.JPG"));
    writeDescription(QJsonObject{
        {QStringLiteral("files"),
         QJsonObject{{QStringLiteral("KEEP.JPG"), QJsonObject{{QStringLiteral("refuseDelete"), true}}}}}});
    startAndOpen();
    // The files are fetched before anything is deleted, so the test can later compare the very
    // objects named in the results.
    const CameraFilePtr a = fileAt(QStringLiteral("A.JPG"));
    const CameraFilePtr b = fileAt(QStringLiteral("B.JPG"));
    const CameraFilePtr keep = fileAt(QStringLiteral("KEEP.JPG"));
    const CameraFilePtr gone = fileAt(QStringLiteral("GONE.JPG"));
    ASSERT_TRUE(QFile::remove(phonePath(QStringLiteral("GONE.JPG")))); // behind the phone's back

    Completions<QList<DeleteFailure>> failures;
    Completions<Deleted> done;
    // Files that succeed and fail are mixed, with a good one last: "b" must still be deleted after
    // two failures in front of it.
    delegate.device->requestDeleteFiles(
        {a, keep, gone, b}, [&](QList<DeleteFailure> list) { failures.add(std::move(list)); },
        [&](DeleteResult result, MaybeError error) {
            done.add(Deleted{std::move(result), std::move(error), {}});
        });
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(done.anyOnMainThread());
    EXPECT_FALSE(failures.anyOnMainThread());
    // Only the final completion was waited for, so the failures must have been delivered before
    // it, in a single call.
    ASSERT_EQ(failures.size(), 1u);
    const QList<DeleteFailure> failed = failures.at(0);
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0].file, keep);
    EXPECT_EQ(failed[0].error.description, QStringLiteral("El iPhone rechazó borrar este archivo."));
    EXPECT_EQ(failed[1].file, gone);
    EXPECT_EQ(failed[1].error.description, systemDescription(ENOENT));

    const Deleted outcome = done.at(0);
    EXPECT_FALSE(outcome.error.has_value());
    ASSERT_TRUE(outcome.result.has_value());
    // Both lists keep the order of the request, and each requested file appears in exactly one of
    // them.
    EXPECT_EQ(outcome.result->deleted.value_or(CameraFileList()), CameraFileList({a, b}));
    EXPECT_EQ(outcome.result->failed.value_or(CameraFileList()), CameraFileList({keep, gone}));
    EXPECT_FALSE(QFileInfo::exists(phonePath(QStringLiteral("A.JPG"))));
    EXPECT_TRUE(QFileInfo::exists(phonePath(QStringLiteral("KEEP.JPG"))));

    // The two deleted files are reported together. GONE.JPG is not among them, because this
    // request did not delete it; it leaves the catalogue separately, which the wait below allows
    // for.
    ASSERT_TRUE(waitForLog(QStringLiteral("remove:A.JPG,B.JPG")));
    EXPECT_TRUE(delegate.reportsOnMainThread);
    ASSERT_TRUE(QTest::qWaitFor([&] { return catalogue().size() == 1; }, waitMs)) << "GONE.JPG leaves too";
    EXPECT_EQ(catalogue().value(0), keep);
}

TEST_F(SimulatedPhoneTest, RemovalReachesTheMainThreadBeforeAQueuedCompletion) {
    makePhone();
    writeJpeg(QStringLiteral("A.JPG"));
    startAndOpen();
    // As the controller does: the completion only hands its result to the main thread's queue.
    delegate.device->requestDeleteFiles(
        {fileAt(QStringLiteral("A.JPG"))}, nullptr, [this](DeleteResult, MaybeError) {
            // Events of equal priority posted to one thread are handled in posting order. The log
            // can therefore show "remove" first only if the device posted its removal before
            // calling the completion.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this] { delegate.log.append(QStringLiteral("completion")); },
                Qt::QueuedConnection);
        });
    ASSERT_TRUE(waitForLog(QStringLiteral("completion")));
    EXPECT_EQ(delegate.log.mid(3),
              QStringList({QStringLiteral("remove:A.JPG"), QStringLiteral("completion")}));
    EXPECT_TRUE(catalogue().isEmpty());
}

TEST_F(SimulatedPhoneTest, ForeignOrStaleFilesFailToDelete) {
    makePhone();
    writeJpeg(QStringLiteral("A.JPG"));
    startAndOpen();
    // A file made outside any phone, with no attributes, source or worker. The request must
    // complete and list it as failed, without touching the phone's own picture.
    const auto stranger = std::make_shared<SimulatedCameraFile>(
        CameraFileAttributes{}, SimulatedCameraFile::Source{}, std::weak_ptr<PhoneWorker>(), nullptr);
    Completions<Deleted> done;
    delegate.device->requestDeleteFiles({stranger}, nullptr, [&](DeleteResult result, MaybeError error) {
        done.add(Deleted{std::move(result), std::move(error), {}});
    });
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.at(0).result->failed.value_or(CameraFileList()).size(), 1);
    EXPECT_TRUE(done.at(0).result->deleted.value_or(CameraFileList()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(phonePath(QStringLiteral("A.JPG"))));
}

TEST_F(SimulatedPhoneTest, LockedPhoneRefusesWork) {
    makePhone();
    writeJpeg(QStringLiteral("A.JPG"));
    startAndOpen();
    // Fetched while the phone is unlocked: the catalogue is empty once it is locked, and fileAt()
    // would return null.
    const CameraFilePtr a = fileAt(QStringLiteral("A.JPG"));
    writeDescription(QJsonObject{{QStringLiteral("locked"), true}});
    ASSERT_TRUE(waitForLog(QStringLiteral("lock")));

    Completions<Downloaded> downloads;
    Completions<Deleted> deletions;
    download(a, downloadTo(QStringLiteral("A.JPG")), downloads);
    delegate.device->requestDeleteFiles({a}, nullptr, [&](DeleteResult result, MaybeError error) {
        deletions.add(Deleted{std::move(result), std::move(error), {}});
    });
    ASSERT_TRUE(downloads.waitFor(1));
    ASSERT_TRUE(deletions.waitFor(1));
    // value_or supplies an empty Error when none came, so a missing error fails the comparison
    // instead of following an empty optional.
    EXPECT_EQ(downloads.at(0).error.value_or(Error{}).description,
              QStringLiteral("El iPhone está bloqueado."));
    EXPECT_TRUE(deletions.at(0).error.has_value());
    EXPECT_TRUE(QFileInfo::exists(phonePath(QStringLiteral("A.JPG"))));
    EXPECT_TRUE(destinationEntries().isEmpty());
}

// --- going away with work queued --------------------------------------------------------------------

TEST_F(SimulatedPhoneTest, UnpluggingFailsQueuedWorkAndLeavesNoPartialFiles) {
    makePhone();
    writeFile(phonePath(QStringLiteral("SLOW.MOV")), QByteArray(2 * 1024 * 1024, 'v'));
    // Two megabytes at 2000 ms each make one copy last about 4 s, so the three requests together
    // would need about 12 s.
    writeDescription(QJsonObject{{QStringLiteral("delayMsPerMB"), 2000}});
    startAndOpen();
    const CameraFilePtr slow = fileAt(QStringLiteral("SLOW.MOV"));

    Completions<Downloaded> done;
    for (int i = 0; i < 3; ++i) {
        download(slow, downloadTo(QStringLiteral("SLOW.MOV")), done);
    }
    // Long enough for the first copy to be under way while the other two still queue, so both
    // situations are tested.
    QTest::qWait(100);
    writeDescription(QJsonObject{{QStringLiteral("connected"), false}});
    ASSERT_TRUE(waitForLog(QStringLiteral("browser-")));
    // All three answers must come within the 5 s limit. That is possible only if the running copy
    // is broken off and the queued ones are failed without being tried.
    ASSERT_TRUE(done.waitFor(3));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(done.at(i).error.value_or(Error{}).description, QStringLiteral("El iPhone se desconectó."));
    }
    // The copy that was broken off had already begun, so its partial file must have been removed
    // as well.
    EXPECT_TRUE(destinationEntries().isEmpty());

    // A request to a phone that is gone still completes.
    download(slow, downloadTo(QStringLiteral("SLOW.MOV")), done);
    ASSERT_TRUE(done.waitFor(4));
    EXPECT_TRUE(done.at(3).error.has_value());
}

TEST_F(SimulatedPhoneTest, DestroyingTheDeviceCompletesQueuedWorkOnce) {
    makePhone();
    writeFile(phonePath(QStringLiteral("SLOW.MOV")), QByteArray(2 * 1024 * 1024, 'v'));
    writeJpeg(QStringLiteral("A.JPG"));
    writeDescription(QJsonObject{{QStringLiteral("delayMsPerMB"), 2000}});
    startAndOpen();
    CameraFilePtr slow = fileAt(QStringLiteral("SLOW.MOV"));
    CameraFilePtr a = fileAt(QStringLiteral("A.JPG"));

    Completions<Downloaded> downloads;
    Completions<Thumbnail> thumbnails;
    Completions<Deleted> deletions;
    // The slow copy keeps the worker busy, so the thumbnail and the deletion requested after it
    // are still queued when the device goes away.
    download(slow, downloadTo(QStringLiteral("SLOW.MOV")), downloads);
    a->requestThumbnailData(ThumbnailOptions{}, [&](std::optional<QByteArray> data, MaybeError error) {
        thumbnails.add(Thumbnail{std::move(data), std::move(error)});
    });
    delegate.device->requestDeleteFiles({a}, nullptr, [&](DeleteResult result, MaybeError error) {
        deletions.add(Deleted{std::move(result), std::move(error), {}});
    });
    QTest::qWait(50);

    // Every owner lets go: the browser and the delegate.
    browser.reset();
    delegate.device->setDelegate(nullptr);
    // Releases the last reference, so the destructor runs here on the main thread. The files held
    // above do not keep their device alive.
    delegate.device.reset();
    EXPECT_EQ(downloads.size(), 1u) << "the destructor waits for the pending completions";
    EXPECT_EQ(thumbnails.size(), 1u);
    // Counted without any waiting: each pending request must have been answered by now, and
    // exactly once.
    EXPECT_EQ(deletions.size(), 1u);
    EXPECT_TRUE(downloads.at(0).error.has_value());
    EXPECT_TRUE(thumbnails.at(0).error.has_value());
    EXPECT_TRUE(deletions.at(0).error.has_value());
    // The cancelled deletion must not have touched the picture.
    EXPECT_TRUE(QFileInfo::exists(phonePath(QStringLiteral("A.JPG"))));
    EXPECT_TRUE(destinationEntries().isEmpty());

    // Files outlive their phone; their requests complete at once with an error.
    download(a, downloadTo(QStringLiteral("A.JPG")), downloads);
    // Again there is no wait: with the phone gone the completion is called before requestDownload
    // returns.
    EXPECT_EQ(downloads.size(), 2u);
    EXPECT_TRUE(downloads.at(1).error.has_value());
}

TEST_F(SimulatedPhoneTest, CompletionHoldingTheLastReferenceToTheDeviceIsSafe) {
    makePhone();
    writeJpeg(QStringLiteral("A.JPG"));
    startAndOpen();
    // A local reference for the completion to copy. It is dropped again below, so that the
    // completion's copy can become the last one.
    std::shared_ptr<SimulatedCameraDevice> device = delegate.device;
    const CameraFilePtr a = fileAt(QStringLiteral("A.JPG"));
    Completions<Downloaded> done;
    // The completion keeps the device alive; once everyone else lets go it is destroyed on the worker.
    a->requestDownload(downloadTo(QStringLiteral("A.JPG")), [&done, device](QString name, MaybeError error) {
        // Holds the completion back while the main thread lets go of its references, so the last
        // one is released on the worker.
        QThread::msleep(50);
        done.add(Downloaded{std::move(name), std::move(error)});
    });
    device.reset();
    browser.reset();
    delegate.device->setDelegate(nullptr);
    delegate.device.reset();
    ASSERT_TRUE(done.waitFor(1));
    // Gives the worker time to finish destroying the device; a device waiting there for its own
    // thread would get into trouble during this pause.
    QTest::qWait(100);
    // The device stays alive as long as the completion does, so the download is carried out
    // normally and not cancelled.
    EXPECT_FALSE(done.at(0).error.has_value());
}

// --- the promises every backend makes ---------------------------------------------------------------

class SimulatedContractRig final : public SimulatedPhoneTest, public ContractRig {
public:
    SimulatedContractRig() {
        // A rig is created by the contract checks and not by GoogleTest's runner, so nobody else
        // calls SetUp() and TearDown(); the constructor and destructor do it.
        SetUp();
        makePhone();
    }
    ~SimulatedContractRig() override { TearDown(); }
    // Pure virtual in testing::Test; without a body the rig could not be instantiated.
    void TestBody() override {}

    void putOnPhone(const QString& name, const QByteArray& bytes) override {
        // Writes straight into the phone's folder, so the bytes need not be a real picture or
        // movie.
        writeFile(phonePath(name), bytes);
    }
    void breakDownloads(const QString& name, qint64) override {
        // The phone's own fault: half the file is written, then the download fails.
        files_.insert(name,
                      QJsonObject{{QStringLiteral("downloadError"), QStringLiteral("Se perdió la conexión")}});
    }
    // Only noted in the description, like the faults above; nothing reaches the phone until open()
    // writes it, so both must be called before that. At 2000 ms per megabyte a transfer is slow
    // enough to interrupt.
    void slowTransfers() override { description_.insert(QStringLiteral("delayMsPerMB"), 2000); }
    void open() override {
        // Gathers the collected faults and writes them once, before the browser starts, so the
        // first catalogue already has them.
        description_.insert(QStringLiteral("files"), files_);
        writeDescription(description_);
        startAndOpen();
    }
    CameraFilePtr file(const QString& name) override { return fileAt(name); }
    void unplug() override {
        // The phone's own way of leaving: its description says it is no longer connected.
        description_.insert(QStringLiteral("connected"), false);
        // The other keys stay in description_, so faults and delays remain as they were and only
        // the connection changes.
        writeDescription(description_);
    }
    // This function hides the fixture's member of the same name, so the member has to be
    // qualified; unqualified, the name would mean the function itself.
    QString destination() const override { return SimulatedPhoneTest::destination; }

private:
    QJsonObject description_;
    QJsonObject files_;
};

TEST(SimulatedPhoneContractTest, KeepsThePromisesEveryBackendMakes) {
    // Passes a factory, not a rig: each call gives a new temporary folder, phone and browser, so
    // no check inherits the state of another.
    contract::checkEveryPromise([] { return std::make_unique<SimulatedContractRig>(); });
}

} // namespace
