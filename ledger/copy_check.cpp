#include "ledger/copy_check.h"

#include "device/content_digest.h"
#include "ledger/folders.h"

#include <QDir>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

CopyState checkCopy(const QString& root, const CopyToCheck& copy) {
    const QString cleanRoot = QDir::cleanPath(root);
    const bool below = QDir::cleanPath(copy.path).startsWith(cleanRoot + QLatin1Char('/'));
    const int fd = openBelow(below ? cleanRoot : QString(), copy.path);
    if (fd < 0) {
        return CopyState::Missing;
    }
    struct stat info {};
    CopyState state = CopyState::Intact;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        state = CopyState::Missing;
    } else if (quint64(info.st_size) != copy.size || info.st_size == 0) {
        state = CopyState::Changed;
    } else if (copy.digest) {
        const std::optional<QString> onDisk = digestOfFile(fd, true);
        state = onDisk && *onDisk == *copy.digest ? CopyState::Intact : CopyState::Changed;
    }
    ::close(fd);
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
            copies.append(CopyToCheck{*receipt.ruta, receipt.tamano.value_or(0), receipt.huella});
        }
    }
    std::sort(copies.begin(), copies.end(),
              [](const CopyToCheck& a, const CopyToCheck& b) { return a.path < b.path; });
    RecordedCopiesCheck result;
    for (const CopyToCheck& copy : copies) {
        switch (checkCopy(root, copy)) {
        case CopyState::Missing:
            result.missing.append(copy.path);
            break;
        case CopyState::Changed:
            result.changed.append(copy.path);
            break;
        case CopyState::Intact:
            break;
        }
        ++result.checked;
        result.byContent += copy.digest ? 1 : 0;
        if (progress && !progress(result.checked, copies.size())) {
            result.stopped = result.checked < copies.size();
            break;
        }
    }
    return result;
}
