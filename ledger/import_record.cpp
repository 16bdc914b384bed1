#include "ledger/import_record.h"

#include "ledger/file_names.h"

#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// libplist 2.2 keeps dates as seconds since 2001-01-01 UTC in 32-bit fields; newer versions changed
// these signatures, so everything that touches libplist stays in this file.
namespace {

constexpr qint64 kPlistEpochOffset = 978307200;  // 2001-01-01T00:00:00Z in Unix time

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

QString stringValue(plist_t node) {
    char* text = nullptr;
    plist_get_string_val(node, &text);
    QString result = QString::fromUtf8(text ? text : "");
    std::free(text);
    return result;
}

plist_t dictItem(plist_t dict, const char* key) { return plist_dict_get_item(dict, key); }

}  // namespace

ImportRecord::ImportRecord() : tree_(plist_new_dict()) {}

ImportRecord::~ImportRecord() {
    if (tree_) {
        plist_free(tree_);
    }
}

ImportRecord::ImportRecord(const ImportRecord& other)
    : receipts_(other.receipts_), unreadableCount_(other.unreadableCount_), tree_(plist_copy(other.tree_)) {}

ImportRecord& ImportRecord::operator=(const ImportRecord& other) {
    if (this != &other) {
        ImportRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ImportRecord::ImportRecord(ImportRecord&& other) noexcept
    : receipts_(std::move(other.receipts_)), unreadableCount_(other.unreadableCount_), tree_(other.tree_) {
    other.tree_ = plist_new_dict();
    other.unreadableCount_ = 0;
}

ImportRecord& ImportRecord::operator=(ImportRecord&& other) noexcept {
    std::swap(receipts_, other.receipts_);
    std::swap(unreadableCount_, other.unreadableCount_);
    std::swap(tree_, other.tree_);
    return *this;
}

const Receipt* ImportRecord::find(const QString& key) const {
    const auto it = receipts_.constFind(key);
    return it == receipts_.cend() ? nullptr : &it.value();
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
    if (plist_t importado = dictItem(node, "importado"); importado && plist_get_node_type(importado) == PLIST_DATE) {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(importado, &seconds, &microseconds);
        receipt.importado = QDateTime::fromSecsSinceEpoch(qint64(seconds) + kPlistEpochOffset, Qt::UTC);
    }
    if (plist_t dispositivo = dictItem(node, "dispositivo");
        dispositivo && plist_get_node_type(dispositivo) == PLIST_STRING) {
        receipt.dispositivo = stringValue(dispositivo);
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
        plist_dict_set_item(dict, "importado", plist_new_date(int32_t(std::clamp<qint64>(seconds, INT32_MIN, INT32_MAX)), 0));
    }
    if (receipt.dispositivo) {
        plist_dict_set_item(dict, "dispositivo", plist_new_string(receipt.dispositivo->toUtf8().constData()));
    }
    return dict;
}

}  // namespace

void ImportRecord::insert(const QString& key, Receipt receipt) {
    const QByteArray utf8Key = key.toUtf8();
    if (!receipts_.contains(key) && plist_dict_get_item(tree_, utf8Key.constData())) {
        --unreadableCount_;
    }
    plist_dict_set_item(tree_, utf8Key.constData(), nodeFromReceipt(receipt));
    receipts_.insert(key, std::move(receipt));
}

std::optional<ImportRecord> ImportRecordCodec::decode(const QByteArray& content) {
    if (content.isEmpty() || content.size() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(content.constData(), uint32_t(content.size()), &raw);
    PlistPtr root(raw);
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
        const QString fileKey = QString::fromUtf8(key);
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
    return record;
}

QByteArray ImportRecordCodec::encodeXml(const ImportRecord& record) {
    const plist_t root = record.tree_;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}

RecordReadResult readImportRecord(const QString& path) {
    RecordReadResult result;
    QFile file(path);
    if (!file.exists()) {
        result.outcome = RecordReadOutcome::Missing;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.outcome = RecordReadOutcome::Unreadable;
        result.problem = file.errorString();
        return result;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.outcome = RecordReadOutcome::Unreadable;
        result.problem = file.errorString();
        return result;
    }
    if (std::optional<ImportRecord> record = ImportRecordCodec::decode(content)) {
        result.record = std::move(*record);
        result.outcome = RecordReadOutcome::Read;
    } else {
        result.outcome = RecordReadOutcome::Unreadable;
    }
    return result;
}

namespace {

QString describeErrno(int value) { return QString::fromLocal8Bit(std::strerror(value)); }

}  // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& content) {
    const QFileInfo info(path);
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    QByteArray temporary = directory + '/' + QFile::encodeName(QLatin1Char('.') + info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return describeErrno(errno);
    }
    ::fchmod(fd, 0644);
    const auto fail = [&](int value) {
        ::close(fd);
        ::unlink(temporary.constData());
        return std::optional<QString>(describeErrno(value));
    };
    const char* data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    if (::close(fd) != 0) {
        const int value = errno;
        ::unlink(temporary.constData());
        return describeErrno(value);
    }
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int value = errno;
        ::unlink(temporary.constData());
        return describeErrno(value);
    }
    // The rename itself lives in the folder: flush it too, so that a power cut cannot bring back the
    // old record.
    if (const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

SetAsideResult setAsideUnreadableFile(const QString& path) {
    const QFileInfo info(path);
    const MoveResult moved = moveToFreeName(path, info.absolutePath(),
                                            info.completeBaseName() + QStringLiteral("-ilegible.") + info.suffix());
    if (moved.error != 0) {
        return {std::nullopt, describeErrno(moved.error)};
    }
    return {info.absolutePath() + QLatin1Char('/') + moved.name, std::nullopt};
}
