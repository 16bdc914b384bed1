/*
 * Answers questions about folders and files by path, using PTP requests that know only numeric
 * storages and object handles. listing() does the translation and keeps one record per folder in
 * listings_; the other methods go through it, then use the handle it found to read, download or
 * delete. A record marked stale is asked of the phone again at its next use, which is how
 * deletions and object events take effect. Where an old answer would be dangerous,
 * confirmedEntry() also asks for the object's own info again. Failures travel up as GpFailure
 * values, with libgphoto2's result codes.
 */
#include "device/gphoto2/ptp_direct.h"

#include "device/catalogue.h"
#include "device/gphoto2/ptp_listing.h"

#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <QDateTime>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr quint16 eventObjectAdded = 0x4002, eventObjectRemoved = 0x4003, eventStoreAdded = 0x4004,
                  eventStoreRemoved = 0x4005;
// Downloads go in parts of this size: a long video never sits whole in memory.
constexpr quint32 downloadPart = 8u << 20;

GpFailure notFound(const QString& what) {
    return GpFailure{GP_ERROR_FILE_NOT_FOUND, QStringLiteral("el iPhone no muestra «%1»").arg(what)};
}

// Eight hexadecimal digits, padded with zeros: storage 0x00010001 is "/store_00010001".
QString storageFolder(quint32 storage) {
    return QStringLiteral("/store_%1").arg(storage, 8, 16, QLatin1Char('0'));
}

// The folder above `folder` and its last name; a storage's own folder has none.
std::optional<std::pair<QString, QString>> splitParent(const QString& folder) {
    // "/store_00010001/DCIM/100APPLE" gives "/store_00010001/DCIM" and "100APPLE". In
    // "/store_00010001" the slash is at 0, and without a slash the index is -1: neither has a
    // parent.
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) {
        return std::nullopt;
    }
    return std::make_pair(folder.left(slash), folder.mid(slash + 1));
}

// PTP dates carry no zone; libgphoto2 reads them as the computer's local time, and so does this.
qint64 secondsOf(const QString& ptpDate) {
    // The first 15 characters are the date and time, as in 20240131T101530; a fraction or zone
    // after them is cut off, or the format would not match.
    const QDateTime date = QDateTime::fromString(ptpDate.left(15), QStringLiteral("yyyyMMdd'T'hhmmss"));
    return date.isValid() ? date.toSecsSinceEpoch() : 0;
}

QString mimeTypeOf(quint16 format) {
    switch (format) {
    case 0x3801:
        return QStringLiteral("image/jpeg");
    case 0x380b:
        return QStringLiteral("image/png");
    case 0x300d:
        return QStringLiteral("video/quicktime");
    case 0x300b:
        return QStringLiteral("video/mp4");
    default:
        return QStringLiteral("application/x-unknown");
    }
}

template <typename T> const GpFailure* failed(const GpResult<T>& result) {
    return std::get_if<GpFailure>(&result);
}

} // namespace

GpFailure DirectPtpConnection::sharedNameFailure(const QString& name) {
    return GpFailure{GP_ERROR_FILE_EXISTS,
                     QStringLiteral("el iPhone muestra dos archivos «%1» en esa carpeta").arg(name)};
}

// mid(1) drops the first character whatever it is, so the leading slash needs its own test.
bool DirectPtpConnection::isRealStorageFolder(const QString& folder) {
    const QString top = folder.mid(1);
    return folder.startsWith(QLatin1Char('/')) && storageIdOfFolder(top) && !isPlaceholderStorage(top);
}

bool DirectPtpConnection::showsAnything() {
    const GpResult<QStringList> bases = storages();
    if (failed(bases)) {
        return false;
    }
    // One storage that cannot be listed does not decide the answer; the next is tried. A folder at
    // the root counts as much as a file.
    for (const QString& base : std::get<QStringList>(bases)) {
        const GpResult<Listing*> root = listing(base);
        if (!failed(root) && !std::get<Listing*>(root)->entries.empty()) {
            return true;
        }
    }
    return false;
}

