#include "ledger/import_record.h"

#include "files/file_names.h"
#include "files/folders.h"
#include "ledger/alike_keys.h"
#include "ledger/plist_nesting.h"

#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// libplist 2.2 keeps dates as seconds since 2001-01-01 UTC in 32-bit fields; newer versions changed
// these signatures, so everything that touches libplist stays in this file.
namespace {

constexpr qint64 kPlistEpochOffset = 978307200; // 2001-01-01T00:00:00Z in Unix time

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

QString stringValue(plist_t node) {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return withXmlSafeCharacters(QString::fromUtf8(text, text ? qsizetype(length) : 0));
}

plist_t dictItem(plist_t dict, const char* key) {
    return plist_dict_get_item(dict, key);
}

/// Parses property-list bytes of either encoding into a tree whose texts and keys hold only what an
/// XML 1.0 document can carry. libplist 2.2 aborts the process when a text holding U+0000 is read
/// out of a tree, and writes such characters raw: every record therefore goes through the XML
/// reader with its unsafe characters replaced (a binary record is turned into XML first).
plist_t parseSafely(const QByteArray& content) {
    QByteArray xml = content;
    if (plist_is_binary(content.constData(), uint32_t(content.size()))) {
        if (!binaryNestingWithin(content)) {
            return nullptr;
        }
        plist_t binary = nullptr;
        plist_from_bin(content.constData(), uint32_t(content.size()), &binary);
        if (!binary) {
            return nullptr;
        }
        char* text = nullptr;
        uint32_t length = 0;
        plist_to_xml(binary, &text, &length);
        plist_free(binary);
        xml = QByteArray(text, qsizetype(length));
        plist_to_xml_free(text);
    }
    xml = withXmlSafeUtf8(xml);
    if (!xmlNestingWithin(xml)) {
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    return root;
}

} // namespace

ImportRecord::ImportRecord() : tree_(plist_new_dict()) {}

ImportRecord::~ImportRecord() {
    if (tree_) {
        plist_free(tree_);
    }
}

ImportRecord::ImportRecord(const ImportRecord& other)
    : receipts_(other.receipts_), unreadableCount_(other.unreadableCount_), tree_(plist_copy(other.tree_)),
      writtenMark_(other.writtenMark_), addedSinceWritten_(other.addedSinceWritten_) {}

ImportRecord& ImportRecord::operator=(const ImportRecord& other) {
    if (this != &other) {
        ImportRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ImportRecord::ImportRecord(ImportRecord&& other) noexcept
    : receipts_(std::move(other.receipts_)), unreadableCount_(other.unreadableCount_), tree_(other.tree_),
      writtenMark_(other.writtenMark_), addedSinceWritten_(std::move(other.addedSinceWritten_)) {
    other.tree_ = plist_new_dict();
    other.unreadableCount_ = 0;
    other.addedSinceWritten_.reset();
}

ImportRecord& ImportRecord::operator=(ImportRecord&& other) noexcept {
    std::swap(receipts_, other.receipts_);
    std::swap(unreadableCount_, other.unreadableCount_);
    std::swap(tree_, other.tree_);
    std::swap(writtenMark_, other.writtenMark_);
    std::swap(addedSinceWritten_, other.addedSinceWritten_);
    alikeKeys_.reset();
    other.alikeKeys_.reset();
    return *this;
}

void ImportRecord::markWritten() {
    static std::atomic<quint64> lastMark{0};
    writtenMark_ = ++lastMark;
    addedSinceWritten_ = AddedKeys();
}

void ImportRecord::noteSet(const QByteArray& utf8Key, bool wasPresent) {
    if (!addedSinceWritten_) {
        return;
    }
    // An entry added since the last write and set again (its copy's digest, once checked) is still
    // only an added entry: it is written from the tree as it is then.
    if (addedSinceWritten_->keys.contains(utf8Key)) {
        return;
    }
    if (wasPresent) {
        addedSinceWritten_.reset();
    } else {
        addedSinceWritten_->order.append(utf8Key);
        addedSinceWritten_->keys.insert(utf8Key);
    }
}

const Receipt* ImportRecord::find(const QString& key) const {
    const auto it = receipts_.constFind(key);
    return it == receipts_.cend() ? nullptr : &it.value();
}

const Receipt* ImportRecord::findAlike(const QString& key) const {
    const QString alike = alikeFileKey(key);
    if (alike.isEmpty()) {
        return nullptr;
    }
    if (!alikeKeys_) {
        alikeKeys_.emplace();
        alikeKeys_->reserve(receipts_.size());
        for (auto it = receipts_.cbegin(); it != receipts_.cend(); ++it) {
            if (QString alikeOfRecorded = alikeFileKey(it.key()); !alikeOfRecorded.isEmpty()) {
                alikeKeys_->insert(std::move(alikeOfRecorded), it.key());
            }
        }
    }
    const auto found = alikeKeys_->constFind(alike);
    return found == alikeKeys_->cend() ? nullptr : find(found.value());
}

namespace {

/// A receipt, or nothing when the entry has a shape no version of the importer writes.
std::optional<Receipt> receiptFromNode(plist_t node) {
    if (plist_get_node_type(node) != PLIST_DICT) {
        return std::nullopt;
    }
    Receipt receipt;
    if (plist_t ruta = dictItem(node, "ruta")) {
        if (plist_get_node_type(ruta) != PLIST_STRING) {
            return std::nullopt;
        }
        receipt.ruta = stringValue(ruta);
    }
    if (plist_t tamano = dictItem(node, "tamano")) {
        if (plist_get_node_type(tamano) != PLIST_UINT) {
            return std::nullopt;
        }
        uint64_t value = 0;
        plist_get_uint_val(tamano, &value);
        receipt.tamano = value;
    }
    if (plist_t importado = dictItem(node, "importado");
        importado && plist_get_node_type(importado) == PLIST_DATE) {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(importado, &seconds, &microseconds);
        receipt.importado = QDateTime::fromSecsSinceEpoch(qint64(seconds) + kPlistEpochOffset, Qt::UTC);
    }
    if (plist_t dispositivo = dictItem(node, "dispositivo");
        dispositivo && plist_get_node_type(dispositivo) == PLIST_STRING) {
        receipt.dispositivo = stringValue(dispositivo);
    }
    if (plist_t huella = dictItem(node, "huella"); huella && plist_get_node_type(huella) == PLIST_STRING) {
        receipt.huella = stringValue(huella);
    }
    return receipt;
}

plist_t nodeFromReceipt(const Receipt& receipt) {
    plist_t dict = plist_new_dict();
    if (receipt.ruta) {
        plist_dict_set_item(dict, "ruta", plist_new_string(receipt.ruta->toUtf8().constData()));
    }
    if (receipt.tamano) {
        plist_dict_set_item(dict, "tamano", plist_new_uint(*receipt.tamano));
    }
    if (receipt.importado) {
        const qint64 seconds = receipt.importado->toSecsSinceEpoch() - kPlistEpochOffset;
        plist_dict_set_item(dict, "importado",
                            plist_new_date(int32_t(std::clamp<qint64>(seconds, INT32_MIN, INT32_MAX)), 0));
    }
    if (receipt.dispositivo) {
        plist_dict_set_item(dict, "dispositivo", plist_new_string(receipt.dispositivo->toUtf8().constData()));
    }
    if (receipt.huella) {
        plist_dict_set_item(dict, "huella", plist_new_string(receipt.huella->toUtf8().constData()));
    }
    return dict;
}

} // namespace

void ImportRecord::insert(const QString& rawKey, Receipt receipt) {
    // What is kept is what the file will hold, so that a key looked up after a reload still matches.
    const QString key = withXmlSafeCharacters(rawKey);
    for (std::optional<QString>* text : {&receipt.ruta, &receipt.dispositivo, &receipt.huella}) {
        if (*text) {
            **text = withXmlSafeCharacters(**text);
        }
    }
    const QByteArray utf8Key = key.toUtf8();
    const bool present = plist_dict_get_item(tree_, utf8Key.constData()) != nullptr;
    if (!receipts_.contains(key) && present) {
        --unreadableCount_;
    }
    noteSet(utf8Key, present);
    plist_dict_set_item(tree_, utf8Key.constData(), nodeFromReceipt(receipt));
    if (alikeKeys_) {
        // Kept up to date while a run adds receipt after receipt, rather than read anew after each.
        if (QString alike = alikeFileKey(key); !alike.isEmpty()) {
            alikeKeys_->insert(std::move(alike), key);
        }
    }
    receipts_.insert(key, std::move(receipt));
}

void ImportRecord::erase(const QString& key) {
    const QByteArray utf8Key = key.toUtf8();
    if (!plist_dict_get_item(tree_, utf8Key.constData())) {
        return;
    }
    if (!receipts_.remove(key)) {
        --unreadableCount_;
    }
    addedSinceWritten_.reset();
    alikeKeys_.reset();
    plist_dict_remove_item(tree_, utf8Key.constData());
}

void ImportRecord::mergeFrom(const ImportRecord& other) {
    alikeKeys_.reset();
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(other.tree_, &iter);
    for (;;) {
        char* rawKey = nullptr;
        plist_t theirs = nullptr;
        plist_dict_next_item(other.tree_, iter, &rawKey, &theirs);
        if (!rawKey) {
            break;
        }
        const QByteArray utf8Key(rawKey);
        std::free(rawKey);
        const QString key = QString::fromUtf8(utf8Key);
        const Receipt* theirReceipt = other.find(key);
        const bool present = plist_dict_get_item(tree_, utf8Key.constData()) != nullptr;
        const Receipt* ourReceipt = find(key);
        bool take = !present;
        if (present && theirReceipt) {
            // An absent date is older than any date.
            take = !ourReceipt || theirReceipt->importado.value_or(QDateTime()) >
                                      ourReceipt->importado.value_or(QDateTime());
        }
        if (!take) {
            continue;
        }
        if (present && !ourReceipt) {
            --unreadableCount_;
        }
        noteSet(utf8Key, present);
        plist_dict_set_item(tree_, utf8Key.constData(), plist_copy(theirs));
        if (theirReceipt) {
            receipts_.insert(key, *theirReceipt);
        } else {
            ++unreadableCount_;
        }
    }
    std::free(iter);
}

void ImportRecord::mergeReceipts(const QList<std::pair<QString, Receipt>>& receipts) {
    for (const auto& [key, theirs] : receipts) {
        const Receipt* ours = find(withXmlSafeCharacters(key));
        // An absent date is older than any date.
        if (ours && theirs.importado.value_or(QDateTime()) <= ours->importado.value_or(QDateTime())) {
            continue;
        }
        insert(key, theirs);
    }
}

std::optional<ImportRecord> ImportRecordCodec::decode(const QByteArray& content) {
    if (content.isEmpty() || content.size() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    PlistPtr root(parseSafely(content));
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return std::nullopt;
    }
    ImportRecord record;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root.get(), &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), iter, &key, &value);
        if (!key) {
            break;
        }
        // A character reference may still bring in what the file cannot hold; the key kept is the
        // key written.
        const QString fileKey = withXmlSafeCharacters(QString::fromUtf8(key));
        std::free(key);
        if (std::optional<Receipt> receipt = receiptFromNode(value)) {
            record.receipts_.insert(fileKey, std::move(*receipt));
        } else {
            ++record.unreadableCount_;
        }
    }
    std::free(iter);
    // The tree read is the tree to write: what could not be read goes back as it came.
    plist_free(record.tree_);
    record.tree_ = root.release();
    record.markWritten();
    return record;
}

