#pragma once

#include "ledger/import_record.h"

#include <QString>
#include <QStringList>

#include <functional>

#include <optional>

/// A recorded copy to be checked against its receipt.
struct CopyToCheck {
    QString path;
    quint64 size = 0;
    std::optional<QString> digest; ///< absent in receipts written before digests were kept
};

enum class CopyState {
    Intact,  ///< there, with its recorded size and, when the receipt has one, its digest
    Missing, ///< not there, or reached only through a symbolic link below the destination
    Changed, ///< there, with another size or other bytes
};

/// Reads the copy back from the disk, its cached pages dropped first, and compares it with its
/// receipt; a receipt without a digest is compared by size alone. `root` is the destination: a
/// copy below it is reached without following links.
CopyState checkCopy(const QString& root, const CopyToCheck& copy);

/// Checks `copies` as checkCopy does, in their order, the disk asked for the copies ahead of the one
/// being read; `checked` is told of each and stops the check by answering false.
void checkCopies(const QString& root, const QList<CopyToCheck>& copies,
                 const std::function<bool(qsizetype index, CopyState state)>& checked);

/// What the user is told of a copy that is not intact.
QString copyStateReason(CopyState state);

/// What checking every copy a record vouches for found.
struct RecordedCopiesCheck {
    qsizetype checked = 0;
    qsizetype byContent = 0; ///< of those, how many against their digest; the others by size alone
    QStringList missing;     ///< the copies' paths
    QStringList changed;
    bool stopped = false;
};

/// Checks the copy of every receipt of `record` below `root`, in path order (a disk reads them
/// faster so). `progress` is told after each copy, with how many of how many are done, and stops the
/// check by answering false.
RecordedCopiesCheck checkRecordedCopies(const QString& root, const ImportRecord& record,
                                        const std::function<bool(qsizetype done, qsizetype total)>& progress);
