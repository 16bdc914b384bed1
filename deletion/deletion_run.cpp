/*
 * Takes a deletion from the user's request to the phone's answer. checkCopiesThenDelete() settles
 * which photos can go whole and has their recorded copies read back, at once or on a pool thread;
 * conclude() then drops the files whose copy failed and gives the host either the remaining files
 * or a message. The request to the phone is a separate call, deleteFiles(), which conclude()
 * leaves to others. Lines saying why files stay gather in details_ along the way and are handed
 * over when the phone has answered. Work done on other threads returns through hop_ before it
 * touches the host.
 */
#include "deletion/deletion_run.h"
#include "deletion/photo_assets.h"
#include "ledger/copy_check.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThreadPool>

#include <utility>

struct DeletionRun::Entry {
    CameraFilePtr file;
    CopyToCheck copy;
    CopyState state = CopyState::Intact;
};

namespace {

/// Checks every entry's copy, in order; `checked` is told after each.
template <typename Entries>
void checkEntries(const QString& root, Entries& entries, const std::function<void(qsizetype)>& checked) {
    // Built in the order of `entries`, so the index reported for a copy is also the index of its
    // entry.
    QList<CopyToCheck> copies;
    for (const auto& entry : entries) {
        copies.append(entry.copy);
    }
    checkCopies(root, copies, [&](qsizetype i, CopyState state) {
        entries[i].state = state;
        // The check that runs at once passes no callback, and calling an empty std::function would
        // throw.
        if (checked) {
            checked(i);
        }
        return true;
    });
}

} // namespace

DeletionRun::DeletionRun(DeletionRunHost& host, MainThreadHop hop, CameraDevicePtr phone, QString destinationRoot,
                         QString reason, QString details)
    : host_(host), hop_(std::move(hop)), phone_(std::move(phone)), destinationRoot_(std::move(destinationRoot)),
      reason_(std::move(reason)), details_(std::move(details)) {}

void DeletionRun::addDetails(const QStringList& lines) {
    if (lines.isEmpty()) {
        return;
    }
    // The separator goes in only between blocks: "a" followed by the lines "b" and "c" becomes
    // three lines, with no blank one at the start.
    if (!details_.isEmpty()) {
        details_ += QLatin1Char('\n');
    }
    details_ += lines.join(QLatin1Char('\n'));
}

void DeletionRun::checkCopiesThenDelete(const CameraFileList& requested) {
    // A photo's Live Photo video and edited version leave the phone with it: with it here when their
    // copies are verified too, or not at all.
    const auto nameOf = [this](const CameraFile& file) { return host_.nameOfFile(file); };
    // The intact-copy question is put only for files that would join the request; the requested
    // ones with a receipt are read back below.
    const AssetDeletion whole = withWholeAssets(
        requested, host_.listedFiles(), [this](const CameraFile& file) { return host_.copyOfFileIntact(file); }, nameOf);
    const CameraFileList& items = whole.toDelete;
    addDetails(whole.reasons);
    // The originals whose copies vouch for them: each copy is read back before its original goes.
    auto entries = std::make_shared<QList<Entry>>();
    quint64 bytes = 0;
    for (const CameraFilePtr& file : items) {
        const Receipt* receipt = host_.receiptOfFile(*file);
        if (receipt && receipt->ruta) {
            entries->append({file, CopyToCheck{*receipt->ruta, receipt->tamano.value_or(0), receipt->huella}});
            bytes += receipt->tamano.value_or(0);
        }
    }
    // The sum uses the sizes in the receipts, not the number of files. With nothing to read back
    // it is 0, so the host hears the outcome before this call returns; exactly 33554432 bytes
    // already goes to the pool.
    if (bytes < kCheckAtOnceBytes) {
        checkEntries(destinationRoot_, *entries, {});
        conclude(*entries, items);
        return;
    }
    // Announced before the task starts, so that no progress report can come ahead of it.
    host_.deletionCheckBegan(entries->size());
    // The task holds the run alive and takes its own copy of `items`, which here refers to a local
    // that dies on return.
    QThreadPool::globalInstance()->start([run = shared_from_this(), entries, items] {
        QElapsedTimer sinceReport;
        sinceReport.start();
        checkEntries(run->destinationRoot_, *entries, [&](qsizetype i) {
            // Limits reports to one every 250 ms, so many small copies don't flood the main
            // thread; the last count may go unreported.
            if (sinceReport.elapsed() >= 250) {
                sinceReport.restart();
                // Only numbers travel, because this thread is still writing the entries. The index
                // starts at 0, hence the + 1.
                run->hop_([run, checked = i + 1, total = entries->size()] {
                    if (run->host_.deletionOwnsWindow(*run)) {
                        run->host_.deletionCheckProgressed(
                            checked,
                            QStringLiteral("Comprobando las copias antes de borrar: %1 de %2…").arg(checked).arg(total));
                    }
                });
            }
        });
        // Posted after the last copy is read, so the entries are no longer being written when
        // conclude() reads them. If a later run has taken the window by then, this one stops
        // without asking for any deletion.
        run->hop_([run, entries, items] {
            if (run->host_.deletionOwnsWindow(*run)) {
                run->conclude(*entries, items);
            }
        });
    });
}

