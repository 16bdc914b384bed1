// The record keeper on its own, without a window or a phone: receipts staged, grouped, flushed on its
// writer thread, taken back when the disk fails them, and a large record read away from the main
// thread.

#include "ledger/record_keeper.h"

#include "tests/support/test_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

void drainMainQueue() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct Heard {
    QList<std::pair<qsizetype, bool>> loads; ///< receipts read, and whether in the background
    QStringList saveFailures;
    QList<std::pair<QStringList, TakenBackBecause>> takenBack; ///< keys
    QList<bool> flushes;
};

class ListeningDelegate final : public RecordKeeperDelegate {
public:
    explicit ListeningDelegate(Heard& heard, const RecordKeeper* const& keeper) : heard_(heard), keeper_(keeper) {}
    void recordKeeperDidLoad(const RecordReadResult&, bool readInBackground) override {
        heard_.loads.append({keeper_->record().size(), readInBackground});
    }
    void recordKeeperCouldNotSave(const SaveFailure& failure) override { heard_.saveFailures.append(failure.description); }
    void recordKeeperTookBack(const QList<PendingReceipt>& receipts, TakenBackBecause why) override {
        QStringList keys;
        for (const PendingReceipt& pending : receipts) {
            keys.append(pending.staged.key);
        }
        heard_.takenBack.append({keys, why});
    }
    void recordKeeperFlushedGroup(bool recorded) override { heard_.flushes.append(recorded); }

private:
    Heard& heard_;
    const RecordKeeper* const& keeper_;
};

class RecordKeeperTest : public ::testing::Test {
protected:
    RecordKeeperTest() : day(temp.filePath(QStringLiteral("2024/2024-03-07"))) {
        QDir().mkpath(day);
        folder = std::make_shared<OpenFolder>(::open(QFile::encodeName(day).constData(), O_RDONLY | O_DIRECTORY), day);
    }

    void makeKeeper(RecordKeeper::Writer writer = {}) {
        keeper = std::make_unique<RecordKeeper>(
            delegate, [this] { return directory; }, [this] { return clockMs; }, std::move(writer));
        keeperView = keeper.get();
    }

    /// A copy written into the day folder, staged with its receipt.
    /// `size` stands for the receipt's size when given: what the keeper counts of a large copy.
    void stageCopy(const QString& key, const QByteArray& bytes = "abcd", std::optional<quint64> size = {}) {
        const QString path = day + QLatin1Char('/') + key + QStringLiteral(".JPG");
        writeFile(path, bytes);
        Receipt receipt{path, size.value_or(quint64(bytes.size())), QDateTime::currentDateTimeUtc(),
                        QStringLiteral("iPhone")};
        keeper->stage(StagedReceipt{key, receipt, path, folder}, nullptr);
    }

    ImportRecord onDisk() const { return RecordStore(directory).load().record; }

    /// Turns the main thread's loop until `done`, for at most a few seconds.
    template <typename Done> bool waitUntil(Done done) {
        const QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }

    QTemporaryDir temp;
    QString directory = temp.filePath(QStringLiteral(".QuelmarImporter"));
    QString day;
    std::shared_ptr<OpenFolder> folder;
    qint64 clockMs = 0;
    Heard heard;
    const RecordKeeper* keeperView = nullptr;
    ListeningDelegate delegate{heard, keeperView};
    std::unique_ptr<RecordKeeper> keeper;
};

TEST_F(RecordKeeperTest, ReceiptsReachTheJournalAGroupAtATimeWithTheirDigests) {
    makeKeeper();
    keeper->load();
    stageCopy(QStringLiteral("a"));
    stageCopy(QStringLiteral("b"));
    // In memory at once; a group only once enough of them are there or the oldest is old enough.
    EXPECT_EQ(keeper->record().size(), 2);
    EXPECT_FALSE(keeper->groupDue());
    keeper->startGroupIfDue();
    EXPECT_EQ(onDisk().size(), 0);
    clockMs += RecordKeeper::kGroupMilliseconds;
    keeper->startGroupIfDue();
    EXPECT_TRUE(keeper->hasUnrecorded());

    ASSERT_TRUE(waitUntil([&] { return !heard.flushes.isEmpty(); }));
    EXPECT_EQ(heard.flushes, QList<bool>{true});
    EXPECT_FALSE(keeper->hasUnrecorded());
    const ImportRecord record = onDisk();
    ASSERT_EQ(record.size(), 2);
    ASSERT_TRUE(record.find(QStringLiteral("a"))->huella);
    EXPECT_TRUE(record.find(QStringLiteral("a"))->huella->startsWith(QStringLiteral("xxh3-128:")));
    EXPECT_EQ(keeper->record().find(QStringLiteral("a"))->huella, record.find(QStringLiteral("a"))->huella);
    EXPECT_TRUE(heard.takenBack.isEmpty());

    // Large copies make a group by their bytes alone, so that the disk reads them back early.
    stageCopy(QStringLiteral("c"), "abcd", RecordKeeper::kBytesPerGroup / 2);
    EXPECT_FALSE(keeper->groupDue());
    stageCopy(QStringLiteral("d"), "abcd", RecordKeeper::kBytesPerGroup / 2);
    EXPECT_TRUE(keeper->groupDue());
    EXPECT_TRUE(keeper->commitPending());
}

