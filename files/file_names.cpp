#include "files/file_names.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

StemAndExtension splitStemAndExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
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
    QString result = withXmlSafeCharacters(text.value_or(QString()));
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
    if (result.toUtf8().size() > kMaxFileNameBytes) {
        return fileNameForDisk(result);
    }
    return result;
}

QString lastPathComponent(const QString& name) {
    QString trimmed = name;
    while (trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    const QString component = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    if (component == QLatin1String(".") || component == QLatin1String("..")) {
        return QString();
    }
    return component;
}

namespace {

/// Whether the file open as `a` and the one at `b` are regular files, `b` no link, with the same
/// bytes. Costs a read of both only when their sizes match.
bool sameRegularFileBytes(int a, const QByteArray& b) {
    if (a < 0) {
        return false;
    }
    const int second = ::open(b.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat infoA {};
    struct stat infoB {};
    bool same = second >= 0 && ::fstat(a, &infoA) == 0 && ::fstat(second, &infoB) == 0 &&
                S_ISREG(infoA.st_mode) && S_ISREG(infoB.st_mode) && infoA.st_size == infoB.st_size;
    std::vector<char> bufferA(same ? 256 * 1024 : 0);
    std::vector<char> bufferB(bufferA.size());
    off_t offset = 0;
    while (same) {
        const ssize_t gotA = ::pread(a, bufferA.data(), bufferA.size(), offset);
        if (gotA <= 0) {
            same = gotA == 0 && ::read(second, bufferB.data(), 1) == 0;
            break;
        }
        offset += gotA;
        ssize_t gotB = 0;
        while (gotB < gotA) {
            const ssize_t got = ::read(second, bufferB.data() + gotB, size_t(gotA - gotB));
            if (got <= 0) {
                break;
            }
            gotB += got;
        }
        same = gotB == gotA && std::memcmp(bufferA.data(), bufferB.data(), size_t(gotA)) == 0;
    }
    if (second >= 0) {
        ::close(second);
    }
    return same;
}

/// The names a wanted "-N" form was counted up from: "IMG-3.JPG" gives IMG.JPG and IMG-2.JPG.
QStringList lowerFormsOf(const QString& wantedName) {
    const StemAndExtension parts = splitStemAndExtension(wantedName);
    const qsizetype dash = parts.stem.lastIndexOf(QLatin1Char('-'));
    bool isNumber = false;
    const quint64 counter = dash > 0 ? parts.stem.mid(dash + 1).toULongLong(&isNumber) : 0;
    if (!isNumber || counter < 2) {
        return {};
    }
    StemAndExtension base{parts.stem.left(dash), parts.extension};
    QString plain = base.stem;
    if (!base.extension.isEmpty()) {
        plain += QLatin1Char('.') + base.extension;
    }
    QStringList forms{plain};
    // A name from the phone may carry any number: only the first few forms are worth a look.
    for (quint64 n = 2; n < counter && n < 64; ++n) {
        forms.append(numberedFileName(base, n));
    }
    return forms;
}

} // namespace

namespace {

/// What is being placed: a named file (moved, so its old name goes) or one without a name, open as
/// `fd`, that only a link through /proc can name.
struct PlacedFile {
    QByteArray linkSource;
    bool named = true;
    int fd = -1;
};

MoveResult placeAtFreeName(const PlacedFile& source, const QString& directory, const QString& wantedName) {
    const auto pathOf = [&directory](const QString& name) {
        return QFile::encodeName(directory + QLatin1Char('/') + name);
    };
    // A named file is opened for a comparison only when one is needed.
    int readable = source.fd;
    const auto sameBytesAs = [&](const QByteArray& target) {
        if (readable < 0 && source.named) {
            readable = ::open(source.linkSource.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        return sameRegularFileBytes(readable, target);
    };
    const auto finish = [&](MoveResult moved, bool renamed) {
        if (readable >= 0 && readable != source.fd) {
            ::close(readable);
        }
        // Linked under its new name, or standing in for a copy already there: the old name goes.
        if (source.named && moved.error == 0 && !renamed) {
            ::unlink(source.linkSource.constData());
        }
        return moved;
    };
    for (const QString& lower : lowerFormsOf(wantedName)) {
        if (sameBytesAs(pathOf(lower))) {
            return finish({lower, 0, true}, false);
        }
    }
    int failure = 0;
    bool renamed = false;
    bool adopted = false;
    // Only the /proc link of a file without a name is followed: a named item is moved as it is, a
    // symbolic link as a link, never as the file it points to.
    const int linkFlags = source.named ? 0 : AT_SYMLINK_FOLLOW;
    const QString used = firstFreeFileName(wantedName, [&](const QString& candidate) {
        if (failure != 0) {
            return false;
        }
        const QByteArray target = pathOf(candidate);
        if (::linkat(AT_FDCWD, source.linkSource.constData(), AT_FDCWD, target.constData(), linkFlags) == 0) {
            return false;
        }
        if (errno == EEXIST) {
            adopted = sameBytesAs(target);
            return !adopted;
        }
        if (!source.named || (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS)) {
            failure = errno;
            return false;
        }
        const int reservation = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (reservation < 0) {
            if (errno == EEXIST) {
                adopted = sameBytesAs(target);
                return !adopted;
            }
            failure = errno;
            return false;
        }
        ::close(reservation);
        if (::rename(source.linkSource.constData(), target.constData()) != 0) {
            failure = errno;
            ::unlink(target.constData());
            return false;
        }
        renamed = true;
        return false;
    });
    if (failure != 0) {
        return finish({QString(), failure, false}, false);
    }
    return finish({used, 0, adopted}, renamed);
}

} // namespace

MoveResult moveToFreeName(const QString& from, const QString& directory, const QString& wantedName) {
    return placeAtFreeName(PlacedFile{QFile::encodeName(from)}, directory, wantedName);
}

MoveResult linkToFreeName(int fd, const QString& directory, const QString& wantedName) {
    return placeAtFreeName(PlacedFile{"/proc/self/fd/" + QByteArray::number(fd), false, fd}, directory,
                           wantedName);
}

QString withXmlSafeCharacters(const QString& text) {
    QString result = text;
    const qsizetype length = result.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = result.at(i);
        if (c.isHighSurrogate() && i + 1 < length && result.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.unicode() < 0x20 || c.isSurrogate() || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) {
            result[i] = QChar::ReplacementCharacter;
        }
    }
    return result;
}

namespace {

/// The ASCII bytes XML 1.0 allows as they stand: a record is almost all of them, and is checked a
/// byte at a time through this table before anything slower.
constexpr std::array<bool, 256> kPlainXmlAscii = [] {
    std::array<bool, 256> table{};
    for (int byte = 0x20; byte < 0x80; ++byte) {
        table[size_t(byte)] = true;
    }
    table['\t'] = table['\n'] = table['\r'] = true;
    return table;
}();

/// Length of the well-formed UTF-8 sequence of a character XML 1.0 allows that starts at `p`, or 0.
int xmlCharacterLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
        return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    }
    int length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (end - p < length) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (p[i] & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF) {
        return 0;
    }
    return length;
}

/// Where the first byte sequence XML cannot carry begins; `end` when there is none.
const unsigned char* firstXmlUnsafe(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        while (p < end && kPlainXmlAscii[*p]) {
            ++p;
        }
        if (p == end) {
            break;
        }
        const int length = xmlCharacterLength(p, end);
        if (length == 0) {
            break;
        }
        p += length;
    }
    return p;
}

} // namespace

