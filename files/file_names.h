#pragma once

#include <QString>

#include <optional>

/// The name split at its last period. A period that is the name's first character starts no extension
/// (".profile" has none); the period itself belongs to neither part.
struct StemAndExtension {
    QString stem;
    QString extension;
};
StemAndExtension splitStemAndExtension(const QString& name);

/// The counter-th alternative of a name: "IMG_0001.HEIC" with 2 gives "IMG_0001-2.HEIC".
QString numberedFileName(const StemAndExtension& parts, quint64 counter);

/// The first of name, name-2, name-3, ... for which `exists` answers false.
template <typename ExistsFn> QString firstFreeFileName(const QString& name, ExistsFn&& exists) {
    if (!exists(name)) {
        return name;
    }
    const StemAndExtension parts = splitStemAndExtension(name);
    for (quint64 counter = 2;; ++counter) {
        QString candidate = numberedFileName(parts, counter);
        if (!exists(candidate)) {
            return candidate;
        }
    }
}

/// The phone's device name made fit for one folder level: each of / : \ ? % * | " < > becomes "-";
/// an empty or absent name becomes "iPhone". A name that would still denote the folder itself or its
/// parent ("." or "..") is written with its dots replaced, so that a copy never leaves the collection
/// folder.
QString safeComponent(const std::optional<QString>& text);

/// The last path component of a name a phone reported, or an empty text when nothing usable is left
/// ("", "/", ".", ".."). A trailing "/" is ignored.
QString lastPathComponent(const QString& name);

/// Gives the file at `from` the name `wantedName` in `directory`, or the next free variant of it, and
/// answers the name used or the errno of the failure. When a regular file of the same bytes already
/// stands under the wanted name, one of its "-N" forms or, for a wanted "-N" form, the plain name or a
/// lower form, that file is the result: `from` is removed and `adopted` set, so that a copy made
/// again (after a crash, a lost record) never lies twice in one folder. An existing item is never replaced,
/// even when another program takes the name between the test and the move: hard links refuse existing names,
/// and on file systems without them (FAT, exFAT) the name is first reserved with O_EXCL.
struct MoveResult {
    QString name;
    int error = 0;
    bool adopted = false;
};
MoveResult moveToFreeName(const QString& from, const QString& directory, const QString& wantedName);

/// The same for a file created without a name (O_TMPFILE) and open, readable, as `fd`: it is linked
/// under the first free name, or dropped for a copy of the same bytes already there. Such a file can
/// only be linked, so a file system that refuses links (never one that made the file) is an error.
MoveResult linkToFreeName(int fd, const QString& directory, const QString& wantedName);

/// The one replacement for what a name or key must not carry: U+FFFD, the replacement character.
/// It stands in for every control character (U+0000 to U+001F), for U+FFFE and U+FFFF and for a
/// lone surrogate, none of which an XML 1.0 document can hold (or, for tab, line feed and carriage
/// return, hold unchanged). Keys, names and texts go through it before they reach the record.
QString withXmlSafeCharacters(const QString& text);

/// XML text as written, with every byte sequence an XML 1.0 document cannot carry (control bytes
/// but tab, line feed and carriage return; invalid UTF-8; U+FFFE, U+FFFF, surrogates) replaced by
/// U+FFFD. Answers `utf8` itself when it is clean.
QByteArray withXmlSafeUtf8(const QByteArray& utf8);
/// Whether withXmlSafeUtf8() would answer `utf8` unchanged.
bool isXmlSafeUtf8(const QByteArray& utf8);

/// Longest file name, in bytes, that the copies' folders take (Linux file systems: 255).
inline constexpr int kMaxFileNameBytes = 255;

/// A name from the phone made fit to be created in a day folder: characters as withXmlSafeCharacters()
/// leaves them, "/" as "-", no "." or "..", never the program's own temporary-name pattern, and at
/// most `maxBytes` of UTF-8 with room left for a "-N" of up to seven digits: a long stem is cut at a
/// character boundary, the extension kept.
QString fileNameForDisk(const QString& name, int maxBytes = kMaxFileNameBytes);