TEST_F(RecordKeeperTest, TheWriterAppendsTheGroupToTheJournalAndTheStoreTakesInWhatItWrote) {
    QList<std::function<void()>> held;
    makeKeeper([&](std::function<void()> flush) { held.append(std::move(flush)); });
    keeper->load();
    stageCopy(QStringLiteral("a"));
    clockMs += RecordKeeper::kGroupMilliseconds;
    keeper->startGroupIfDue();
    ASSERT_EQ(held.size(), 1);
    // The journal's flush waits on the disk as the copies' does: on the writer, before the main
    // thread hears of the group, which counts it as recorded only then.
    held.takeFirst()();
    EXPECT_TRUE(onDisk().find(QStringLiteral("a")));
    EXPECT_TRUE(keeper->hasUnrecorded());
    drainMainQueue();
    EXPECT_EQ(heard.flushes, QList<bool>{true});
    EXPECT_FALSE(keeper->hasUnrecorded());
    // The store knows its journal holds receipts, so that the end of the run folds them in.
    EXPECT_TRUE(keeper->journalHasEntries());
    keeper->settle();
    EXPECT_FALSE(keeper->journalHasEntries());
    EXPECT_TRUE(RecordStore(directory).load().record.find(QStringLiteral("a")));
}

TEST_F(RecordKeeperTest, ACopyTheDiskGivesBackChangedIsTakenBackAndItsEarlierReceiptReturns) {
    makeKeeper();
    keeper->load();
    const Receipt earlier{QStringLiteral("/antes/a.JPG"), 4, QDateTime::currentDateTimeUtc(), QStringLiteral("iPhone")};
    keeper->record().insert(QStringLiteral("a"), earlier);
    RecordStore::beforeReadBack = [](const QString& copyPath) {
        if (copyPath.endsWith(QLatin1String("/a.JPG"))) {
            QFile copy(copyPath);
            if (copy.open(QIODevice::ReadWrite)) {
                copy.write("X");
            }
        }
    };
    stageCopy(QStringLiteral("a"));
    stageCopy(QStringLiteral("b"));
    const bool committed = keeper->commitPending();
    RecordStore::beforeReadBack = nullptr;

    EXPECT_TRUE(committed);
    ASSERT_EQ(heard.takenBack.size(), 1);
    EXPECT_EQ(heard.takenBack[0].first, QStringList{QStringLiteral("a")});
    EXPECT_EQ(heard.takenBack[0].second, TakenBackBecause::CopyDiffers);
    EXPECT_EQ(*keeper->record().find(QStringLiteral("a")), earlier);
    // What the disk gave back is not the photo: nothing stands under its name.
    EXPECT_FALSE(QFileInfo::exists(day + QStringLiteral("/a.JPG")));
    const ImportRecord record = onDisk();
    EXPECT_FALSE(record.find(QStringLiteral("a")));
    EXPECT_TRUE(record.find(QStringLiteral("b")));
}

TEST_F(RecordKeeperTest, ACopyRemovedBeforeItsGroupIsWrittenIsTakenBackAndNeverReachesTheRecord) {
    makeKeeper();
    keeper->load();
    stageCopy(QStringLiteral("a"));
    stageCopy(QStringLiteral("b"));
    ASSERT_TRUE(QFile::remove(day + QStringLiteral("/a.JPG")));
    EXPECT_TRUE(keeper->commitPending());

    ASSERT_EQ(heard.takenBack.size(), 1);
    EXPECT_EQ(heard.takenBack[0].first, QStringList{QStringLiteral("a")});
    EXPECT_EQ(heard.takenBack[0].second, TakenBackBecause::CopyGone);
    EXPECT_FALSE(keeper->record().find(QStringLiteral("a")));
    // Folding the journal writes the record in memory: a receipt left there would reach the disk.
    ASSERT_FALSE(keeper->save());
    const ImportRecord record = onDisk();
    EXPECT_FALSE(record.find(QStringLiteral("a")));
    EXPECT_TRUE(record.find(QStringLiteral("b")));
}

