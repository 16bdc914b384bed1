#include "ledger/record_keeper.h"

#include "device/main_thread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <memory>
#include <unistd.h>

namespace {

/// About 6,000 receipts, read in some 40 ms: below this the window waits for the record.
constexpr qint64 kRecordReadInBackgroundFromBytes = 2 << 20;

QList<StagedReceipt> stagedOf(const QList<PendingReceipt>& group) {
    QList<StagedReceipt> staged;
    staged.reserve(group.size());
    for (const PendingReceipt& pending : group) {
        staged.append(pending.staged);
    }
    return staged;
}


} // namespace

RecordKeeper::RecordKeeper(RecordKeeperDelegate& delegate, std::function<QString()> directory,
                           std::function<qint64()> clock, Writer writer)
    : delegate_(delegate), directory_(std::move(directory)), clock_(std::move(clock)), writer_(std::move(writer)) {
    ownWriter_.setMaxThreadCount(1);
    ownWriter_.setObjectName(QStringLiteral("record-writer"));
}

RecordKeeper::~RecordKeeper() { ownWriter_.waitForDone(); }

void RecordKeeper::load() {
    settle();
    const quint64 generation = ++lastLoad_;
    loadingGeneration_ = 0;
    record_ = ImportRecord();
    store_ = RecordStore(directory_());
    auto store = std::make_shared<RecordStore>(store_.metadataDirectory());
    // The journal beside it is kept small; the property list is what grows with the history.
    if (QFileInfo(store->recordPath()).size() < kRecordReadInBackgroundFromBytes) {
        RecordReadResult read = store->load();
        adopt(std::move(*store), std::move(read), false);
        return;
    }
    // A record of 100,000 receipts takes more than a second to read: the window must not freeze.
    loadingGeneration_ = generation;
    QThreadPool::globalInstance()->start([keeper = QPointer(this), store, generation] {
        auto read = std::make_shared<RecordReadResult>(store->load());
        postToMainThread(keeper, [store, read, generation](RecordKeeper& self) {
            if (generation == self.loadingGeneration_) {
                self.loadingGeneration_ = 0;
                self.adopt(std::move(*store), std::move(*read), true);
            }
        });
    });
}

void RecordKeeper::adopt(RecordStore store, RecordReadResult read, bool readInBackground) {
    store_ = std::move(store);
    record_ = std::move(read.record);
    delegate_.recordKeeperDidLoad(read, readInBackground);
}

void RecordKeeper::followDirectory() {
    if (const QString directory = directory_(); store_.metadataDirectory() != directory) {
        store_ = RecordStore(directory);
    }
}

std::optional<SaveFailure> RecordKeeper::save() {
    followDirectory();
    return store_.save(record_);
}

std::optional<SaveFailure> RecordKeeper::writeProblem(qsizetype plannedReceipts) {
    followDirectory();
    return store_.checkWritable(record_, plannedReceipts);
}

void RecordKeeper::stage(StagedReceipt staged, CameraFilePtr file) {
    PendingReceipt pending{std::move(staged), std::move(file)};
    const QString& key = pending.staged.key;
    if (const Receipt* existing = record_.find(key)) {
        pending.previous = *existing;
    }
    record_.insert(key, pending.staged.receipt);
    if (pending_.isEmpty()) {
        pendingSinceMs_ = clock_();
        pendingBytes_ = 0;
    }
    pendingBytes_ += pending.staged.receipt.tamano.value_or(0);
    pending_.append(std::move(pending));
}

bool RecordKeeper::groupDue() const {
    return !pending_.isEmpty() && (pending_.size() >= kReceiptsPerGroup || pendingBytes_ >= kBytesPerGroup ||
                                   clock_() - pendingSinceMs_ >= kGroupMilliseconds);
}

void RecordKeeper::startGroupIfDue() {
    if (!inFlight_ && groupDue()) {
        startGroup();
    }
}

RecordKeeper::GroupWritten RecordKeeper::writeGroup(const QList<StagedReceipt>& staged, JournalState journal) {
    GroupWritten written{RecordStore::makeCopiesDurable(staged), std::nullopt, std::move(journal)};
    if (!written.copies.failure) {
        written.appendFailure = RecordStore::appendToJournal(written.journal, written.copies.durable);
    }
    return written;
}

void RecordKeeper::startGroup() {
    GroupInFlight& inFlight = inFlight_.emplace();
    inFlight.ticket = ++lastTicket_;
    inFlight.group = std::exchange(pending_, {});
    auto promise = std::make_shared<std::promise<GroupWritten>>();
    inFlight.written = promise->get_future();
    // The flush and the journal's own flush wait on the disk; meanwhile the main thread goes on
    // taking in copies, and the phone goes on sending them.
    std::function<void()> flush = [keeper = QPointer(this), promise, staged = stagedOf(inFlight.group),
                                   ticket = inFlight.ticket, journal = storeForReceipts().journal()] {
        promise->set_value(writeGroup(staged, journal));
        postToMainThread(keeper, [ticket](RecordKeeper& self) { self.groupFlushed(ticket); });
    };
    if (writer_) {
        writer_(std::move(flush));
    } else {
        ownWriter_.start(std::move(flush));
    }
}

