#include "ledger/record_store.h"

#include "files/content_digest.h"
#include "files/file_names.h"
#include "files/folders.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <vector>

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

QString saveFailureMessage(const SaveFailure& failure) {
    return failure.kind == SaveFailureKind::FolderNotCreated
               ? failure.description
               : QStringLiteral("No se pudo guardar el registro de importación.");
}

std::optional<FileStamp> stampOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

FileLock::FileLock(const QString& path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

quint64 FileLock::generation() const {
    char text[24] = {};
    const ssize_t got = fd_ < 0 ? -1 : ::pread(fd_, text, sizeof text - 1, 0);
    return got > 0 ? std::strtoull(text, nullptr, 10) : 0;
}

quint64 FileLock::bumpGeneration() {
    const quint64 next = generation() + 1;
    const QByteArray text = QByteArray::number(next) + '\n';
    if (fd_ >= 0 && ::pwrite(fd_, text.constData(), size_t(text.size()), 0) == text.size()) {
        ::ftruncate(fd_, text.size());
    }
    return next;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

const QString kRecordName = QStringLiteral("importados.plist");
const QString kLockName = QStringLiteral("importados.lock");
const QString kJournalName = QStringLiteral("importados.diario");
/// Past this size the journal is folded into the record: replaying it stays a matter of milliseconds.
constexpr qint64 kJournalFoldBytes = 4 * 1024 * 1024;

QString describe(int errnoValue) { return QString::fromLocal8Bit(std::strerror(errnoValue)); }

/// One journal entry: "<length> <checksum> <JSON>\n", length and checksum (CRC-16) of the JSON in
/// hexadecimal. A write cut short by a crash fails the length, the checksum or the final newline.
QByteArray journalEntry(const StagedReceipt& staged) {
    QJsonObject object{{QStringLiteral("k"), staged.key}};
    const Receipt& receipt = staged.receipt;
    if (receipt.ruta) {
        object.insert(QStringLiteral("r"), *receipt.ruta);
    }
    if (receipt.tamano) {
        object.insert(QStringLiteral("t"), QString::number(*receipt.tamano));
    }
    if (receipt.importado) {
        object.insert(QStringLiteral("i"), QString::number(receipt.importado->toSecsSinceEpoch()));
    }
    if (receipt.dispositivo) {
        object.insert(QStringLiteral("d"), *receipt.dispositivo);
    }
    if (receipt.huella) {
        object.insert(QStringLiteral("h"), *receipt.huella);
    }
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return QByteArray::number(json.size(), 16) + ' ' + QByteArray::number(qChecksum(json), 16) + ' ' + json + '\n';
}

/// The receipts of the journal's whole entries, and how many bytes those entries take up to the end
/// of the last one: whatever follows it is a crash's torn write.
struct JournalContent {
    /// Each key's last receipt, in the order the keys first appear; merged into a record only where
    /// it is newer, since most of them are usually there already.
    QList<std::pair<QString, Receipt>> receipts;
    qint64 validBytes = 0;
    /// Bytes between whole entries were passed over: the journal was damaged in the middle.
    bool damaged = false;
};

/// The entry that starts at `at`, and where it ends (its newline), when it is whole.
std::optional<std::pair<std::pair<QString, Receipt>, qsizetype>> journalEntryAt(const QByteArray& bytes,
                                                                               qsizetype at) {
    const qsizetype space1 = bytes.indexOf(' ', at);
    const qsizetype space2 = space1 < 0 ? -1 : bytes.indexOf(' ', space1 + 1);
    if (space2 < 0 || space1 - at > 16 || space2 - space1 > 5) {
        return std::nullopt;
    }
    bool lengthOk = false;
    bool checksumOk = false;
    const qsizetype length = bytes.mid(at, space1 - at).toLongLong(&lengthOk, 16);
    const uint checksum = bytes.mid(space1 + 1, space2 - space1 - 1).toUInt(&checksumOk, 16);
    // A damaged length can claim more than any journal holds; where such an entry would end is not
    // worked out, since it overflows.
    if (!lengthOk || !checksumOk || length <= 0 || length >= bytes.size() - (space2 + 1)) {
        return std::nullopt;
    }
    const qsizetype end = space2 + 1 + length;
    if (bytes.at(end) != '\n') {
        return std::nullopt;
    }
    const QByteArray json = bytes.mid(space2 + 1, length);
    if (qChecksum(json) != checksum) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const QString key = withXmlSafeCharacters(object.value(QStringLiteral("k")).toString());
    if (key.isEmpty()) {
        return std::nullopt;
    }
    Receipt receipt;
    if (object.contains(QStringLiteral("r"))) {
        receipt.ruta = object.value(QStringLiteral("r")).toString();
    }
    if (object.contains(QStringLiteral("t"))) {
        receipt.tamano = object.value(QStringLiteral("t")).toString().toULongLong();
    }
    if (object.contains(QStringLiteral("i"))) {
        receipt.importado =
            QDateTime::fromSecsSinceEpoch(object.value(QStringLiteral("i")).toString().toLongLong(), Qt::UTC);
    }
    if (object.contains(QStringLiteral("d"))) {
        receipt.dispositivo = object.value(QStringLiteral("d")).toString();
    }
    if (object.contains(QStringLiteral("h"))) {
        receipt.huella = object.value(QStringLiteral("h")).toString();
    }
    return std::pair{std::pair{key, std::move(receipt)}, end};
}

JournalContent parseJournal(const QByteArray& bytes) {
    JournalContent content;
    QHash<QString, qsizetype> positions;
    qsizetype at = 0;
    while (at < bytes.size()) {
        auto entry = journalEntryAt(bytes, at);
        if (!entry) {
            // One damaged entry must not hide the ones after it: an entry's JSON holds no newline,
            // so the next entry can only start after one. Nothing whole after it: a torn tail.
            qsizetype next = bytes.indexOf('\n', at);
            while (next >= 0 && !(entry = journalEntryAt(bytes, next + 1))) {
                next = bytes.indexOf('\n', next + 1);
            }
            if (!entry) {
                break;
            }
            content.damaged = true;
        }
        auto& [keyed, end] = *entry;
        if (const auto found = positions.constFind(keyed.first); found != positions.cend()) {
            content.receipts[*found].second = std::move(keyed.second);
        } else {
            positions.insert(keyed.first, content.receipts.size());
            content.receipts.append(std::move(keyed));
        }
        at = end + 1;
        content.validBytes = at;
    }
    return content;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

const QByteArray kRecordTail = QByteArrayLiteral("</dict>\n</plist>\n");

/// Whether entries can be added to a record file by inserting them before its last line: it ends
/// as this program writes it, and holds nothing a whole encoding would write otherwise (a character
/// reference, a character XML cannot carry).
bool takesAddedEntries(const QByteArray& content) {
    return content.endsWith(kRecordTail) && !content.contains("&#") && isXmlSafeUtf8(content);
}

} // namespace

RecordStore::RecordStore(QString metadataDirectory) : directory_(std::move(metadataDirectory)) {}

QString RecordStore::recordPath() const {
    return directory_ + QLatin1Char('/') + kRecordName;
}

RecordReadResult RecordStore::load() {
    if (QFileInfo::exists(directory_)) {
        generation_ = FileLock(directory_ + QLatin1Char('/') + kLockName).generation();
    }
    stamp_ = stampOf(recordPath());
    QByteArray content;
    RecordReadResult read = readImportRecord(recordPath(), &content);
    needsSetAside_ = read.outcome == RecordReadOutcome::Unreadable;
    writtenMark_ = read.record.writtenMark();
    fileContent_.clear();
    if (read.outcome == RecordReadOutcome::Read && takesAddedEntries(content)) {
        fileContent_ = std::move(content);
    }
    journalBytes_ = 0;
    const int fd = ::open(QFile::encodeName(directory_ + QLatin1Char('/') + kJournalName).constData(),
                          O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (const std::optional<QByteArray> bytes = readWholeFile(fd)) {
            const JournalContent journal = parseJournal(*bytes);
            // A torn tail left by a crash counts as not written: the next append cuts it off first.
            journalBytes_ = journal.validBytes;
            read.journalDamaged = journal.damaged;
            read.record.mergeReceipts(journal.receipts);
            if (read.outcome == RecordReadOutcome::Missing && read.record.entryCount() > 0) {
                read.outcome = RecordReadOutcome::Read;
            }
        }
        ::close(fd);
    }
    return read;
}

bool RecordStore::journalNeedsFolding() const { return journalBytes_ > kJournalFoldBytes; }

std::optional<SaveFailure> RecordStore::commitGroup(const QList<StagedReceipt>& staged) {
    // The copies first: a receipt on disk must never speak of a copy a power cut could take back.
    const DurableCopies copies = makeCopiesDurable(staged);
    if (copies.failure) {
        return copies.failure;
    }
    return appendToJournal(copies.durable);
}

std::optional<SaveFailure> RecordStore::appendToJournal(const QList<StagedReceipt>& durable) {
    JournalState state = journal();
    std::optional<SaveFailure> failure = appendToJournal(state, durable);
    adoptJournal(state);
    return failure;
}

void RecordStore::adoptJournal(const JournalState& journal) {
    if (journal.directory == directory_) {
        journalBytes_ = journal.bytes;
        generation_ = journal.generation;
    }
}

std::optional<SaveFailure> RecordStore::appendToJournal(JournalState& journal, const QList<StagedReceipt>& durable) {
    if (durable.isEmpty()) {
        return std::nullopt;
    }
    const QString& directory = journal.directory;
    const auto failure = [](int value) { return SaveFailure{SaveFailureKind::NotWritten, describe(value)}; };
    if (std::optional<Error> error = createFolderWithParents(directory)) {
        return SaveFailure{SaveFailureKind::FolderNotCreated, error->description};
    }
    FileLock lock(directory + QLatin1Char('/') + kLockName);
    if (lock.error() != 0) {
        return failure(lock.error());
    }
    const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + kJournalName);
    const bool existed = ::access(path.constData(), F_OK) == 0;
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return failure(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int value = errno;
        ::close(fd);
        return failure(value);
    }
    qint64 size = info.st_size;
    const bool othersWrote = size != journal.bytes || lock.generation() != journal.generation;
    if (othersWrote) {
        // Someone else wrote since: a torn entry a crash left at the end would hide every entry
        // appended after it, so it goes before anything is added.
        if (const std::optional<QByteArray> bytes = readWholeFile(fd)) {
            const qint64 valid = parseJournal(*bytes).validBytes;
            if (valid < size && ::ftruncate(fd, valid) == 0) {
                size = valid;
            }
        }
    }
    QByteArray entries;
    for (const StagedReceipt& entry : durable) {
        entries += journalEntry(entry);
    }
    if (!writeAll(fd, entries) || ::fdatasync(fd) != 0) {
        const int value = errno;
        // A half-written group would be a torn entry in the middle of the journal.
        ::ftruncate(fd, size);
        ::close(fd);
        return failure(value);
    }
    ::close(fd);
    journal.bytes = size + qint64(entries.size());
    // What another writer did since (a record folded, perhaps) is not known here: the generation this
    // store has seen stays the old one, so that its next save reads the record again before writing.
    const quint64 generation = lock.bumpGeneration();
    if (!othersWrote) {
        journal.generation = generation;
    }
    if (!existed) {
        if (std::optional<Error> error = syncFolder(directory)) {
            return SaveFailure{SaveFailureKind::NotWritten, error->description};
        }
    }
    return std::nullopt;
}

std::optional<SaveFailure> RecordStore::save(ImportRecord& record) {
    if (std::optional<Error> error = createFolderWithParents(directory_)) {
        return SaveFailure{SaveFailureKind::FolderNotCreated, error->description};
    }
    FileLock lock(directory_ + QLatin1Char('/') + kLockName);
    if (lock.error() != 0) {
        return SaveFailure{SaveFailureKind::NotWritten, QString::fromLocal8Bit(std::strerror(lock.error()))};
    }
    // Under the lock no writer is half-way: every temporary record left here is a crash's.
    removeStaleTemporaries(directory_, temporaryPrefixFor(kRecordName));

    const QString path = recordPath();
    const std::optional<FileStamp> onDisk = stampOf(path);
    // Another writer may have written what a cached stamp does not show: the lock file says so.
    const bool othersWrote = lock.generation() != generation_;
    const bool unchangedOnDisk = onDisk && onDisk == stamp_ && !othersWrote;
    if (onDisk != stamp_ || othersWrote) {
        RecordReadResult read = readImportRecord(path);
        if (read.outcome == RecordReadOutcome::Read) {
            record.mergeFrom(read.record);
        }
        needsSetAside_ = read.outcome == RecordReadOutcome::Unreadable;
    }
    // The journal may hold receipts of other instances as well as ours.
    const QByteArray journalPath = QFile::encodeName(directory_ + QLatin1Char('/') + kJournalName);
    const int journal = ::open(journalPath.constData(), O_RDWR | O_CLOEXEC);
    bool journalDamaged = false;
    bool journalWhollyRead = journal < 0;
    if (journal >= 0) {
        if (const std::optional<QByteArray> bytes = readWholeFile(journal)) {
            JournalContent content = parseJournal(*bytes);
            journalDamaged = content.damaged;
            journalWhollyRead = true;
            record.mergeReceipts(content.receipts);
        }
    }
    const auto closeJournal = [journal] {
        if (journal >= 0) {
            ::close(journal);
        }
    };
    if (needsSetAside_) {
        const SetAsideResult setAside = setAsideUnreadableFile(path);
        if (setAside.error && QFileInfo::exists(path)) {
            closeJournal();
            return SaveFailure{SaveFailureKind::NotWritten, *setAside.error};
        }
        needsSetAside_ = false;
    }
    std::optional<QByteArray> added;
    if (unchangedOnDisk && writtenMark_ != 0 && record.writtenMark() == writtenMark_ &&
        !fileContent_.isEmpty()) {
        added = ImportRecordCodec::encodeAddedEntries(record);
    }
    QByteArray content;
    if (added) {
        // In place: a copy of 30 MB costs as much as writing it.
        content = std::exchange(fileContent_, {});
        content.chop(kRecordTail.size());
        content += *added;
        content += kRecordTail;
    } else {
        fileContent_.clear();
        content = ImportRecordCodec::encodeXml(record);
    }
    if (std::optional<QString> error = writeFileAtomically(path, content)) {
        closeJournal();
        return SaveFailure{SaveFailureKind::NotWritten, *error};
    }
    stamp_ = stampOf(path);
    generation_ = lock.bumpGeneration();
    record.markWritten();
    writtenMark_ = record.writtenMark();
    // What this program encodes is clean by construction; only its ending needs a look.
    if (content.endsWith(kRecordTail)) {
        fileContent_ = std::move(content);
    }
    // Everything the journal held is in the record now. Should emptying it fail, its entries are
    // read again later and change nothing. A journal not wholly read is never emptied, and one with
    // damaged entries is set aside instead, with whatever those held, for someone to look at.
    if (journalDamaged) {
        closeJournal();
        if (!setAsideUnreadableFile(QFile::decodeName(journalPath)).error) {
            syncFolder(directory_);
        }
    } else if (journal >= 0 && journalWhollyRead) {
        if (::ftruncate(journal, 0) == 0) {
            ::fsync(journal);
        }
        closeJournal();
    } else {
        closeJournal();
    }
    journalBytes_ = 0;
    return std::nullopt;
}

std::optional<SaveFailure> RecordStore::checkWritable(const ImportRecord& record, qsizetype plannedReceipts) {
    if (std::optional<Error> error = createFolderWithParents(directory_)) {
        return SaveFailure{SaveFailureKind::FolderNotCreated, error->description};
    }
    const auto failure = [](int value) {
        return SaveFailure{SaveFailureKind::NotWritten, QString::fromLocal8Bit(std::strerror(value))};
    };
    const FileLock lock(directory_ + QLatin1Char('/') + kLockName);
    if (lock.error() != 0) {
        return failure(lock.error());
    }
    removeStaleTemporaries(directory_, temporaryPrefixFor(kRecordName));
    struct stat info {};
    for (const QString& name : {kRecordName, kJournalName}) {
        if (::lstat(QFile::encodeName(directory_ + QLatin1Char('/') + name).constData(), &info) == 0 &&
            !S_ISREG(info.st_mode)) {
            return failure(S_ISDIR(info.st_mode) ? EISDIR : EEXIST);
        }
    }
    std::variant<LockedTemporary, Error> probe =
        createLockedTemporary(directory_, temporaryPrefixFor(kRecordName));
    if (const Error* error = std::get_if<Error>(&probe)) {
        return SaveFailure{SaveFailureKind::NotWritten, error->description};
    }
    const LockedTemporary& temporary = std::get<LockedTemporary>(probe);
    struct statvfs space {};
    const int statResult = ::fstatvfs(temporary.fd, &space);
    ::unlink(QFile::encodeName(temporary.path).constData());
    ::close(temporary.fd);
    // A receipt takes about 400 bytes; a save writes the whole record beside the old one.
    const quint64 needed = quint64(record.entryCount() * 2 + plannedReceipts) * 400 + 64 * 1024;
    if (statResult == 0 && quint64(space.f_bavail) * space.f_frsize < needed) {
        return failure(ENOSPC);
    }
    return std::nullopt;
}
