/*
 * Compares recorded copies with what is on the disk. The checks all go through checkCopies(),
 * which works in groups of up to 64: a first pass opens each copy and judges it by kind and size,
 * a second compares digests where the receipt has one, closes the descriptor and reports. The
 * callback's answer decides whether to go on; checkRecordedCopies() uses it to gather results and
 * pass on progress.
 */
#include "ledger/copy_check.h"

#include "files/content_digest.h"
#include "files/folders.h"

#include <QDir>

#include <algorithm>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files opened at once: enough for the disk to be asked ahead across many small copies.
constexpr qsizetype kCopiesAtOnce = 64;

} // namespace

void checkCopies(const QString& root, const QList<CopyToCheck>& copies,
                 const std::function<bool(qsizetype index, CopyState state)>& checked) {
    const QString cleanRoot = QDir::cleanPath(root);
    for (qsizetype first = 0; first < copies.size(); first += kCopiesAtOnce) {
        const qsizetype end = std::min(copies.size(), first + kCopiesAtOnce);
        std::vector<int> fds;
        std::vector<CopyState> states;
        std::vector<bool> byDigest;
        DiskReadBack readBack;
        for (qsizetype i = first; i < end; ++i) {
            const CopyToCheck& copy = copies[i];
            // The added slash keeps siblings out: with root "/fotos", "/fotos2/a.jpg" is not below
            // it.
            const bool below = QDir::cleanPath(copy.path).startsWith(cleanRoot + QLatin1Char('/'));
            const int fd = openBelow(below ? cleanRoot : QString(), copy.path);
            struct stat info {};
            CopyState state = CopyState::Intact;
            // The order matters: fstat() needs a valid descriptor, and info means something only
            // once it has succeeded.
            if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                state = CopyState::Missing;
            } else if (quint64(info.st_size) != copy.size || info.st_size == 0) {
                // An empty copy counts as changed even when its recorded size is 0.
                state = CopyState::Changed;
            }
            fds.push_back(fd);
            states.push_back(state);
            byDigest.push_back(state == CopyState::Intact && copy.digest.has_value());
            // Added in the order the second pass takes digests: it must call digestNext() for
            // these copies and no others, or a digest would be compared with another file's.
            if (byDigest.back()) {
                readBack.add(fd);
            }
        }
        bool goOn = true;
        for (qsizetype i = first; i < end; ++i) {
            const size_t at = size_t(i - first);
            if (goOn && byDigest[at]) {
                const std::optional<QString> onDisk = readBack.digestNext();
                // Getting no digest from the disk counts as changed, just like getting a different
                // one.
                states[at] = onDisk && *onDisk == *copies[i].digest ? CopyState::Intact : CopyState::Changed;
            }
            // Closed even after checked has answered false, since the whole group was opened
            // beforehand.
            if (fds[at] >= 0) {
                ::close(fds[at]);
            }
            goOn = goOn && checked(i, states[at]);
        }
        if (!goOn) {
            return;
        }
    }
}

CopyState checkCopy(const QString& root, const CopyToCheck& copy) {
    CopyState state = CopyState::Missing;
    checkCopies(root, {copy}, [&](qsizetype, CopyState checked) {
        state = checked;
        return true;
    });
    return state;
}

QString copyStateReason(CopyState state) {
    switch (state) {
    case CopyState::Missing:
        return QStringLiteral("su copia ya no está en el destino");
    case CopyState::Changed:
        return QStringLiteral("su copia cambió desde que se importó");
    case CopyState::Intact:
        break;
    }
    return QString();
}

RecordedCopiesCheck checkRecordedCopies(const QString& root, const ImportRecord& record,
                                        const std::function<bool(qsizetype done, qsizetype total)>& progress) {
    QList<CopyToCheck> copies;
    for (const Receipt& receipt : record.receipts()) {
        if (receipt.ruta && !receipt.ruta->isEmpty()) {
            // A receipt without a size gets 0, which checkCopies() never finds intact.
            copies.append(CopyToCheck{*receipt.ruta, receipt.tamano.value_or(0), receipt.huella});
        }
    }
    // Sorted before the check, because the callback's index refers to this order.
    std::sort(copies.begin(), copies.end(),
              [](const CopyToCheck& a, const CopyToCheck& b) { return a.path < b.path; });
    RecordedCopiesCheck result;
    checkCopies(root, copies, [&](qsizetype index, CopyState state) {
        switch (state) {
        case CopyState::Missing:
            result.missing.append(copies[index].path);
            break;
        case CopyState::Changed:
            result.changed.append(copies[index].path);
            break;
        case CopyState::Intact:
            break;
        }
        ++result.checked;
        result.byContent += copies[index].digest ? 1 : 0;
        if (progress && !progress(result.checked, copies.size())) {
            // Answering false after the last copy is not a stop: at 10 of 10 nothing was left
            // unchecked.
            result.stopped = result.checked < copies.size();
            return false;
        }
        return true;
    });
    return result;
}