// Nothing is kept here: the storages are asked of the phone at each call.
GpResult<QStringList> DirectPtpConnection::storages() {
    const PtpSession::Result<std::vector<quint32>> ids = session_->storageIds();
    if (const auto* failure = std::get_if<GpFailure>(&ids)) {
        return *failure;
    }
    QStringList folders;
    for (const quint32 id : std::get<std::vector<quint32>>(ids)) {
        // As libgphoto2 does: a storage whose low half is 0 is not a usable one.
        if ((id & 0xffff) != 0) {
            folders.append(storageFolder(id));
        }
    }
    return folders;
}

// Answers a pointer into listings_, filled on first use and again once stale. The reference
// `known` is held while the recursion may insert the parents' records, so listings_ must be a
// container whose references survive an insertion.
GpResult<DirectPtpConnection::Listing*> DirectPtpConnection::listing(const QString& folder) {
    Listing& known = listings_[folder];
    if (!known.stale) {
        return &known;
    }
    // A storage's folder is not an object and has no handle, so allObjects takes the place of the
    // parent handle. The recursion below ends here.
    if (const std::optional<quint32> storage = storageIdOfFolder(folder.mid(1))) {
        known.storage = *storage;
        known.handle = PtpSession::allObjects;
    } else {
        const std::optional<std::pair<QString, QString>> parent = splitParent(folder);
        if (!parent) {
            return notFound(folder);
        }
        // The handle of a folder is found in its parent's listing: "/store_00010001/DCIM/100APPLE"
        // needs "/store_00010001/DCIM", which needs "/store_00010001". Stale parents are listed
        // again on the way, so a folder that has vanished from its parent ends as not found.
        const GpResult<Listing*> above = listing(parent->first);
        if (const GpFailure* failure = failed(above)) {
            return *failure;
        }
        const Listing& parentListing = *std::get<Listing*>(above);
        const auto child = std::find_if(parentListing.entries.begin(), parentListing.entries.end(),
                                        [&](const Entry& e) { return e.info.isFolder() && e.info.name == parent->second; });
        if (child == parentListing.entries.end()) {
            return notFound(folder);
        }
        known.storage = parentListing.storage;
        known.handle = child->handle;
    }
    const PtpSession::Result<std::vector<quint32>> handles = session_->objectHandles(known.storage, known.handle);
    if (const auto* failure = std::get_if<GpFailure>(&handles)) {
        return *failure;
    }
    // The known infos are moved out by handle because the entries are rebuilt in the phone's new
    // order; what the phone no longer names is dropped with this map.
    std::map<quint32, PtpSession::ObjectInfo> before;
    for (Entry& e : known.entries) {
        before.emplace(e.handle, std::move(e.info));
    }
    known.entries.clear();
    for (const quint32 handle : std::get<std::vector<quint32>>(handles)) {
        // An object seen before keeps its info, as libgphoto2's object cache does: one round trip per new
        // object only. Right before a deletion the info is asked again regardless.
        const auto seen = before.find(handle);
        if (seen != before.end()) {
            known.entries.push_back(Entry{handle, seen->second});
            continue;
        }
        const PtpSession::Result<PtpSession::ObjectInfo> info = session_->objectInfo(handle);
        if (const auto* failure = std::get_if<GpFailure>(&info)) {
            // Gone between the two questions: it is simply not there any more.
            if (failure->ptpResponse == 0x2009) {
                continue;
            }
            return *failure;
        }
        known.entries.push_back(Entry{handle, std::get<PtpSession::ObjectInfo>(info)});
    }
    // Cleared only once every object has answered. After a failure halfway the record stays stale,
    // so its partial entries are not served as a complete listing.
    known.stale = false;
    return &known;
}

GpResult<QStringList> DirectPtpConnection::listFolders(const QString& folder) {
    if (folder == QLatin1String("/")) {
        return storages();
    }
    const GpResult<Listing*> found = listing(folder);
    if (const GpFailure* failure = failed(found)) {
        return *failure;
    }
    QStringList names;
    for (const Entry& e : std::get<Listing*>(found)->entries) {
        // Folders that share a name appear once, and listing() resolves that name to the first of
        // them.
        if (e.info.isFolder() && !names.contains(e.info.name)) {
            names.append(e.info.name);
        }
    }
    return names;
}