bool isXmlSafeUtf8(const QByteArray& utf8) {
    const auto* begin = reinterpret_cast<const unsigned char*>(utf8.constData());
    return firstXmlUnsafe(begin, begin + utf8.size()) == begin + utf8.size();
}

QByteArray withXmlSafeUtf8(const QByteArray& utf8) {
    const auto* begin = reinterpret_cast<const unsigned char*>(utf8.constData());
    const auto* end = begin + utf8.size();
    // Almost every record is clean: answer it without a copy.
    const auto* p = firstXmlUnsafe(begin, end);
    if (p == end) {
        return utf8;
    }
    QByteArray result;
    result.reserve(utf8.size() + 64);
    result.append(utf8.constData(), p - begin);
    while (p < end) {
        const int length = xmlCharacterLength(p, end);
        if (length == 0) {
            result.append("\xEF\xBF\xBD");
            ++p;
            // The rest of a broken sequence goes with its lead byte.
            while (p < end && (*p & 0xC0) == 0x80) {
                ++p;
            }
            continue;
        }
        result.append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    return result;
}

QString fileNameForDisk(const QString& name, int maxBytes) {
    QString clean = withXmlSafeCharacters(name);
    clean.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (clean.isEmpty()) {
        clean = QStringLiteral("archivo");
    } else if (clean == QLatin1String(".") || clean == QLatin1String("..")) {
        clean.fill(QLatin1Char('-'));
    }
    // Left as it is, such a name would be taken for a crash's leftover and removed.
    if (clean.startsWith(QLatin1String(".quelmar-"))) {
        clean[0] = QLatin1Char('_');
    }
    const int budget = maxBytes - 8; // "-" and seven digits
    if (clean.toUtf8().size() <= budget) {
        return clean;
    }
    StemAndExtension parts = splitStemAndExtension(clean);
    QByteArray extension;
    if (!parts.extension.isEmpty()) {
        extension = QByteArray(".") + parts.extension.toUtf8();
    }
    if (extension.size() > budget / 2) {
        // Not an extension worth keeping whole: the name is cut like any other.
        parts.stem = clean;
        extension.clear();
    }
    const int stemBudget = budget - int(extension.size());
    QString stem;
    int used = 0;
    for (qsizetype i = 0; i < parts.stem.size();) {
        const qsizetype width = parts.stem.at(i).isHighSurrogate() && i + 1 < parts.stem.size() ? 2 : 1;
        const int bytes = int(parts.stem.mid(i, width).toUtf8().size());
        if (used + bytes > stemBudget) {
            break;
        }
        stem += parts.stem.mid(i, width);
        used += bytes;
        i += width;
    }
    return stem + QString::fromUtf8(extension);
}