namespace {

/// Writes a tree as libplist 2.2's XML writer does, byte for byte, without its allocation and time
/// conversion per value: folding a record of 100,000 receipts is mostly this. Values it cannot be
/// sure to write the same way (reals, data, UIDs, dates and integers outside the common range) make
/// it give up, and libplist writes the whole tree instead.
class FastXmlWriter {
public:
    explicit FastXmlWriter(QByteArray& out) : out_(out) {}

    bool write(plist_t node, int depth) {
        // What was read is bounded; a tree deeper than that is not written by this program.
        if (depth > kMaxPlistNesting + 2) {
            return false;
        }
        indent(depth);
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            out_ += value ? "<true/>\n" : "<false/>\n";
            return true;
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // Above this libplist writes the value signed or unsigned by a length it does not show.
            if (value > uint64_t(std::numeric_limits<int64_t>::max())) {
                return false;
            }
            out_ += "<integer>";
            out_ += QByteArray::number(quint64(value));
            out_ += "</integer>\n";
            return true;
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            out_ += "<string>";
            appendEscaped(text, length);
            out_ += "</string>\n";
            return true;
        }
        case PLIST_DATE:
            return writeDate(node);
        case PLIST_DICT:
            return writeDict(node, depth);
        case PLIST_ARRAY:
            return writeArray(node, depth);
        default:
            return false;
        }
    }

    /// One entry of a dictionary: its key, then its value.
    bool writeEntry(const QByteArray& key, plist_t value, int depth) {
        indent(depth);
        out_ += "<key>";
        appendEscaped(key.constData(), uint64_t(key.size()));
        out_ += "</key>\n";
        return write(value, depth);
    }

