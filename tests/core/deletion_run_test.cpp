// The deletion run on its own: a phone that answers when told, real copies in a temporary folder, and
// a host that writes down what the run tells it. No window, no controller.

#include "deletion/deletion_run.h"
#include "ledger/copy_check.h"
#include "tests/support/fake_phone.h"
#include "tests/support/test_files.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

// Stands in for the controller. Each notice from the run becomes a line in said, in the order
// received, so a test can compare the whole conversation or its last line; the public fields
// decide what the run is told when it asks.
class RecordingHost : public DeletionRunHost {
public:
    QString nameOfFile(const CameraFile& file) const override { return file.name().value_or(QString()); }
    // The pointer leads into the receipts hash, so it holds only until that hash is changed. The
    // tests fill the hash before they start a run.
    const Receipt* receiptOfFile(const CameraFile& file) const override {
        const auto found = receipts.constFind(&file);
        return found == receipts.cend() ? nullptr : &*found;
    }
    // Answers from the receipt alone and never looks at the disk, which leaves it to the run's own
    // reading to find a copy that was changed or removed.
    bool copyOfFileIntact(const CameraFile& file) const override { return receipts.contains(&file); }
    const CameraFileList& listedFiles() const override { return files; }
    // Compares identity, so putting another device in held is how a test makes the phone change
    // during a run.
    bool holdsPhone(const CameraDevicePtr& phone) const override { return phone == held; }
    bool deletionOwnsWindow(const DeletionRun&) const override { return ownsWindow; }

    void deletionCheckBegan(qsizetype total) override { said.append(QStringLiteral("check of %1").arg(total)); }
    void deletionCheckProgressed(qsizetype, const QString& status) override { said.append(status); }
    // The run hands back the files that passed the check and waits for the host to go on; this
    // host does so at once, in the same call.
    void deletionCopiesChecked(DeletionRun& run, const CameraFileList& remaining) override {
        said.append(QStringLiteral("checked"));
        run.deleteFiles(remaining);
    }
    // On this path the details have to be taken from the run, whereas deletionEnded receives them
    // as an argument.
    void deletionKeptEverything(DeletionRun& run, const QString& message) override {
        said.append(message);
        endDetails = run.takeDetails();
    }
    void deletionReportedFailures(const QString& status) override { said.append(status); }
    void deletionEnded(DeletionRun&, const QString& message, const QString& details, bool incomplete,
                       bool owned) override {
        // Folds both flags into the text so that one string comparison covers them: an incomplete
        // end after the window was lost reads "… (incompleto) (tarde)", a complete one in time has
        // no suffix.
        said.append(message + (incomplete ? QStringLiteral(" (incompleto)") : QString()) +
                    (owned ? QString() : QStringLiteral(" (tarde)")));
        endDetails = details;
    }

    QHash<const CameraFile*, Receipt> receipts;
    CameraFileList files;
    CameraDevicePtr held;
    bool ownsWindow = true;
    QStringList said;
    QString endDetails;
};

/// Work handed to the main thread waits in its event queue, as the program's hop does.
void hopToMainThread(std::function<void()> work) {
    // Queued even when the caller is already on the main thread, so the work runs only once the
    // queue is drained.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void drainMainQueue() {
    // The pool is waited for first, because its workers post their results to the queue. Several
    // rounds follow, since work run from the queue may post more.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Three files known both to the phone and to the host, none with a receipt; a test adds copies
// with copy() and starts runs with start().
class DeletionRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        host.held = phone;
        for (const char* name : {"IMG_0.JPG", "IMG_1.JPG", "IMG_2.JPG"}) {
            CameraFileAttributes attributes;
            attributes.name = QString::fromLatin1(name);
            files.append(phone->addFile(attributes));
            host.files.append(files.constLast());
        }
    }
    /// The copy of `file` on disk, `bytes` long, and its receipt, which says it is `recordedSize` long.
    void copy(const FakeFilePtr& file, const QByteArray& bytes, std::optional<quint64> recordedSize = std::nullopt) {
        const QString path = root.filePath(*file->name());
        writeFile(path, bytes);
        // By default the receipt agrees with the disk. With copy(files[1], bytes, 11) ten bytes
        // are written but eleven recorded, which the check must report as changed.
        host.receipts.insert(file.get(), Receipt{path, recordedSize.value_or(quint64(bytes.size())), {}, {}});
    }
    // Callers may drop the result at once, as in start()->checkCopiesThenDelete(…): the pending
    // check or the phone's request keeps the run alive.
    std::shared_ptr<DeletionRun> start(const QString& details = QString()) {
        return std::make_shared<DeletionRun>(host, hopToMainThread, phone, root.path(), QStringLiteral("Borrando…"),
                                             details);
    }

    QTemporaryDir root;
    FakeDevicePtr phone = std::make_shared<FakeCameraDevice>();
    QList<FakeFilePtr> files;
    RecordingHost host;
};

