/*
 * Builds small photos and movies in memory with chosen date fields, for code that reads capture
 * dates. exifBlock makes the EXIF data that jpegSample splices into an encoded JPEG and heicSample
 * attaches through libheif. quickTimeSample assembles its boxes by hand from the inside out, since
 * a box starts with its own length and needs its content complete.
 */
#include "tests/support/media_samples.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <libexif/exif-data.h>
#include <libheif/heif.h>

#include <cstdlib>
#include <cstring>

namespace {

void addAsciiEntry(ExifData* exif, ExifMem* memory, ExifTag tag, const QString& value) {
    // EXIF text includes its terminating zero, and the counts below include it too.
    const QByteArray text = value.toLatin1() + '\0';
    ExifEntry* entry = exif_entry_new_mem(memory);
    entry->tag = tag;
    entry->format = EXIF_FORMAT_ASCII;
    entry->components = static_cast<unsigned long>(text.size());
    entry->size = static_cast<unsigned int>(text.size());
    // Taken from the entry's own allocator, because libexif frees the data through it together
    // with the entry.
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(memory, entry->size));
    std::memcpy(entry->data, text.constData(), entry->size);
    exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], entry);
    // The content holds its own reference by now; this drops the one from the creation.
    exif_entry_unref(entry);
}

// The length covers the 8 bytes of length and type as well: 12 bytes of content give a box that
// says 20.
QByteArray box(const char type[4], const QByteArray& content) {
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(8 + content.size()), bytes.data());
    return bytes + QByteArray(type, 4) + content;
}

QByteArray bigEndian32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Writes the version 0 layout with 32-bit times, 108 bytes with its header. Creation and
// modification get the same time. The duration counts in units of the timescale: 1200 at a
// timescale of 600 is two seconds.
QByteArray movieHeader(const MovieFields& fields) {
    QByteArray content = bigEndian32(0); // version and flags
    content += bigEndian32(fields.creationSecsSince1904);
    content += bigEndian32(fields.creationSecsSince1904);
    content += bigEndian32(fields.timescale);
    content += bigEndian32(fields.duration);
    content += bigEndian32(0x00010000); // rate 1.0
    content += QByteArray::fromHex("0100") + QByteArray(10, '\0');
    // The identity matrix, row by row. Its last value is 1.0 with 30 fraction bits, the other ones
    // have 16.
    for (const quint32 value : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) {
        content += bigEndian32(value);
    }
    content += QByteArray(24, '\0');
    content += bigEndian32(2); // next track id
    return box("mvhd", content);
}

// QuickTime metadata names its keys in one box and stores the values in another, joined by the
// key's position counted from 1.
QByteArray appleMetadata(const QByteArray& creationDate) {
    const QByteArray handler =
        box("hdlr", bigEndian32(0) + bigEndian32(0) + QByteArray("mdta") + QByteArray(12, '\0') + '\0');
    const QByteArray key = QByteArray("com.apple.quicktime.creationdate");
    // One key follows. Its length includes the length field and the namespace: 8 + 32 = 40.
    const QByteArray keys =
        box("keys", bigEndian32(0) + bigEndian32(1) + bigEndian32(quint32(8 + key.size())) + "mdta" + key);
    // Type 1 marks the value as UTF-8 text; the zero after it is the locale.
    const QByteArray value = box("data", bigEndian32(1) + bigEndian32(0) + creationDate);
    // The item's type field holds the key number 1 instead of four letters, so it is put together
    // without box.
    const QByteArray items = box("ilst", bigEndian32(quint32(8 + value.size())) + bigEndian32(1) + value);
    return box("meta", handler + keys + items);
}

} // namespace

