/*
 * Turns the header of a photo or video into a capture date, a sub-second part and a duration. The
 * entry point at the end wraps the caller's reader in one ChunkedSource, tells the kind of file
 * from its first 12 bytes and passes that source on to the matching reader. The JPEG and HEIF
 * readers both do no more than find a TIFF block, which captureDateFromTiff gives to libexif; the
 * QuickTime reader takes its values from libavformat. A reader that fails returns an empty
 * MediaMetadata, so a caller cannot tell a failed read from a header without a date.
 */
#include "device/metadata/media_metadata.h"

#include "device/metadata/ranged_input.h"

#include <libexif/exif-data.h>
#include <libheif/heif.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// The caller must make sure that four bytes exist from `at` on. The quint8 step matters where char
// is signed: 0x80 would otherwise widen to 0xFFFFFF80 and spoil the higher bytes.
quint32 bigEndian32(const QByteArray& data, qsizetype at) {
    const auto byte = [&](qsizetype i) { return quint32(quint8(data[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// ---- EXIF -------------------------------------------------------------------------------------------

QByteArray exifText(ExifData* exif, ExifTag tag) {
    // Looks only in the EXIF sub-directory, which is where the date, offset and sub-second tags
    // asked for here belong.
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], tag);
    if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data) {
        return {};
    }
    // The text is copied by the entry's size because its data need not end in a NUL. Cutting at
    // the first NUL and then trimming removes padding that the strict parsers below would reject.
    QByteArray text(reinterpret_cast<const char*>(entry->data), qsizetype(entry->size));
    if (const qsizetype end = text.indexOf('\0'); end >= 0) {
        text.truncate(end);
    }
    return text.trimmed();
}

/// "+01:00" → 3600; nullopt for anything else, so that a damaged offset falls back to the local zone.
std::optional<int> offsetSeconds(const QByteArray& text) {
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') {
        return std::nullopt;
    }
    bool hoursOk = false;
    bool minutesOk = false;
    const int hours = text.mid(1, 2).toInt(&hoursOk);
    const int minutes = text.mid(4, 2).toInt(&minutesOk);
    // UTC offsets in use end at +14:00. As an example, "-03:30" gives 3 and 30, so 12600 seconds,
    // returned as -12600.
    if (!hoursOk || !minutesOk || hours > 14 || minutes > 59) {
        return std::nullopt;
    }
    const int seconds = hours * 3600 + minutes * 60;
    return text[0] == '-' ? -seconds : seconds;
}

// EXIF stores the wall clock and its offset in separate tags. Without a readable wall clock there
// is no date at all; without an offset the local zone supplies one.
std::optional<QDateTime> captureDateFromExif(ExifData* exif) {
    const QByteArray original = exifText(exif, EXIF_TAG_DATE_TIME_ORIGINAL);
    const QDateTime wallClock =
        QDateTime::fromString(QString::fromLatin1(original), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!wallClock.isValid()) {
        return std::nullopt;
    }
    // The offset written for the original date comes first; the general one, which belongs to the
    // file's other date tag, is asked only when the first is missing or damaged.
    auto offset = offsetSeconds(exifText(exif, EXIF_TAG_OFFSET_TIME_ORIGINAL));
    if (!offset) {
        offset = offsetSeconds(exifText(exif, EXIF_TAG_OFFSET_TIME));
    }
    if (offset) {
        // "2024:03:07 12:00:00" with "+01:00" becomes the instant 11:00:00 UTC and keeps its
        // offset of 3600 seconds.
        return QDateTime(wallClock.date(), wallClock.time(), QTimeZone(*offset));
    }
    // Kept with the offset of the moment it was read: the cache then holds one instant, whatever the
    // computer's zone becomes later.
    const QDateTime local(wallClock.date(), wallClock.time());
    if (!local.isValid()) {
        return std::nullopt;
    }
    return local.toOffsetFromUtc(local.offsetFromUtc());
}

/// SubSecTimeOriginal's digits are a decimal fraction of the second ("5" is half a second).
std::optional<int> captureMillisecondsFromExif(ExifData* exif) {
    const QByteArray digits = exifText(exif, EXIF_TAG_SUB_SEC_TIME_ORIGINAL);
    // The digit test is needed because toInt alone would also accept a sign.
    if (digits.isEmpty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Padding and then cutting to three digits scales the fraction without floating point: "5"
    // becomes "5000", then "500", so 500 ms; "07" gives 70 and "123456" gives 123. The rest is
    // dropped, not rounded, so the result stays within 0 to 999.
    return QByteArray(digits + QByteArray(3, '0')).left(3).toInt();
}

/// `tiff` starts at the TIFF header ("II*\0" or "MM\0*").
MediaMetadata captureDateFromTiff(const QByteArray& tiff) {
    // libexif recognises a raw block by this six-byte signature, and `tiff` comes without it, so
    // it is put back in front.
    static constexpr std::array<char, 6> exifHeader{'E', 'x', 'i', 'f', '\0', '\0'};
    QByteArray block(exifHeader.data(), exifHeader.size());
    block += tiff;
    ExifData* exif = exif_data_new();
    if (!exif) {
        return {};
    }
    // Following the standard would make libexif fill in missing mandatory tags, some with the current
    // time: a file without a capture date would get one.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // The cap keeps the conversion to unsigned exact whatever the block's size.
    exif_data_load_data(exif, reinterpret_cast<const unsigned char*>(block.constData()),
                        unsigned(std::min<qsizetype>(block.size(), 0xFFFFFF)));
    MediaMetadata found;
    // Both values are copied out of the entries, so they stay valid once the EXIF data is released
    // below. Milliseconds are read only beside a date, since a fraction means nothing without its
    // second.
    found.captureDate = captureDateFromExif(exif);
    if (found.captureDate)
        found.captureMilliseconds = captureMillisecondsFromExif(exif);
    exif_data_unref(exif);
    return found;
}

// ---- JPEG -------------------------------------------------------------------------------------------

MediaMetadata readJpeg(ChunkedSource& source) {
    // EXIF lives in an APP1 segment among the first ones; past this the markers are image data.
    static constexpr qint64 searchLimit = 1024 * 1024;
    // kindOf has already matched the start-of-image marker in bytes 0 and 1, so the first segment
    // begins at 2.
    qint64 position = 2;
    while (position < searchLimit) {
        const auto header = source.bytes(position, 4);
        if (!header || header->size() < 4 || quint8((*header)[0]) != 0xFF) {
            return {};
        }
        const quint8 marker = quint8((*header)[1]);
        // A marker may be preceded by any number of 0xFF fill bytes, so the scan moves one byte
        // and looks again.
        if (marker == 0xFF) {
            ++position;
            continue;
        }
        // These markers stand alone: no length field follows, and reading one would take the next
        // marker for a length.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            position += 2;
            continue;
        }
        // Start of scan or end of image: no header segment follows.
        if (marker == 0xDA || marker == 0xD9) {
            return {};
        }
        // The length counts its own two bytes but not the marker. A segment at 2 with length 16
        // has 14 bytes of payload from 6 on, and the next marker is at 2 + 2 + 16 = 20.
        const qint64 length = quint8((*header)[2]) << 8 | quint8((*header)[3]);
        if (length < 2) {
            return {};
        }
        // Two length bytes and the six of the signature make 8, so a longer segment has at least
        // one byte of TIFF data.
        if (marker == 0xE1 && length > 8) {
            const auto payload = source.bytes(position + 4, length - 2);
            if (!payload || payload->size() < length - 2) {
                return {};
            }
            // APP1 also carries XMP, so a segment without this signature is passed over and the
            // search goes on. The explicit size keeps the two NULs in the comparison.
            if (payload->startsWith(QByteArrayView("Exif\0\0", 6))) {
                return captureDateFromTiff(payload->mid(6));
            }
        }
        position += 2 + length;
    }
    return {};
}

// ---- HEIF -------------------------------------------------------------------------------------------

struct HeifReadState {
    // The cursor behind libheif's callbacks. It moves only after a complete read or an accepted
    // seek, so a failed call leaves it where it was.
    ChunkedSource& source;
    qint64 position = 0;
};

// One table serves every file: the callbacks capture nothing and reach the file at hand through
// userData. Being static, it outlives any context that refers to it.
const heif_reader& heifReader() {
    static const heif_reader reader = [] {
        heif_reader r{};
        r.reader_api_version = 1;
        r.get_position = [](void* userData) -> int64_t {
            return static_cast<HeifReadState*>(userData)->position;
        };
        r.read = [](void* data, size_t size, void* userData) -> int {
            auto* state = static_cast<HeifReadState*>(userData);
            if (size == 0) {
                return 0;
            }
            const auto bytes = state->source.bytes(state->position, qint64(size));
            // ChunkedSource may answer fewer bytes at the end of the file, but libheif expects
            // exactly `size`, so a short answer is a failure and nothing is copied.
            if (!bytes || bytes->size() != qint64(size)) {
                return 1;
            }
            std::memcpy(data, bytes->constData(), size);
            state->position += qint64(size);
            return 0;
        };
        r.seek = [](int64_t position, void* userData) -> int {
            auto* state = static_cast<HeifReadState*>(userData);
            if (position < 0 || position > state->source.size()) {
                return 1;
            }
            state->position = position;
            return 0;
        };
        r.wait_for_file_size = [](int64_t target, void* userData) {
            // The whole file counts as already there, so a target is either reached or beyond the
            // end; there is never anything to wait for.
            return target <= static_cast<HeifReadState*>(userData)->source.size()
                       ? heif_reader_grow_status_size_reached
                       : heif_reader_grow_status_size_beyond_eof;
        };
        return r;
    }();
    return reader;
}

MediaMetadata readHeif(ChunkedSource& source) {
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    if (!context) {
        return {};
    }
    HeifReadState state{source};
    if (heif_context_read_from_reader(context.get(), &heifReader(), &state, nullptr).code != heif_error_Ok) {
        return {};
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
        return {};
    }
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, &heif_image_handle_release);
    heif_item_id exifId = 0;
    // Room for one ID is offered, so the answer is 1 when an Exif block exists, and only the first
    // is used.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exifId, 1) != 1) {
        return {};
    }
    const size_t size = heif_image_handle_get_metadata_size(handle.get(), exifId);
    // The lower bound guarantees the four bytes bigEndian32 reads below; the upper one stops a
    // damaged size from causing a huge allocation.
    if (size < 4 || size > 16 * 1024 * 1024) {
        return {};
    }
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle.get(), exifId, block.data()).code != heif_error_Ok) {
        return {};
    }
    // The block starts with the distance from its fifth byte to the TIFF header.
    const qint64 tiffStart = 4 + qint64(bigEndian32(block, 0));
    // The sum is 64-bit, so even a distance of 0xFFFFFFFF cannot wrap past this test. A distance
    // of 6 gives 10, which skips the four length bytes and an "Exif\0\0" signature.
    if (tiffStart >= block.size()) {
        return {};
    }
    return captureDateFromTiff(block.mid(tiffStart));
}

