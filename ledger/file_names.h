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
template <typename ExistsFn>
QString firstFreeFileName(const QString& name, ExistsFn&& exists) {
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
/// answers the name used or the errno of the failure. An existing item is never replaced, even when
/// another program takes the name between the test and the move: hard links refuse existing names,
/// and on file systems without them (FAT, exFAT) the name is first reserved with O_EXCL.
struct MoveResult {
    QString name;
    int error = 0;
};
MoveResult moveToFreeName(const QString& from, const QString& directory, const QString& wantedName);
