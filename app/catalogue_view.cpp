/*
 * Keeps the catalogue as parallel lists, file and imported flag at the same row, plus a running
 * count of the flags that are true. A full reset sorts the incoming files by a date read once per
 * file, while a merge sorts only the newcomers and weaves them into the rows already there. The
 * members that change the list or a flag adjust flags and count along with it, so readers need not
 * ask the import test again. Files are recognised by pointer, not by name or content.
 */
#include "app/catalogue_view.h"

#include "ledger/file_identity.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

/// Where a file stands in the catalogue: undated files count as the most distant past.
qint64 catalogueTimeOf(const CameraFile& file) {
    const std::optional<QDateTime> date = dateOfFile(file);
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

using DatedFiles = QList<std::pair<qint64, CameraFilePtr>>;

// Stability carries the tie rule: files with equal dates, all undated ones included, keep the
// order in which they were handed in.
void sortByDate(DatedFiles& dated) {
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

} // namespace

void CatalogueView::reset(CameraFileList list, const ImportedTest& imported) {
    // Dates are read once, not at every comparison.
    DatedFiles dated;
    dated.reserve(list.size());
    for (CameraFilePtr& file : list) {
        dated.append({catalogueTimeOf(*file), std::move(file)});
    }
    sortByDate(dated);
    // The old count must go back to zero here, since the loop below only adds to it.
    clear();
    files_.reserve(dated.size());
    imported_.reserve(dated.size());
    for (auto& entry : dated) {
        const bool isImported = imported(*entry.second);
        imported_.append(isImported);
        importedCount_ += isImported ? 1 : 0;
        files_.append(std::move(entry.second));
    }
}

QList<int> CatalogueView::merge(const QList<CameraItemPtr>& items, const ImportedTest& imported) {
    // Grows with each file accepted below, so one that appears twice in `items` is added once.
    QSet<const CameraFile*> listed;
    listed.reserve(files_.size() + items.size());
    for (const CameraFilePtr& file : files_) {
        listed.insert(file.get());
    }
    DatedFiles arrived;
    for (const CameraItemPtr& item : items) {
        // Items that are not camera files cast to null and are skipped.
        auto file = std::dynamic_pointer_cast<CameraFile>(item);
        if (file && !listed.contains(file.get())) {
            listed.insert(file.get());
            arrived.append({catalogueTimeOf(*file), std::move(file)});
        }
    }
    if (arrived.isEmpty()) {
        return {};
    }
    sortByDate(arrived);

    // The phone lists new files after the ones it listed before, so among equal dates those already
    // in the table stay ahead: the same order a sort of the whole catalogue gives.
    CameraFileList merged;
    QList<bool> mergedStates;
    QList<int> newRows;
    merged.reserve(files_.size() + arrived.size());
    mergedStates.reserve(files_.size() + arrived.size());
    qsizetype old = 0;
    for (auto& [time, file] : arrived) {
        // With `<=` an old row goes ahead of a newcomer of the same date. Old dates 10, 20, 20, 30
        // and arrivals 20, 40 give new rows 3 and 5.
        while (old < files_.size() && catalogueTimeOf(*files_.at(old)) <= time) {
            merged.append(files_.at(old));
            mergedStates.append(imported_.at(old));
            ++old;
        }
        const bool isImported = imported(*file);
        importedCount_ += isImported ? 1 : 0;
        newRows.append(int(merged.size()));
        merged.append(std::move(file));
        mergedStates.append(isImported);
    }
    for (; old < files_.size(); ++old) {
        merged.append(files_.at(old));
        mergedStates.append(imported_.at(old));
    }
    files_ = std::move(merged);
    imported_ = std::move(mergedStates);
    return newRows;
}

void CatalogueView::clear() {
    files_.clear();
    imported_.clear();
    importedCount_ = 0;
}

bool CatalogueView::noteImported(qsizetype row, bool imported) {
    // An unchanged flag is turned away too, so the count moves by one only on a real change.
    if (row < 0 || row >= imported_.size() || imported_.at(row) == imported) {
        return false;
    }
    imported_[row] = imported;
    importedCount_ += imported ? 1 : -1;
    return true;
}

CameraFileList CatalogueView::filesAt(const QList<int>& rows) const {
    CameraFileList result;
    for (const int row : rows) {
        if (row >= 0 && row < files_.size()) {
            result.append(files_.at(row));
        }
    }
    return result;
}

QList<int> CatalogueView::rowsOf(const CameraFileList& files) const {
    // One pass builds the index, which spares a search through the whole list for each file asked
    // about.
    QHash<const CameraFile*, int> rowOf;
    rowOf.reserve(files_.size());
    for (int row = 0; row < files_.size(); ++row) {
        rowOf.insert(files_.at(row).get(), row);
    }
    QList<int> rows;
    for (const CameraFilePtr& file : files) {
        if (const auto found = rowOf.constFind(file.get()); found != rowOf.constEnd()) {
            rows.append(*found);
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}