private:
    QByteArray& out_;

    void indent(int depth) { out_.append(depth, '\t'); }

    void appendEscaped(const char* text, uint64_t length) {
        const char* end = text + length;
        const char* start = text;
        for (const char* p = text; p < end; ++p) {
            const char* entity = *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : *p == '&' ? "&amp;" : nullptr;
            if (entity) {
                out_.append(start, p - start);
                out_ += entity;
                start = p + 1;
            }
        }
        out_.append(start, end - start);
    }

    bool writeDate(plist_t node) {
        int32_t seconds = 0;
        plist_get_date_val(node, &seconds, nullptr);
        // A date beyond what 32 bits of seconds hold comes out as the lowest value.
        if (seconds == std::numeric_limits<int32_t>::min()) {
            return false;
        }
        const time_t unixTime = time_t(seconds) + time_t(kPlistEpochOffset);
        struct tm parts {};
        if (!gmtime_r(&unixTime, &parts) || parts.tm_year + 1900 < 1000 || parts.tm_year + 1900 > 9999) {
            return false;
        }
        char text[32];
        const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        out_ += "<date>";
        out_.append(text, qsizetype(length));
        out_ += "</date>\n";
        return true;
    }

    bool writeDict(plist_t node, int depth) {
        if (plist_dict_get_size(node) == 0) {
            out_ += "<dict/>\n";
            return true;
        }
        out_ += "<dict>\n";
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        bool written = true;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            const bool entryWritten =
                writeEntry(QByteArray::fromRawData(key, qsizetype(std::strlen(key))), value, depth + 1);
            std::free(key);
            if (!entryWritten) {
                written = false;
                break;
            }
        }
        std::free(iterator);
        indent(depth);
        out_ += "</dict>\n";
        return written;
    }

    bool writeArray(plist_t node, int depth) {
        const uint32_t size = plist_array_get_size(node);
        if (size == 0) {
            out_ += "<array/>\n";
            return true;
        }
        out_ += "<array>\n";
        for (uint32_t i = 0; i < size; ++i) {
            if (!write(plist_array_get_item(node, i), depth + 1)) {
                return false;
            }
        }
        indent(depth);
        out_ += "</array>\n";
        return true;
    }
};

QByteArray libplistXml(plist_t root) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}

} // namespace

QByteArray ImportRecordCodec::encodeXml(const ImportRecord& record) {
    const plist_t root = record.tree_;
    QByteArray xml;
    // A receipt takes about 350 bytes.
    xml.reserve(record.entryCount() * 400 + 256);
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n";
    if (FastXmlWriter(xml).write(root, 0)) {
        xml += "</plist>\n";
    } else {
        xml = libplistXml(root);
    }
    // Entries read from another writer's record may still hold what XML cannot carry.
    return withXmlSafeUtf8(xml);
}

std::optional<QByteArray> ImportRecordCodec::encodeAddedEntries(const ImportRecord& record) {
    if (!record.addedSinceWritten_) {
        return std::nullopt;
    }
    QByteArray xml;
    FastXmlWriter writer(xml);
    for (const QByteArray& key : record.addedSinceWritten_->order) {
        const plist_t value = plist_dict_get_item(record.tree_, key.constData());
        if (!value || !writer.writeEntry(key, value, 1)) {
            return std::nullopt;
        }
    }
    return withXmlSafeUtf8(xml);
}