GpResult<QStringList> DirectPtpConnection::listFiles(const QString& folder, int* unlisted) {
    if (unlisted) {
        *unlisted = 0;
    }
    // The top level holds storages only, which listFolders() reports as folders.
    if (folder == QLatin1String("/")) {
        return QStringList();
    }
    const GpResult<Listing*> found = listing(folder);
    if (const GpFailure* failure = failed(found)) {
        return *failure;
    }
    // A name two files share is listed once, as libgphoto2 does, and counted; it is never deleted by
    // name here (entry() refuses it).
    QStringList names;
    QSet<QString> seen;
    for (const Entry& e : std::get<Listing*>(found)->entries) {
        if (e.info.isFolder()) {
            continue;
        }
        // Three files called IMG_0001.JPG give one name in the list and 2 in `unlisted`.
        if (seen.contains(e.info.name)) {
            if (unlisted) {
                ++*unlisted;
            }
            continue;
        }
        seen.insert(e.info.name);
        names.append(e.info.name);
    }
    return names;
}

// Finds a file by name among the folder's entries; folders of that name do not count. With
// `unique`, a second file of the name is a failure; without it the first one is taken, the same
// one listFiles() names. The pointer leads into the listing's entries and is good only until that
// folder is listed again.
GpResult<DirectPtpConnection::Entry*> DirectPtpConnection::entry(const QString& folder, const QString& name,
                                                                 bool unique) {
    const GpResult<Listing*> found = listing(folder);
    if (const GpFailure* failure = failed(found)) {
        return *failure;
    }
    Entry* match = nullptr;
    for (Entry& e : std::get<Listing*>(found)->entries) {
        if (!e.info.isFolder() && e.info.name == name) {
            if (match && !unique) {
                break;
            }
            if (match) {
                return sharedNameFailure(name);
            }
            match = &e;
        }
    }
    if (!match) {
        return notFound(name);
    }
    return match;
}

// Finds the entry as entry() does, then asks the phone for the object's info by handle and
// compares type, name, storage and parent with the listing. Any difference is reported as not
// found, so a caller never acts on an object that has moved or been replaced under the same
// handle.
GpResult<DirectPtpConnection::Entry*> DirectPtpConnection::confirmedEntry(const QString& folder,
                                                                          const QString& name, bool unique) {
    const GpResult<Entry*> found = entry(folder, name, unique);
    if (const GpFailure* failure = failed(found)) {
        return *failure;
    }
    Entry* e = std::get<Entry*>(found);
    const PtpSession::Result<PtpSession::ObjectInfo> fresh = session_->objectInfo(e->handle);
    if (const auto* failure = std::get_if<GpFailure>(&fresh)) {
        return failure->ptpResponse == 0x2009 ? notFound(name) : *failure;
    }
    const PtpSession::ObjectInfo& info = std::get<PtpSession::ObjectInfo>(fresh);
    // Still in the folder it was listed in: below a storage's root the parent is the folder's object.
    const quint32 folderHandle = listings_[folder].handle;
    // For a file directly in a storage there is no folder handle to compare, so the storage test
    // alone has to do.
    const bool inFolder = folderHandle == PtpSession::allObjects || info.parent == folderHandle;
    if (info.isFolder() || info.name != name || info.storage != e->info.storage || !inFolder) {
        return notFound(name);
    }
    // The fresh info replaces the listed one, so whoever needs the old values must copy them
    // before calling.
    e->info = info;
    return e;
}