QByteArray exifBlock(const ExifFields& fields) {
    ExifMem* memory = exif_mem_new_default();
    ExifData* exif = exif_data_new_mem(memory);
    // Keeps libexif from adjusting the tags to the standard, so that the sample carries the fields
    // as given.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_MOTOROLA);
    if (fields.dateTimeOriginal) {
        addAsciiEntry(exif, memory, EXIF_TAG_DATE_TIME_ORIGINAL, *fields.dateTimeOriginal);
    }
    if (fields.subSecTimeOriginal) {
        addAsciiEntry(exif, memory, EXIF_TAG_SUB_SEC_TIME_ORIGINAL, *fields.subSecTimeOriginal);
    }
    if (fields.offsetTimeOriginal) {
        addAsciiEntry(exif, memory, EXIF_TAG_OFFSET_TIME_ORIGINAL, *fields.offsetTimeOriginal);
    }
    // Some tag is needed for libexif to write the EXIF folder at all.
    addAsciiEntry(exif, memory, EXIF_TAG_DATE_TIME_DIGITIZED, QStringLiteral("2001:01:01 00:00:00"));
    unsigned char* data = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &data, &size);
    // Copies the bytes before libexif's buffer is freed. They begin with "Exif" and two zeros, as
    // a JPEG segment requires.
    QByteArray block(reinterpret_cast<const char*>(data), qsizetype(size));
    std::free(data);
    exif_data_unref(exif);
    exif_mem_unref(memory);
    return block;
}

QByteArray encodedImage(const QSize& size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray jpegSample(const std::optional<ExifFields>& exif) {
    const QByteArray encoded = encodedImage(QSize(16, 16), "JPEG");
    if (!exif) {
        return encoded;
    }
    const QByteArray block = exifBlock(*exif);
    QByteArray segment = QByteArray::fromHex("FFE1");
    // The length is big-endian and counts its own two bytes but not the marker: a block of 300
    // bytes gives 302, written as 01 2E.
    segment += char((block.size() + 2) >> 8);
    segment += char((block.size() + 2) & 0xFF);
    // The first two bytes are the start-of-image marker, which must stay in front of the new
    // segment.
    return encoded.left(2) + segment + block + encoded.mid(2);
}

// Returns an empty array when libheif has no HEVC encoder, so callers must check for that before
// using the sample.
QByteArray heicSample(const ExifFields& exif) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) {
        return {};
    }
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 50);
    heif_image* image = nullptr;
    heif_image_create(64, 64, heif_colorspace_YCbCr, heif_chroma_420, &image);
    // 4:2:0 halves the colour planes in both directions, hence 32 beside 64.
    for (const auto& [channel, size] :
         {std::pair{heif_channel_Y, 64}, {heif_channel_Cb, 32}, {heif_channel_Cr, 32}}) {
        heif_image_add_plane(image, channel, size, size, 8);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, channel, &stride);
        // Fills whole rows, padding included, with the middle value, which gives a plain grey
        // picture.
        std::memset(plane, 128, size_t(stride) * size_t(size));
    }
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(context, image, encoder, nullptr, &handle);
    const QByteArray block = exifBlock(exif);
    heif_context_add_exif_metadata(context, handle, block.constData(), int(block.size()));

    QByteArray file;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // A C callback cannot capture, so the array arrives through userData. Appending also works if
    // the data comes in pieces.
    writer.write = [](heif_context*, const void* data, size_t size, void* userData) {
        static_cast<QByteArray*>(userData)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    heif_context_write(context, &writer, &file);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return file;
}

QByteArray quickTimeSample(const MovieFields& fields) {
    const QByteArray fileType = box("ftyp", QByteArray("qt  ") + bigEndian32(0) + QByteArray("qt  "));
    QByteArray movie = movieHeader(fields);
    if (!fields.appleCreationDate.isEmpty()) {
        movie += appleMetadata(fields.appleCreationDate);
    }
    const QByteArray movieBox = box("moov", movie);
    const QByteArray mediaData = box("mdat", QByteArray(fields.mediaDataSize, '\x5A'));
    // The order decides whether a reader must skip the media data to find the dates. With 1000
    // media bytes and the movie box last, that box starts at 20 + 1008 = 1028.
    return fields.movieBoxFirst ? fileType + movieBox + mediaData : fileType + mediaData + movieBox;
}