void DeletionRun::conclude(const QList<Entry>& entries, const CameraFileList& items) {
    QSet<const CameraFile*> kept;
    QStringList why;
    for (const Entry& entry : entries) {
        if (entry.state != CopyState::Intact) {
            kept.insert(entry.file.get());
            why.append(QStringLiteral("%1: %2; el original queda en el iPhone")
                           .arg(host_.nameOfFile(*entry.file), copyStateReason(entry.state)));
        }
    }
    CameraFileList checked;
    for (const CameraFilePtr& file : items) {
        if (!kept.contains(file.get())) {
            checked.append(file);
        }
    }
    addDetails(why);
    // A file kept for its copy keeps the other files of its photo too.
    const AssetDeletion together = withWholeAssets(
        checked, host_.listedFiles(), [](const CameraFile&) { return false; },
        [this](const CameraFile& file) { return host_.nameOfFile(file); });
    addDetails(together.reasons);
    const CameraFileList& remaining = together.toDelete;
    // Reading may have taken long: the phone can be gone, or the window can hold another one.
    const CameraDevicePtr phone = phone_.lock();
    if (!remaining.isEmpty() && phone && host_.holdsPhone(phone)) {
        host_.deletionCopiesChecked(*this, remaining);
        return;
    }
    QString message;
    if (!remaining.isEmpty()) {
        // Their copies checked whole, but the phone went away while they were read.
        message = QStringLiteral("No se borró nada: el iPhone se desconectó.");
    } else if (why.isEmpty()) {
        message = QStringLiteral("No se borró nada: ninguno de estos archivos puede dejar el iPhone sin los demás "
                                 "de su foto.");
    } else {
        message = QStringLiteral("No se borró nada: ninguna copia coincide con la que se importó.");
    }
    host_.deletionKeptEverything(*this, message);
}

void DeletionRun::deleteFiles(const CameraFileList& items) {
    const CameraDevicePtr phone = phone_.lock();
    if (!phone) {
        return;
    }
    // Weak, since failure reports may come any number of times; the completion below is what keeps
    // the run alive until the answer.
    const std::weak_ptr<DeletionRun> weakRun = weak_from_this();
    phone->requestDeleteFiles(
        items,
        [hop = hop_, weakRun](QList<DeleteFailure> failures) {
            QStringList reasons;
            for (const DeleteFailure& failure : failures) {
                if (!failure.error.description.isEmpty()) {
                    reasons.append(failure.error.description);
                }
            }
            // The count includes failures without a description: three failures, one of them
            // unexplained, give a count of 3 and two reasons.
            hop([weakRun, count = failures.size(), reasons] {
                const std::shared_ptr<DeletionRun> run = weakRun.lock();
                if (count > 0 && run && run->host_.deletionOwnsWindow(*run)) {
                    run->host_.deletionReportedFailures(QStringLiteral("%1 archivo(s) no pudieron borrarse.").arg(count));
                    // The alert at the end says why each one stayed on the phone.
                    run->addDetails(reasons);
                }
            });
        },
        [hop = hop_, run = shared_from_this()](DeleteResult result, MaybeError error) {
            hop([run, result = std::move(result), error = std::move(error)] {
                const qsizetype deleted = result.deleted ? result.deleted->size() : 0;
                const qsizetype failed = result.failed ? result.failed->size() : 0;
                const QString message =
                    error ? QStringLiteral("Borrado incompleto: %1").arg(error->description)
                          : QStringLiteral("Borrado terminado: %1 correctos, %2 con error.").arg(deleted).arg(failed);
                const bool incomplete = error || failed > 0;
                // Called even when a later run owns the window; the last argument tells the host
                // which case it is.
                run->host_.deletionEnded(*run, message, run->takeDetails(), incomplete,
                                         run->host_.deletionOwnsWindow(*run));
            });
        });
}
