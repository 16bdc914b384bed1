#pragma once

#include "device/camera_service.h"
#include "ledger/import_record.h"
#include "ledger/record_store.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <future>
#include <optional>

/// A verified copy whose receipt is in the record in memory but not yet durable, with its file and
/// the receipt it replaced, given back should it be taken back.
struct PendingReceipt {
    StagedReceipt staged;
    CameraFilePtr file;
    std::optional<Receipt> previous = {};
};

/// Why receipts were taken back out of the record in memory.
enum class TakenBackBecause {
    CopyDiffers, ///< the disk gave the copy back with other bytes than arrived; the copy is removed
    CopyGone,    ///< the copy was removed from the disk before it was made durable
    NotSaved,    ///< the journal could not be written; the copies stay for a later run to adopt
};

/// What the keeper tells its owner, always on the main thread.
class RecordKeeperDelegate {
public:
    virtual ~RecordKeeperDelegate() = default;
    /// A record was read (its receipts are the keeper's already): at once, or, for a large one, later.
    virtual void recordKeeperDidLoad(const RecordReadResult& read, bool readInBackground) = 0;
    /// The record or its journal could not be written.
    virtual void recordKeeperCouldNotSave(const SaveFailure& failure) = 0;
    /// These receipts left the record in memory: none of them counts as imported any more.
    virtual void recordKeeperTookBack(const QList<PendingReceipt>& receipts, TakenBackBecause why) = 0;
    /// The writer answered for the group it was flushing, and its receipts were recorded or not.
    virtual void recordKeeperFlushedGroup(bool recorded) = 0;
};

/// The import record of the destination as the running program holds it: the receipts in memory,
/// those whose copies are not durable yet, the group of copies its writer thread is flushing, and the
/// read of a large record away from the main thread. Lives on the main thread.
///
/// A receipt enters the record in memory at once, so that the table shows it, and the journal on
/// disk only after its copy is durable and read back whole, in groups: one flush for many small
/// files, and never much to copy again after a crash.
class RecordKeeper final : public QObject {
public:
    /// Runs a group's flush away from the main thread.
    using Writer = std::function<void(std::function<void()>)>;
    /// Copies are made durable in groups of at most this many, or this old, ...
    static constexpr qsizetype kReceiptsPerGroup = 256;
    static constexpr qint64 kGroupMilliseconds = 500;
    /// ... or this many bytes: the disk reads a group back while the phone sends the next one, so a
    /// group that waits for many large copies would leave the disk idle, then keep the run waiting.
    static constexpr quint64 kBytesPerGroup = 16 * 1024 * 1024;

    /// `directory` answers the metadata folder of the destination in use; `clock` milliseconds from
    /// any fixed point; `writer`, when empty, the keeper's own thread.
    RecordKeeper(RecordKeeperDelegate& delegate, std::function<QString()> directory,
                 std::function<qint64()> clock, Writer writer = {});
    /// Waits for a flush under way: it answers to this keeper.
    ~RecordKeeper() override;
    RecordKeeper(const RecordKeeper&) = delete;
    RecordKeeper& operator=(const RecordKeeper&) = delete;

    ImportRecord& record() { return record_; }
    const ImportRecord& record() const { return record_; }

    /// Reads the record of the destination in use: at once when it is small, otherwise on another
    /// thread while the window and the phone go on. Receipts still on their way are recorded first,
    /// in the record they were made for; a read overtaken by another is dropped.
    void load();
    /// A large record is being read; what is imported is not known yet.
    bool loading() const { return loadingGeneration_ != 0; }

    /// Writes the whole record and empties the journal.
    std::optional<SaveFailure> save();
    /// Why the record cannot take `plannedReceipts` more receipts now, or nullopt.
    std::optional<SaveFailure> writeProblem(qsizetype plannedReceipts);
    bool journalHasEntries() const { return store_.journalHasEntries(); }
    bool journalNeedsFolding() const { return store_.journalNeedsFolding(); }

    /// Puts the receipt of a verified copy into the record; it reaches the disk with the next group.
    void stage(StagedReceipt staged, CameraFilePtr file);
    /// Receipts in memory whose copies are not yet durable, or a group being flushed.
    bool hasUnrecorded() const { return !pending_.isEmpty() || inFlight_.has_value(); }
    /// A full group waits behind the one being flushed: more copies now would only pile up.
    bool full() const { return inFlight_ && pending_.size() >= kReceiptsPerGroup; }
    /// Whether the pending receipts make a group: enough of them, or the oldest old enough.
    bool groupDue() const;
    /// Hands the pending receipts' copies to the writer when they make a group and none is in flight.
    void startGroupIfDue();
    /// Makes every pending receipt durable now, the group in flight first; answers whether all are.
    bool commitPending();
    /// Commits what is pending and folds the journal into the record, as at the end of a run.
    void settle();

private:
    /// What was done with a group: its copies made durable and read back, and, when none failed
    /// outright, the receipts of those that matched appended to the journal.
    struct GroupWritten {
        DurableCopies copies;
        std::optional<SaveFailure> appendFailure;
        /// The journal as the append left it, for the store to take in.
        JournalState journal;
    };
    struct GroupInFlight {
        quint64 ticket = 0;
        QList<PendingReceipt> group;
        std::future<GroupWritten> written;
    };

    /// Makes the copies of `staged` durable and appends their receipts to `journal`: on the writer's
    /// thread for a group in flight, on the main one for a commit.
    static GroupWritten writeGroup(const QList<StagedReceipt>& staged, JournalState journal);
    void startGroup();
    void groupFlushed(quint64 ticket);
    bool finishGroupInFlight();
    /// Records `group`, whose copies and receipts `written` made durable. On failure takes them back
    /// out of the record, with those gathered since.
    bool recordGroup(const QList<PendingReceipt>& group, const GroupWritten& written);
    /// The store the receipts are recorded in: a change of destination waits for them.
    RecordStore& storeForReceipts();
    /// The copies of `group` that nothing on the disk vouches for: those the disk gave back with other
    /// bytes (their files removed), and those removed since they were verified. Their receipts are
    /// taken back.
    void takeBackUnvouched(const QList<PendingReceipt>& group, const DurableCopies& copies);
    /// The receipt `pending` replaced comes back in its place.
    void putBack(const PendingReceipt& pending);
    /// The store follows the destination in use, keeping the receipts in memory.
    void followDirectory();
    void adopt(RecordStore store, RecordReadResult read, bool readInBackground);

    RecordKeeperDelegate& delegate_;
    std::function<QString()> directory_;
    std::function<qint64()> clock_;
    Writer writer_;
    ImportRecord record_;
    RecordStore store_;
    QList<PendingReceipt> pending_;
    qint64 pendingSinceMs_ = 0;
    quint64 pendingBytes_ = 0;
    std::optional<GroupInFlight> inFlight_;
    quint64 lastTicket_ = 0;
    /// The read under way on another thread (0: none); one overtaken by another destination's is dropped.
    quint64 loadingGeneration_ = 0;
    quint64 lastLoad_ = 0;
    /// Its own thread, so that a flush never queues behind thumbnails on Qt's shared pool.
    QThreadPool ownWriter_;
};