// ---- QuickTime / MP4 ----------------------------------------------------------------------------------

/// QuickTime dates come as "2024-03-07T12:00:00+0100" (the phone's own key, with its zone) or
/// "2024-03-07T11:00:00.000000Z" (the movie header's, in UTC).
std::optional<QDateTime> quickTimeDate(const char* text) {
    if (!text) {
        return std::nullopt;
    }
    QString value = QString::fromLatin1(text).trimmed();
    static const QRegularExpression compactOffset(QStringLiteral("([+-]\\d\\d)(\\d\\d)$"));
    // Gives the offset the colon of the extended ISO form: "+0100" becomes "+01:00". The pattern
    // is tied to the end of the text, so the hyphens of the date are not touched, and a value
    // ending in "Z" stays as it is.
    value.replace(compactOffset, QStringLiteral("\\1:\\2"));
    QDateTime date = QDateTime::fromString(value, Qt::ISODateWithMs);
    // A zero date in the header is written by tools that did not know the time.
    if (!date.isValid() || date.date().year() <= 1904 || date.toSecsSinceEpoch() <= 0) {
        // Any instant up to the start of 1970 UTC counts as unknown, which lets the caller try its
        // next key.
        return std::nullopt;
    }
    return date;
}

MediaMetadata readQuickTime(ChunkedSource& source) {
    const QuickTimeInput input(source);
    // The context and its dictionary belong to `input`, so the values are converted before this
    // function returns.
    AVFormatContext* format = input.format();
    if (!format) {
        return {};
    }
    MediaMetadata metadata;
    // The key that carries a zone is preferred; the movie header's time is used only when this one
    // is absent or unreadable.
    const AVDictionaryEntry* apple =
        av_dict_get(format->metadata, "com.apple.quicktime.creationdate", nullptr, 0);
    metadata.captureDate = quickTimeDate(apple ? apple->value : nullptr);
    if (!metadata.captureDate) {
        const AVDictionaryEntry* created = av_dict_get(format->metadata, "creation_time", nullptr, 0);
        metadata.captureDate = quickTimeDate(created ? created->value : nullptr);
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        // libavformat counts the duration in AV_TIME_BASE units, a million to the second: 12500000
        // gives 12.5.
        metadata.duration = double(format->duration) / AV_TIME_BASE;
    }
    return metadata;
}