void RecordKeeper::groupFlushed(quint64 ticket) {
    // A wait for the group (a commit) took it in already.
    if (!inFlight_ || inFlight_->ticket != ticket) {
        return;
    }
    delegate_.recordKeeperFlushedGroup(finishGroupInFlight());
}

bool RecordKeeper::finishGroupInFlight() {
    if (!inFlight_) {
        return true;
    }
    GroupInFlight done = std::move(*inFlight_);
    inFlight_.reset();
    return recordGroup(done.group, done.written.get());
}

bool RecordKeeper::commitPending() {
    if (!finishGroupInFlight()) {
        return false;
    }
    if (pending_.isEmpty()) {
        return true;
    }
    const QList<PendingReceipt> group = std::exchange(pending_, {});
    return recordGroup(group, writeGroup(stagedOf(group), storeForReceipts().journal()));
}

void RecordKeeper::settle() {
    commitPending();
    if (store_.journalHasEntries()) {
        if (const std::optional<SaveFailure> failure = store_.save(record_)) {
            delegate_.recordKeeperCouldNotSave(*failure);
        }
    }
}

RecordStore& RecordKeeper::storeForReceipts() {
    if (store_.metadataDirectory().isEmpty()) {
        store_ = RecordStore(directory_());
    }
    return store_;
}

bool RecordKeeper::recordGroup(const QList<PendingReceipt>& group, const GroupWritten& written) {
    storeForReceipts();
    const DurableCopies& copies = written.copies;
    std::optional<SaveFailure> failure = copies.failure;
    if (!failure) {
        takeBackUnvouched(group, copies);
        // The digest each copy was checked against goes into its receipt, for later checks. Most
        // receipts have it already, from the download; putting one back costs a walk of the record.
        for (const StagedReceipt& durable : copies.durable) {
            if (const Receipt* held = record_.find(durable.key);
                held && held->ruta == durable.receipt.ruta && held->huella != durable.receipt.huella) {
                record_.insert(durable.key, durable.receipt);
            }
        }
        store_.adoptJournal(written.journal);
        failure = written.appendFailure;
    }
    if (!failure) {
        if (store_.journalNeedsFolding() && !hasUnrecorded()) {
            if (const std::optional<SaveFailure> notFolded = save()) {
                delegate_.recordKeeperCouldNotSave(*notFolded);
            }
        }
        return true;
    }
    delegate_.recordKeeperCouldNotSave(*failure);
    // Receipts that are not on disk must not let the phone's originals be deleted, nor count as
    // done: the copies stay, for a later run to adopt. The run stops here, so the receipts gathered
    // since go back too.
    const QList<PendingReceipt> taken = group + std::exchange(pending_, {});
    for (auto it = taken.crbegin(); it != taken.crend(); ++it) {
        putBack(*it);
    }
    delegate_.recordKeeperTookBack(taken, TakenBackBecause::NotSaved);
    return false;
}

void RecordKeeper::takeBackUnvouched(const QList<PendingReceipt>& group, const DurableCopies& copies) {
    const auto entriesOf = [](const QList<StagedReceipt>& list) {
        QSet<std::pair<QString, QString>> entries;
        for (const StagedReceipt& staged : list) {
            entries.insert({staged.key, staged.copyPath});
        }
        return entries;
    };
    const QSet<std::pair<QString, QString>> durable = entriesOf(copies.durable);
    const QSet<std::pair<QString, QString>> mismatched = entriesOf(copies.mismatched);
    QList<PendingReceipt> differ;
    QList<PendingReceipt> gone;
    for (const PendingReceipt& pending : group) {
        const std::pair<QString, QString> entry{pending.staged.key, pending.staged.copyPath};
        if (durable.contains(entry)) {
            continue;
        }
        putBack(pending);
        if (!mismatched.contains(entry)) {
            gone.append(pending);
            continue;
        }
        // What the disk gave back is not the photo: it must not stand under the photo's name.
        if (pending.staged.folder) {
            ::unlinkat(pending.staged.folder->fd(),
                       QFile::encodeName(QFileInfo(pending.staged.copyPath).fileName()).constData(), 0);
        }
        differ.append(pending);
    }
    if (!differ.isEmpty()) {
        delegate_.recordKeeperTookBack(differ, TakenBackBecause::CopyDiffers);
    }
    if (!gone.isEmpty()) {
        delegate_.recordKeeperTookBack(gone, TakenBackBecause::CopyGone);
    }
}

void RecordKeeper::putBack(const PendingReceipt& pending) {
    record_.erase(pending.staged.key);
    if (pending.previous) {
        record_.insert(pending.staged.key, *pending.previous);
    }
}