GpResult<CameraConnection::FileInfo> DirectPtpConnection::fileInfo(const QString& folder, const QString& name) {
    // A stale listing means the caller wants the phone's word: the file's own info is asked again.
    const auto known = listings_.find(folder);
    const bool fresh = known != listings_.end() && !known->second.stale;
    // Listing again would not be enough: listing() reuses the info of handles it already knew, and
    // a changed size or date would go unseen.
    const GpResult<Entry*> found = fresh ? entry(folder, name) : confirmedEntry(folder, name);
    if (const GpFailure* failure = failed(found)) {
        return *failure;
    }
    const PtpSession::ObjectInfo& info = std::get<Entry*>(found)->info;
    CameraConnection::FileInfo answer;
    answer.size = qint64(info.size);
    // The capture date stands in for a missing modification date. The result is 0 when the chosen
    // text is not a valid date.
    answer.mtime = secondsOf(info.modificationDate.isEmpty() ? info.captureDate : info.modificationDate);
    answer.mimeType = mimeTypeOf(info.format);
    return answer;
}

std::optional<GpFailure> DirectPtpConnection::downloadToDescriptor(const QString& folder, const QString& name,
                                                                  int fd) {
    const GpResult<Entry*> found = entry(folder, name);
    if (const GpFailure* failure = failed(found)) {
        return *failure;
    }
    const Entry& e = *std::get<Entry*>(found);
    // Without partial reads the whole object comes in one answer and the loop below runs once.
    const bool inParts = session_->supports(0x101b);
    for (quint64 offset = 0;;) {
        const PtpSession::Result<QByteArray> part = inParts ? session_->partialObject(e.handle, quint32(offset), downloadPart)
                                                            : session_->object(e.handle);
        if (const auto* failure = std::get_if<GpFailure>(&part)) {
            return *failure;
        }
        const QByteArray& bytes = std::get<QByteArray>(part);
        for (qsizetype written = 0; written < bytes.size();) {
            // write() may take fewer bytes than offered, so the rest is offered again from where
            // it stopped; an interrupted call is simply repeated.
            const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return GpFailure{GP_ERROR_IO, QString::fromLocal8Bit(std::strerror(errno))};
            }
            written += count;
        }
        offset += quint64(bytes.size());
        // PTP 1.0 offsets are 32 bits: a file beyond them cannot be read in parts.
        if (!inParts || bytes.size() < qsizetype(downloadPart) || offset >= e.info.size) {
            break;
        }
        // Looked at between parts only: a request in progress is not interrupted, and a
        // cancellation during the last part still ends as a complete download.
        if (cancelled_.load()) {
            return GpFailure{GP_ERROR_CANCEL, QString::fromUtf8(gp_result_as_string(GP_ERROR_CANCEL))};
        }
        // After 512 full parts the offset is 4294967296, which quint32 would turn into 0: the
        // start of the file would be written again after its first 4 GiB.
        if (offset > 0xffffffffull) {
            return GpFailure{GP_ERROR_NOT_SUPPORTED, QStringLiteral("archivo demasiado grande para leerlo por partes")};
        }
    }
    return std::nullopt;
}

GpResult<QByteArray> DirectPtpConnection::downloadToMemory(const QString& folder, const QString& name,
                                                           bool preview) {
    // Refused before the file is looked up, so a preview costs no request to the phone.
    if (preview) {
        return GpFailure{GP_ERROR_NOT_SUPPORTED, QStringLiteral("sin vista previa del iPhone")};
    }
    const GpResult<Entry*> found = entry(folder, name);
    if (const GpFailure* failure = failed(found)) {
        return *failure;
    }
    PtpSession::Result<QByteArray> bytes = session_->object(std::get<Entry*>(found)->handle);
    if (auto* failure = std::get_if<GpFailure>(&bytes)) {
        return *failure;
    }
    return std::get<QByteArray>(std::move(bytes));
}

GpResult<QByteArray> DirectPtpConnection::readPart(const QString& folder, const QString& name, qint64 offset,
                                                   qint64 length) {
    // The offset is refused beyond 32 bits because narrowing it would read another place of the
    // file. A length that is too large is only capped, so the answer can be shorter than what was
    // asked for.
    if (offset < 0 || length < 0 || offset > 0xffffffffLL) {
        return GpFailure{GP_ERROR_BAD_PARAMETERS, QStringLiteral("lectura parcial fuera de rango")};
    }
    const GpResult<Entry*> found = entry(folder, name);
    if (const GpFailure* failure = failed(found)) {
        return *failure;
    }
    PtpSession::Result<QByteArray> bytes = session_->partialObject(
        std::get<Entry*>(found)->handle, quint32(offset), quint32(std::min<qint64>(length, 0xffffffffLL)));
    if (auto* failure = std::get_if<GpFailure>(&bytes)) {
        return *failure;
    }
    return std::get<QByteArray>(std::move(bytes));
}