// ---- the kind of file ---------------------------------------------------------------------------------

enum class Kind { Unknown, Jpeg, Heif, QuickTime };

// The JPEG test needs only three bytes and so comes before the length check; the box tests need
// all 12.
Kind kindOf(const QByteArray& head) {
    if (head.size() >= 3 && quint8(head[0]) == 0xFF && quint8(head[1]) == 0xD8 && quint8(head[2]) == 0xFF) {
        return Kind::Jpeg;
    }
    if (head.size() < 12) {
        return Kind::Unknown;
    }
    const QByteArray box = head.mid(4, 4);
    // A box starts with four bytes of size and four of type; in an `ftyp` box the major brand
    // follows at 8. A brand outside the list, such as "isom", goes to the QuickTime reader.
    if (box == "ftyp") {
        static const std::array<QByteArrayView, 9> heifBrands{"heic", "heix", "heim", "heis", "hevc",
                                                              "hevx", "mif1", "msf1", "avif"};
        const QByteArray brand = head.mid(8, 4);
        const bool heif = std::any_of(heifBrands.begin(), heifBrands.end(),
                                      [&](QByteArrayView known) { return brand == known; });
        return heif ? Kind::Heif : Kind::QuickTime;
    }
    // Older QuickTime files have no `ftyp` box and may start directly with one of these.
    static const std::array<QByteArrayView, 6> quickTimeBoxes{"moov", "mdat", "wide", "free", "skip", "pnot"};
    const bool quickTime = std::any_of(quickTimeBoxes.begin(), quickTimeBoxes.end(),
                                       [&](QByteArrayView known) { return box == known; });
    return quickTime ? Kind::QuickTime : Kind::Unknown;
}

} // namespace

MediaMetadata readMediaMetadata(const QString& fileName, qint64 fileSize, const RangeReader& read) {
    Q_UNUSED(fileName);
    // Calling an empty std::function would throw, so it is turned away before any read.
    if (fileSize <= 0 || !read) {
        return {};
    }
    ChunkedSource source(fileSize, read);
    // This first request fetches up to a whole chunk, so the reader chosen below finds the start
    // of the file already in memory.
    const auto head = source.bytes(0, 12);
    if (!head) {
        return {};
    }
    switch (kindOf(*head)) {
    case Kind::Jpeg:
        return readJpeg(source);
    case Kind::Heif:
        return readHeif(source);
    case Kind::QuickTime:
        return readQuickTime(source);
    case Kind::Unknown:
        break;
    }
    return {};
}