// A file goes only if its copy matches its receipt. One bad copy holds back its own original and
// not the others, and when no copy passes, the phone is not asked at all.
TEST_F(DeletionRunTest, OnlyOriginalsWhoseCopiesReadBackWholeAreAskedOf) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        CameraFileList deleted; ///< empty: nothing asked of the phone
        QString said;           ///< the last thing the host heard before the phone's answer
        QString details;
    };
    const QByteArray bytes("0123456789");
    const QList<Case> cases = {
        {"every copy whole", [&] { copy(files[0], bytes); copy(files[1], bytes); },
         {files[0], files[1]}, QStringLiteral("checked"), QString()},
        {"a copy changed since",
         [&] {
             copy(files[0], bytes);
             copy(files[1], bytes, 11);
         },
         {files[0]}, QStringLiteral("checked"),
         QStringLiteral("IMG_1.JPG: ") + copyStateReason(CopyState::Changed) +
             QStringLiteral("; el original queda en el iPhone")},
        {"every copy gone",
         [&] {
             // The receipts are written first and the files removed afterwards, so the host still
             // calls both copies intact while the disk has neither.
             copy(files[0], bytes);
             copy(files[1], bytes);
             QFile::remove(root.filePath(QStringLiteral("IMG_0.JPG")));
             QFile::remove(root.filePath(QStringLiteral("IMG_1.JPG")));
         },
         {}, QStringLiteral("No se borró nada: ninguna copia coincide con la que se importó."),
         QStringLiteral("IMG_0.JPG: %1; el original queda en el iPhone\nIMG_1.JPG: %1; el original queda en el iPhone")
             .arg(copyStateReason(CopyState::Missing))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One host and one phone serve the whole table, so receipts, notes and requests of the
        // case before must go first.
        host.receipts.clear();
        host.said.clear();
        host.endDetails.clear();
        phone->deleteRequests.clear();
        c.arrange();
        start()->checkCopiesThenDelete({files[0], files[1]});
        drainMainQueue();
        EXPECT_EQ(host.said.constLast(), c.said);
        // With nothing left to delete the run is already over, and the reasons reached the host
        // through deletionKeptEverything.
        if (c.deleted.isEmpty()) {
            EXPECT_TRUE(phone->deleteRequests.isEmpty());
            EXPECT_EQ(host.endDetails, c.details);
            continue;
        }
        ASSERT_EQ(phone->deleteRequests.size(), 1);
        EXPECT_EQ(phone->deleteRequests[0].files, c.deleted);
        // Given from another thread, as a phone may do; the drain then brings the end of the run
        // to the main thread.
        phone->answerDelete(c.deleted, {}, std::nullopt, From::OtherThread);
        drainMainQueue();
        // The reason found during the check has to survive until the phone's answer and come out
        // with the end.
        EXPECT_EQ(host.endDetails, c.details);
    }
}

