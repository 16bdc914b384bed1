#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

/// One verified copy. Every entry may be missing in a record written by someone else; the importer
/// itself always writes all four.
struct Receipt {
    std::optional<QString> ruta;        ///< absolute path of the local copy
    std::optional<quint64> tamano;      ///< size of the copy in bytes when it was verified
    std::optional<QDateTime> importado; ///< when the receipt was written
    std::optional<QString> dispositivo; ///< the phone's name at that moment
    /// The digest of the bytes the phone sent ("xxh3-128:…"), checked on the copy read back from the
    /// disk before the receipt was written; absent in receipts written before digests were kept.
    std::optional<QString> huella = {};
    bool operator==(const Receipt& other) const = default;
};

/// The import record: file key to receipt. Entries read from disk that are not receipts (a value
/// that is not a dictionary, a "ruta" that is not a string, a "tamano" that is not an integer) count
/// as absent but are kept as they were read and written back unchanged, so that nothing another
/// version wrote is lost.
///
/// Besides the receipts it keeps the property-list tree it will write, updated entry by entry: a
/// record of tens of thousands of receipts is saved after every copy, and rebuilding the tree each
/// time would cost more than writing it.
class ImportRecord {
public:
    ImportRecord();
    ~ImportRecord();
    ImportRecord(const ImportRecord& other);
    ImportRecord& operator=(const ImportRecord& other);
    ImportRecord(ImportRecord&& other) noexcept;
    ImportRecord& operator=(ImportRecord&& other) noexcept;

    /// The receipt under the key, or nullptr when there is none or the entry is not a receipt.
    const Receipt* find(const QString& key) const;
    /// The receipt of the same file under a key written through the phone's other connection (see
    /// alikeFileKey()), or nullptr. The first call after a change reads every key once.
    const Receipt* findAlike(const QString& key) const;
    /// Replaces whatever stood under the key.
    void insert(const QString& key, Receipt receipt);
    /// Removes the entry under the key, whatever it is.
    void erase(const QString& key);
    /// Takes in every entry of `other`: keys this record lacks come over as they are, and for a key
    /// both hold, the receipt whose "importado" is later wins (this record's on a tie). A receipt
    /// wins over an entry that is no receipt.
    void mergeFrom(const ImportRecord& other);
    /// The same for bare receipts, under keys as insert() takes them: a journal's, read back.
    void mergeReceipts(const QList<std::pair<QString, Receipt>>& receipts);
    /// Entries that are receipts.
    qsizetype size() const { return receipts_.size(); }
    /// Every entry, receipts and kept unreadable ones.
    qsizetype entryCount() const { return receipts_.size() + unreadableCount_; }
    const QHash<QString, Receipt>& receipts() const { return receipts_; }

    /// Names the moment the entries last matched a file, read or written, as long as entries have
    /// only been added since: the file then lacks exactly those, and can be written again by adding
    /// them at its end. 0 when no file is known to match, or an entry it holds changed since.
    quint64 writtenMark() const { return addedSinceWritten_ ? writtenMark_ : 0; }
    /// Says that the entries now match the file just written.
    void markWritten();

    friend class ImportRecordCodec;

private:
    QHash<QString, Receipt> receipts_;
    qsizetype unreadableCount_ = 0;
    void* tree_ = nullptr; ///< the libplist dictionary of every entry, as it is written
    quint64 writtenMark_ = 0;
    /// The keys added since writtenMark_, in the order the tree holds them; absent when none is known.
    struct AddedKeys {
        QList<QByteArray> order;
        QSet<QByteArray> keys;
    };
    std::optional<AddedKeys> addedSinceWritten_;
    /// Keeps the list of added keys, or drops it when `utf8Key` was already there.
    void noteSet(const QByteArray& utf8Key, bool wasPresent);
    /// alikeFileKey() of each receipt's key to that key; absent until findAlike() needs it.
    mutable std::optional<QHash<QString, QString>> alikeKeys_;
};

/// How a record file turned out when read.
enum class RecordReadOutcome {
    Read,       ///< a dictionary, read in either property-list encoding
    Missing,    ///< no file: a destination never imported into
    Unreadable, ///< a file is there, but it cannot be read or is not a dictionary
};

struct RecordReadResult {
    ImportRecord record;
    RecordReadOutcome outcome = RecordReadOutcome::Missing;
    QString problem; ///< the system's description for Unreadable, when there is one
    /// The journal beside the record had damaged entries: the others were read, and the journal is
    /// set aside at the next fold.
    bool journalDamaged = false;
};

/// The record's file format: an XML property list whose top level maps file keys to dictionaries
/// with "ruta" (string), "tamano" (integer), "importado" (date) and "dispositivo" (string), and,
/// since copies are checked by content, "huella" (string). Binary property lists are read too.
class ImportRecordCodec {
public:
    /// Parses file content; nullopt when it is no property list or its top level is no dictionary.
    static std::optional<ImportRecord> decode(const QByteArray& content);
    static QByteArray encodeXml(const ImportRecord& record);
    /// The XML of the entries added since `record.writtenMark()`, as encodeXml() writes them inside
    /// the top-level dictionary; nullopt when there is no mark or they cannot be written on their own.
    static std::optional<QByteArray> encodeAddedEntries(const ImportRecord& record);
};

/// Reads the record file at `path`; `content`, when given, receives the bytes read.
RecordReadResult readImportRecord(const QString& path, QByteArray* content = nullptr);

/// Writes `content` to `path` so that the file on disk is always the old or the new one: a temporary
/// file in the same folder, flushed to disk, renamed over the old one. Answers the system's
/// description on failure.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& content);
/// The name prefix of writeFileAtomically()'s temporary files for `fileName` (six characters follow).
QString temporaryPrefixFor(const QString& fileName);

/// Moves an unreadable record out of the way, to a free name beside it ("importados-ilegible.plist",
/// "importados-ilegible-2.plist", ...). Answers the name used, or the system's description of the
/// failure.
struct SetAsideResult {
    std::optional<QString> newPath;
    std::optional<QString> error;
};
SetAsideResult setAsideUnreadableFile(const QString& path);
