/*
 * Measures how deeply a property list nests its containers from the raw bytes alone, building no
 * tree and using no recursion. The XML check scans the tags once with a running depth, while the
 * binary check walks the object references from the root, one level per round. A true answer
 * speaks only for depth: malformed content can get it too.
 */
#include "ledger/plist_nesting.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <vector>

/// Whether the XML property list nests its arrays and dictionaries no deeper than kMaxPlistNesting. Counts
/// every opening tag the parser could take for one, so it errs towards refusing.
bool xmlNestingWithin(const QByteArray& xml) {
    int depth = 0;
    const char* p = xml.constData();
    const char* const end = p + xml.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)))) != nullptr) {
        ++p;
        const bool closing = p < end && *p == '/';
        const char* name = closing ? p + 1 : p;
        qsizetype length = 0;
        // Only the prefix is compared, so a longer name such as "arrayx" counts too.
        if (end - name >= 5 && std::memcmp(name, "array", 5) == 0) {
            length = 5;
        } else if (end - name >= 4 && std::memcmp(name, "dict", 4) == 0) {
            length = 4;
        } else {
            continue;
        }
        const char* after = name + length;
        while (after < end && (*after == ' ' || *after == '\t' || *after == '\n' || *after == '\r')) {
            ++after;
        }
        if (closing) {
            // The floor of zero keeps stray closing tags from giving later openings extra room.
            depth = std::max(0, depth - 1);
        } else if (!(after < end && *after == '/')) {
            // An element with attributes before its closing slash still counts as an opening. The
            // 33rd container open at once is refused.
            if (++depth > kMaxPlistNesting) {
                return false;
            }
        }
    }
    return true;
}

/// The same for a binary property list, read from its trailer and offset table without recursion:
/// each level's containers lead to the next level's. A malformed file is left to libplist to refuse.
bool binaryNestingWithin(const QByteArray& content) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.constData());
    const quint64 size = quint64(content.size());
    if (size < 40) {
        return true;
    }
    const auto readUnsigned = [&](quint64 at, int width) -> std::optional<quint64> {
        // Damaged widths and reads past the end give no value, so callers can pass unchecked
        // numbers from the file.
        if (width < 1 || width > 8 || at + quint64(width) > size) {
            return std::nullopt;
        }
        quint64 value = 0;
        for (int i = 0; i < width; ++i) {
            value = (value << 8) | bytes[at + quint64(i)];
        }
        return value;
    };
    const quint64 trailer = size - 32;
    const int offsetSize = bytes[trailer + 6];
    const int refSize = bytes[trailer + 7];
    const quint64 objects = readUnsigned(trailer + 8, 8).value_or(0);
    const quint64 root = readUnsigned(trailer + 16, 8).value_or(0);
    const quint64 table = readUnsigned(trailer + 24, 8).value_or(0);
    if (objects == 0 || root >= objects || objects > size || table >= size) {
        return true;
    }
    // The children of object `index`, when it is an array, a set or a dictionary.
    const auto children = [&](quint64 index, QList<quint64>& out) {
        const std::optional<quint64> offset = readUnsigned(table + index * quint64(offsetSize), offsetSize);
        if (!offset || *offset >= size) {
            return;
        }
        const unsigned type = bytes[*offset] >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) {
            return;
        }
        quint64 count = bytes[*offset] & 0x0F;
        quint64 at = *offset + 1;
        if (count == 0x0F) {
            if (at >= size || (bytes[at] >> 4) != 0x1) {
                return;
            }
            // A low nibble of 15 means the count follows as an integer object. For a dictionary
            // starting DF 11 01 00, width is 2 and count 256, doubled below to 512 for keys and
            // values, with references starting four bytes in.
            const int width = 1 << (bytes[at] & 0x0F);
            const std::optional<quint64> stated = readUnsigned(at + 1, width);
            if (!stated) {
                return;
            }
            count = *stated;
            at += 1 + quint64(width);
        }
        if (type == 0xD) {
            count *= 2;
        }
        // A stated count may exceed what the file can hold, so the loop is bounded by the
        // references that fit.
        count = std::min(count, (size - std::min(at, size)) / quint64(std::max(refSize, 1)));
        for (quint64 i = 0; i < count; ++i) {
            if (const std::optional<quint64> child = readUnsigned(at + i * quint64(refSize), refSize);
                child && *child < objects) {
                out.append(*child);
            }
        }
    };
    QList<quint64> level{root};
    for (int depth = 0; !level.isEmpty(); ++depth) {
        // Leaves take up a level too, so 33 nested containers with a value in the last reach depth
        // 33 and are refused. A container that refers to itself ends here as well.
        if (depth > kMaxPlistNesting) {
            return false;
        }
        QList<quint64> next;
        for (const quint64 index : level) {
            children(index, next);
        }
        // Without removing duplicates, containers that list the same child twice would double the
        // work at each level.
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        level = std::move(next);
    }
    return true;
}
