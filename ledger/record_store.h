#pragma once

#include "files/open_folder.h"
#include "ledger/import_record.h"

#include <QString>
#include <QStringList>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

/// Which file stands at a path: another inode, size or modification time means it was replaced or
/// changed since it was seen.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileStamp& other) const;
};
/// The stamp of the item at `path`; nullopt when there is none.
std::optional<FileStamp> stampOf(const QString& path);

/// Why a save wrote nothing.
enum class SaveFailureKind {
    FolderNotCreated, ///< the metadata folder cannot be made; `description` is the system's
    NotWritten,       ///< the record cannot be written
};
struct SaveFailure {
    SaveFailureKind kind = SaveFailureKind::NotWritten;
    QString description;
};
/// What the user is told of it: the system's description for the folder, else that the record was
/// not saved.
QString saveFailureMessage(const SaveFailure& failure);

/// A verified copy whose receipt is kept in memory until the copy and the receipt are durable.
struct StagedReceipt {
    QString key;
    Receipt receipt;
    QString copyPath;  ///< the copy, in its day folder
    /// The day folder held open, when the copy was made there: the copy is flushed through it, never
    /// through a path that may have been redirected since.
    std::shared_ptr<const OpenFolder> folder = {};
    /// Files written with the copy (its edits) that are flushed with it but not recorded: names in
    /// the same folder.
    QStringList companions = {};
};

/// What making a group's copies durable found.
struct DurableCopies {
    std::optional<SaveFailure> failure;
    /// The entries whose copies are on disk, each with the digest its copy was checked against: a
    /// copy removed since it was verified has none.
    QList<StagedReceipt> durable;
    /// The entries whose copies the disk gave back with other bytes than were written.
    QList<StagedReceipt> mismatched;
};

/// Where the journal of a destination stands, as a store last wrote or read it: what appending to it
/// needs, so that a group can be appended on the writer's thread while the store stays on the main one.
struct JournalState {
    QString directory;
    qint64 bytes = 0;
    quint64 generation = 0;
};

/// Whether `type` (statfs's f_type) is a local journalling file system (ext4, xfs, btrfs), where one
/// flush of the file system writes every file's data and every folder's entries.
bool isLocalJournallingFileSystem(unsigned long type);
/// Whether a group's copies on a file system of `type` are made durable with one flush of the file
/// system rather than one per file: only on a local journalling one, and only when what else waits
/// to be written there (`awaitingWriteback`, unknown when absent) is little beside the group.
bool flushWholeFileSystem(unsigned long type, std::optional<quint64> awaitingWriteback, quint64 groupBytes);

/// The import record of one destination on disk: "importados.plist" in the metadata folder, and
/// beside it the journal "importados.diario" of receipts not yet folded into it.
///
/// Rewriting a record of 100,000 receipts for every copy would cost more than the copy, so receipts
/// are appended to the journal, a group at a time, and folded into the property list at the end of a
/// run, at quitting and when the journal grows past a bound. Reading the record replays the journal;
/// a journal cut short by a crash is read up to its last whole entry.
///
/// Other instances of the program may write the same record. Writers take an advisory lock on
/// "importados.lock" beside it, held only while they read, merge and write; a save that finds on
/// disk another file than the one it last read or wrote reads that file again and merges it first,
/// so that neither instance loses the other's receipts.
class RecordStore {
public:
    RecordStore() = default;
    explicit RecordStore(QString metadataDirectory);

    const QString& metadataDirectory() const { return directory_; }
    QString recordPath() const;

    /// Reads the record, replays the journal over it, and remembers which file it read.
    RecordReadResult load();

    /// Writes `record` as the property list and empties the journal, after merging into it what
    /// another writer saved since the last load or save and what the journal holds. A record on disk
    /// that cannot be read is set aside under another name first, never replaced. On failure
    /// `record` keeps every receipt it had.
    std::optional<SaveFailure> save(ImportRecord& record);