std::optional<GpFailure> DirectPtpConnection::deleteFile(const QString& folder, const QString& name) {
    // Never by a name two files share: which one the user meant is not known.
    const GpResult<Entry*> known = entry(folder, name, true);
    if (const GpFailure* failure = failed(known)) {
        return *failure;
    }
    // Copied now, because confirmedEntry() overwrites this entry's info with the fresh one and the
    // comparison below would then always agree.
    const quint64 listedSize = std::get<Entry*>(known)->info.size;
    // The phone is asked again right before: the same object, still a file of that name and size.
    const GpResult<Entry*> found = confirmedEntry(folder, name, true);
    if (const GpFailure* failure = failed(found)) {
        return *failure;
    }
    Entry& e = *std::get<Entry*>(found);
    if (e.info.size != listedSize) {
        return notFound(name);
    }
    // The deletion names the object by its handle, the one just confirmed, and not by its path.
    if (const std::optional<GpFailure> failure = session_->deleteObject(e.handle)) {
        return failure;
    }
    // Only this folder is listed again at its next use; until then the deleted entry is still in
    // the record.
    listings_[folder].stale = true;
    return std::nullopt;
}

void DirectPtpConnection::forgetListings() {
    for (auto& [folder, listing] : listings_) {
        // The entries stay, so listing again asks for the handles of each folder but for the info
        // of new objects only. A confirmed lookup is needed where the info itself may have
        // changed.
        listing.stale = true;
    }
}

QString DirectPtpConnection::summary() const {
    const PtpSession::DeviceInfo& info = session_->deviceInfo();
    // The lines libgphoto2's PTP driver writes, in its English form.
    return QStringLiteral("Manufacturer: %1\nModel: %2\n  Version: %3\n  Serial Number: %4\n")
        .arg(info.manufacturer, info.model, info.version, info.serial);
}

CameraConnection::Event DirectPtpConnection::waitForEvent(int milliseconds) {
    CameraConnection::Event event;
    const PtpSession::Result<std::optional<PtpSession::Event>> waited = session_->waitForEvent(milliseconds);
    if (const auto* failure = std::get_if<GpFailure>(&waited)) {
        // A failed wait is reported as an event of its own kind, with the failure's text; its code
        // is not passed on.
        event.kind = CameraConnection::Event::Kind::Failed;
        event.text = failure->text;
        return event;
    }
    const std::optional<PtpSession::Event>& got = std::get<std::optional<PtpSession::Event>>(waited);
    // No event within the time given: the answer is an event left as constructed.
    if (!got) {
        return event;
    }
    const auto text = [&](const char* what) {
        event.kind = CameraConnection::Event::Kind::Text;
        // For a removed object 0x12a the text is "PTP ObjectRemoved, Param1 0000012a".
        event.text = QStringLiteral("PTP %1, Param1 %2").arg(QLatin1String(what)).arg(got->parameter, 8, 16, QLatin1Char('0'));
    };
    switch (got->code) {
    case eventStoreAdded:
        text("StoreAdded");
        break;
    case eventStoreRemoved:
        text("StoreRemoved");
        break;
    case eventObjectRemoved:
        // The listings have to be stale before the worker receives the text, since it lists its
        // folders again on reading it and would otherwise get the old entries.
        forgetListings();
        text("ObjectRemoved");
        break;
    case eventObjectAdded:
        // The new object names its folder only in its info: the text on which the worker lists every
        // folder it knows again serves here too.
        forgetListings();
        text("ObjectRemoved");
        break;
    // Other codes are dropped and look to the caller like a wait in which nothing happened.
    default:
        break;
    }
    return event;
}
