/*
 * Turns names reported by a phone into usable path components and moves files to names not yet
 * taken. moveToFreeName drives firstFreeFileName with a test that itself claims the name, so
 * finding a free name and taking it are one step.
 */
#include "ledger/file_names.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

StemAndExtension splitStemAndExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both no period (-1) and a leading one (0). "a.tar.gz" splits into "a.tar" and "gz".
    if (dot <= 0) {
        return {name, QString()};
    }
    return {name.left(dot), name.mid(dot + 1)};
}

QString numberedFileName(const StemAndExtension& parts, quint64 counter) {
    QString result = parts.stem + QLatin1Char('-') + QString::number(counter);
    if (!parts.extension.isEmpty()) {
        result += QLatin1Char('.') + parts.extension;
    }
    return result;
}

QString safeComponent(const std::optional<QString>& text) {
    static const QString unsafe = QStringLiteral("/:\\?%*|\"<>");
    QString result = text.value_or(QString());
    for (QChar& c : result) {
        if (unsafe.contains(c)) {
            c = QLatin1Char('-');
        }
    }
    if (result.isEmpty()) {
        return QStringLiteral("iPhone");
    }
    // "." and ".." would name the collection folder or its parent instead of a folder of their own.
    if (result == QLatin1String(".") || result == QLatin1String("..")) {
        result.fill(QLatin1Char('-'));
    }
    return result;
}

QString lastPathComponent(const QString& name) {
    QString trimmed = name;
    while (trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    // Without a "/" lastIndexOf gives -1, so mid(0) keeps the whole name; "a/b//" gives "b".
    const QString component = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    if (component == QLatin1String(".") || component == QLatin1String("..")) {
        return QString();
    }
    return component;
}

MoveResult moveToFreeName(const QString& from, const QString& directory, const QString& wantedName) {
    const QByteArray source = QFile::encodeName(from);
    int failure = 0;
    bool renamed = false;
    // True means the name is taken and the next is tried; false ends the search, on success and on
    // failure alike, so `used` counts only once `failure` is known to be 0.
    const QString used = firstFreeFileName(wantedName, [&](const QString& candidate) {
        if (failure != 0) {
            return false;
        }
        const QByteArray target = QFile::encodeName(directory + QLatin1Char('/') + candidate);
        if (::link(source.constData(), target.constData()) == 0) {
            return false;
        }
        if (errno == EEXIST) {
            return true;
        }
        // These codes mean that hard links are not available here, and the reservation below takes
        // over; another code ends the move.
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) {
            failure = errno;
            return false;
        }
        const int reservation = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (reservation < 0) {
            if (errno == EEXIST) {
                return true;
            }
            failure = errno;
            return false;
        }
        ::close(reservation);
        // The rename replaces the empty file just reserved.
        if (::rename(source.constData(), target.constData()) != 0) {
            // Saved first, as the unlink may change errno.
            failure = errno;
            ::unlink(target.constData());
            return false;
        }
        renamed = true;
        return false;
    });
    if (failure != 0) {
        return {QString(), failure};
    }
    // After a link the file has both names and the old one must go; a rename has already removed
    // it.
    if (!renamed) {
        ::unlink(source.constData());
    }
    return {used, 0};
}