    /// Makes the copies of `staged` durable, their data and their folders' entries, and only then
    /// appends their receipts to the journal and flushes it: after a success no crash can lose a
    /// receipt, and no receipt can outlive its copy.
    std::optional<SaveFailure> commitGroup(const QList<StagedReceipt>& staged);
    /// The first half of commitGroup: flushes the copies' data and their folders' entries, then reads
    /// each copy back from the disk (its cached pages dropped) and compares its digest with the one
    /// taken as it arrived (or, when the phone took none, as it was in memory before the flush). It
    /// reads and writes no record, so it may run on any thread while the store is used elsewhere.
    static DurableCopies makeCopiesDurable(const QList<StagedReceipt>& staged);
    /// Called with each copy's path after its flush and before it is read back: where a test changes
    /// what the disk holds. Empty in the program.
    static std::function<void(const QString& copyPath)> beforeReadBack;
    /// The second half: appends the receipts of copies already durable to the journal and flushes it.
    std::optional<SaveFailure> appendToJournal(const QList<StagedReceipt>& durable);
    /// The same away from the store, on any thread: `journal` follows what was written, for the
    /// store to take in with `adoptJournal`, failed or not.
    static std::optional<SaveFailure> appendToJournal(JournalState& journal, const QList<StagedReceipt>& durable);
    JournalState journal() const { return {directory_, journalBytes_, generation_}; }
    /// Takes in an append made away from the store, when it was to this store's journal.
    void adoptJournal(const JournalState& journal);

    /// Whether the journal holds receipts not yet folded into the property list.
    bool journalHasEntries() const { return journalBytes_ > 0; }
    /// Whether the journal has grown past the size at which it is folded.
    bool journalNeedsFolding() const;

    /// Whether `record` could be saved now: the metadata folder can be made, the record file is a
    /// file that can be replaced, and the disk has room for it. Writes nothing but the folder and
    /// the lock file; removes temporary records a crash left.
    /// `plannedReceipts` is how many receipts the coming run may add.
    std::optional<SaveFailure> checkWritable(const ImportRecord& record, qsizetype plannedReceipts);

private:
    /// Flushes the files `fds` (copies and companions) and the folders of `written`; answers the
    /// errno of a failure. `flushed` is told how many of `fds`, from the first, are on disk, as
    /// that grows.
    static std::optional<int> flushFiles(const std::vector<int>& fds, const QList<StagedReceipt>& written,
                                         quint64 groupBytes, const std::function<void(size_t)>& flushed);

    QString directory_;
    /// The record file last read or written; nullopt when there was none.
    std::optional<FileStamp> stamp_;
    /// The record last seen could not be read: it is set aside before anything replaces it.
    bool needsSetAside_ = false;
    /// Size of the journal as this store last wrote or read it.
    qint64 journalBytes_ = 0;
    /// The lock file's generation when this store last read or wrote the record or the journal.
    quint64 generation_ = 0;
    /// ImportRecord::writtenMark() of the record as the file stamp_ holds it; 0 when unknown.
    quint64 writtenMark_ = 0;
    /// The content of that file, kept when entries can be added at its end (empty otherwise): a
    /// save then writes it with the entries added since, instead of encoding every receipt again.
    QByteArray fileContent_;
};

/// An advisory lock (flock) on a file, held until destruction. Creates the file when missing.
class FileLock {
public:
    /// Waits for the lock. Check `error()` before relying on it.
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// errno of the failure to open or lock; 0 when the lock is held.
    int error() const { return error_; }

    /// How many times writers have changed what the lock guards, as kept in the lock file itself:
    /// on a network share, a file's cached attributes may not show another computer's write, but
    /// what is read under the lock does. 0 when none was written.
    quint64 generation() const;
    /// Counts one more change; answers the new generation.
    quint64 bumpGeneration();

private:
    int fd_ = -1;
    int error_ = 0;
};