TEST_F(RecordKeeperTest, AJournalThatCannotBeWrittenTakesBackTheGroupAndEverythingGatheredSince) {
    QList<std::function<void()>> held;
    makeKeeper([&](std::function<void()> flush) { held.append(std::move(flush)); });
    keeper->load();
    const Receipt earlier{QStringLiteral("/antes/a.JPG"), 4, QDateTime::currentDateTimeUtc(), QStringLiteral("iPhone")};
    keeper->record().insert(QStringLiteral("a"), earlier);
    stageCopy(QStringLiteral("a"));
    stageCopy(QStringLiteral("b"));
    clockMs += RecordKeeper::kGroupMilliseconds;
    keeper->startGroupIfDue();
    ASSERT_EQ(held.size(), 1);
    // A full group behind the one in flight: the phone should wait.
    for (qsizetype i = 0; i < RecordKeeper::kReceiptsPerGroup; ++i) {
        EXPECT_FALSE(keeper->full());
        stageCopy(QStringLiteral("c%1").arg(i));
    }
    EXPECT_TRUE(keeper->full());
    // The journal's place is taken by a folder.
    QDir().mkpath(directory + QStringLiteral("/importados.diario/bloqueo"));
    held.takeFirst()();
    ASSERT_TRUE(waitUntil([&] { return !heard.flushes.isEmpty(); }));

    EXPECT_EQ(heard.flushes, QList<bool>{false});
    EXPECT_EQ(heard.saveFailures.size(), 1);
    ASSERT_EQ(heard.takenBack.size(), 1);
    EXPECT_EQ(heard.takenBack[0].first.size(), 2 + RecordKeeper::kReceiptsPerGroup);
    EXPECT_EQ(heard.takenBack[0].second, TakenBackBecause::NotSaved);
    // Only what was recorded before the run counts: the earlier receipt, as it was.
    EXPECT_EQ(keeper->record().size(), 1);
    EXPECT_EQ(*keeper->record().find(QStringLiteral("a")), earlier);
    EXPECT_FALSE(keeper->hasUnrecorded());
    // The copies stay for a later run to adopt.
    EXPECT_TRUE(QFileInfo::exists(day + QStringLiteral("/b.JPG")));
}

TEST_F(RecordKeeperTest, ALargeRecordIsReadAwayFromTheMainThreadAndAReadOvertakenByAnotherIsDropped) {
    // Enough receipts to pass the size read in the background.
    ImportRecord large;
    for (int i = 0; i < 20000; ++i) {
        large.insert(QStringLiteral("clave-%1").arg(i),
                     Receipt{QStringLiteral("/copias/IMG_%1.HEIC").arg(i), 1000, QDateTime::currentDateTimeUtc(),
                             QStringLiteral("iPhone")});
    }
    ASSERT_FALSE(RecordStore(directory).save(large));
    const QString otherDirectory = temp.filePath(QStringLiteral("otro/.QuelmarImporter"));
    ImportRecord small;
    small.insert(QStringLiteral("k"), Receipt{QStringLiteral("/x"), 1, {}, {}});
    ASSERT_FALSE(RecordStore(otherDirectory).save(small));
    makeKeeper();

    keeper->load();
    EXPECT_TRUE(keeper->loading());
    EXPECT_TRUE(heard.loads.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !heard.loads.isEmpty(); }));
    EXPECT_FALSE(keeper->loading());
    EXPECT_EQ(heard.loads, (QList<std::pair<qsizetype, bool>>{{20000, true}}));

    // Read again, and overtaken at once by another destination's small record.
    keeper->load();
    directory = otherDirectory;
    keeper->load();
    EXPECT_FALSE(keeper->loading());
    QThreadPool::globalInstance()->waitForDone();
    drainMainQueue();
    EXPECT_EQ(heard.loads, (QList<std::pair<qsizetype, bool>>{{20000, true}, {1, false}}));
    EXPECT_EQ(keeper->record().size(), 1);
}

TEST_F(RecordKeeperTest, AKeeperGoneWhileItsGroupIsFlushedHearsNothingMore) {
    makeKeeper();
    keeper->load();
    stageCopy(QStringLiteral("a"));
    clockMs += RecordKeeper::kGroupMilliseconds;
    keeper->startGroupIfDue();
    keeper.reset();
    drainMainQueue();
    EXPECT_TRUE(heard.flushes.isEmpty());
}

} // namespace