TEST_F(DeletionRunTest, LargeCopiesAreReadAwayFromTheMainThreadAndThePhoneMustStillBeHeld) {
    // The receipt's size decides where the check runs; the copy on disk is smaller, so it is changed.
    copy(files[0], QByteArray("abc"), DeletionRun::kCheckAtOnceBytes);
    copy(files[1], QByteArray("abc"));
    const std::shared_ptr<DeletionRun> run = start();
    run->checkCopiesThenDelete({files[0], files[1]});
    // The beginning is all that was said when the call returned: the reading is still going on
    // elsewhere, which gives the test room to change the host before draining.
    EXPECT_EQ(host.said, QStringList{QStringLiteral("check of 2")});
    // The phone changed while the copies were read: nothing leaves it, and the one whose copy is whole
    // stayed for that, not for its copy.
    host.held = std::make_shared<FakeCameraDevice>();
    drainMainQueue();
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
    EXPECT_EQ(host.said.constLast(), QStringLiteral("No se borró nada: el iPhone se desconectó."));

    // A later run took the window before the check ended: this one says nothing more.
    host.held = phone;
    host.said.clear();
    start()->checkCopiesThenDelete({files[0], files[1]});
    // Set after the check has begun, so the run loses the window midway. It must then neither
    // report nor ask the phone.
    host.ownsWindow = false;
    drainMainQueue();
    EXPECT_EQ(host.said, QStringList{QStringLiteral("check of 2")});
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
}

TEST_F(DeletionRunTest, ThePhonesAnswerEndsTheRunWithWhatCameBeforeAndWhyFilesStayed) {
    copy(files[0], QByteArray("abc"));
    copy(files[1], QByteArray("abc"));
    std::weak_ptr<DeletionRun> weak;
    {
        // The inner block drops the test's own reference, so that weak shows who else keeps the
        // run alive.
        const std::shared_ptr<DeletionRun> run = start(QStringLiteral("IMG_9.JPG: no se pudo copiar"));
        weak = run;
        run->checkCopiesThenDelete({files[0], files[1]});
    }
    // No drain before this: copies this small are checked within the call, and the request is
    // already there.
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    // The phone holds the run until it answers.
    EXPECT_FALSE(weak.expired());
    DeleteFailedHandler failed = phone->deleteRequests[0].deleteFailed;
    // Joining ends the handler's call, not its effect: what it handed to the main thread waits for
    // the drain.
    std::thread([&] { failed({{files[1], Error{{}, 1, QStringLiteral("IMG_1.JPG: otra fecha; queda en el iPhone.")}}}); })
        .join();
    drainMainQueue();
    EXPECT_EQ(host.said.constLast(), QStringLiteral("1 archivo(s) no pudieron borrarse."));
    phone->answerDelete({files[0]}, {files[1]}, std::nullopt, From::OtherThread);
    drainMainQueue();
    // One file the phone refused is enough to mark the end incomplete. The details below join the
    // note given at the start and the phone's reason, one per line, in that order.
    EXPECT_EQ(host.said.constLast(), QStringLiteral("Borrado terminado: 1 correctos, 1 con error. (incompleto)"));
    EXPECT_EQ(host.endDetails,
              QStringLiteral("IMG_9.JPG: no se pudo copiar\nIMG_1.JPG: otra fecha; queda en el iPhone."));
    EXPECT_TRUE(weak.expired());

    // An answer that arrives once a later run owns the window is still told, as such; its failures are not.
    host.said.clear();
    // Goes straight to deleteFiles, without a check, so files[2] is asked for although it has no
    // copy.
    start()->deleteFiles({files[2]});
    host.ownsWindow = false;
    failed = phone->deleteRequests[0].deleteFailed;
    std::thread([&] { failed({{files[2], Error{}}}); }).join();
    phone->answerDelete({}, {}, Error{{}, 1, QStringLiteral("El iPhone dejó de responder")}, From::OtherThread);
    drainMainQueue();
    EXPECT_EQ(host.said,
              QStringList{QStringLiteral("Borrado incompleto: El iPhone dejó de responder (incompleto) (tarde)")});
}

// Both the fixture's and the host's references to the phone are dropped. The run then ends in
// silence, calling neither deletionKeptEverything nor deletionEnded.
TEST_F(DeletionRunTest, APhoneThatIsGoneIsAskedNothing) {
    const std::shared_ptr<DeletionRun> run = start();
    phone.reset();
    host.held.reset();
    run->deleteFiles({files[0]});
    drainMainQueue();
    EXPECT_TRUE(host.said.isEmpty());
}

} // namespace
