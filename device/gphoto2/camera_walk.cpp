#include "device/gphoto2/camera_worker_state.h"

#include "device/metadata/media_metadata.h"
#include "files/file_names.h"

#include <QSet>

namespace {

// Walk steps stay short so that a request waits for at most this many file-information round trips.
constexpr int infosPerStep = 24;
// Additions are reported in batches: often enough that the table fills while a long walk goes on,
// rarely enough that the controller's full refresh after each report does not dominate.
constexpr qsizetype addedBatchSize = 500;
constexpr qint64 addedBatchIntervalMs = 300;

QString parentFolder(const QString& folder) {
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

} // namespace

void CameraWorker::State::startWalk() {
    // Files listed without their headers have no capture date: a session that wants them lists anew.
    if (worker.readsHeaders_ && listedWithoutHeaders) {
        listedWithoutHeaders = false;
        forgetFolderTree(QStringLiteral("/"));
    }
    announceCompleteAfterWalk = true;
    connection.forgetListings();
    visits.clear();
    visits.push_back(Visit{QStringLiteral("/"), true});
    sinceAddedReport.start();
}

void CameraWorker::State::revisit(const QString& folder) {
    QString known = folder;
    while (known != QLatin1String("/") && folders.find(known) == folders.end()) {
        known = parentFolder(known);
    }
    for (const Visit& visit : visits) {
        if (visit.folder == known && !visit.listed) {
            return;
        }
    }
    connection.forgetListings();
    visits.push_back(Visit{known, false});
    if (!sinceAddedReport.isValid()) {
        sinceAddedReport.start();
    }
}

void CameraWorker::State::walkStep() {
    Visit& visit = visits.front();
    if (!visit.listed) {
        Visit current = visit;
        visits.pop_front();
        if (!listFolder(current)) {
            return;
        }
        current.listed = true;
        visits.push_front(std::move(current));
        return;
    }
    describeSome(visit, infosPerStep);
    if (visit.next >= visit.namesToDescribe.size()) {
        visits.pop_front();
    }
    if (visits.empty()) {
        reportChanges(true);
        saveHeaderCache();
        if (announceCompleteAfterWalk) {
            announceCompleteAfterWalk = false;
            int unlisted = 0;
            for (const auto& [path, folder] : folders) {
                unlisted += folder.unlisted;
            }
            const bool hidden = connection.road() == CameraConnection::Road::EmptyNoRoad;
            worker.post_([unlisted, hidden](CameraWorkerListener& listener) {
                listener.workerCatalogueComplete(unlisted, hidden);
            });
        }
    } else {
        reportChanges(false);
    }
}

void CameraWorker::State::visitNow(const QString& folder) {
    Visit visit{folder, false};
    if (listFolder(visit)) {
        describeSome(visit, visit.namesToDescribe.size());
    }
    reportChanges(true);
}

bool CameraWorker::State::listFolder(Visit& visit) {
    int unlisted = 0;
    const GpResult<QStringList> files = connection.listFiles(visit.folder, &unlisted);
    const GpResult<QStringList> subfolders = failureOf(files) ? GpResult<QStringList>(*failureOf(files))
                                                              : connection.listFolders(visit.folder);
    if (const GpFailure* failure = failureOf(subfolders)) {
        if (failure->isAccessDenied()) {
            becomeRestricted();
        } else {
            // The folder is gone (or unreadable): what was known below it is no longer there.
            forgetFolderTree(visit.folder);
        }
        return false;
    }
    Folder& known = folders[visit.folder];
    // A listing the driver answers from its cache says nothing of what it left out: the last word
    // of one that did stays.
    if (unlisted > 0) {
        known.unlisted = unlisted;
    }
    const QStringList& names = std::get<QStringList>(files);
    const QSet<QString> listed(names.begin(), names.end());
    for (auto entry = known.entries.begin(); entry != known.entries.end();) {
        if (!listed.contains(entry->first)) {
            if (entry->second.file) {
                removedSinceReport.append(entry->second.file);
            }
            entry = known.entries.erase(entry);
        } else {
            ++entry;
        }
    }
    visit.namesToDescribe.clear();
    for (const QString& name : names) {
        if (!isUsableEntryName(name) || known.entries.count(name) != 0) {
            continue;
        }
        if (isMediaName(name)) {
            visit.namesToDescribe.append(name);
        } else {
            known.entries.emplace(name, Entry{});
        }
    }

    std::set<QString> listedFolders;
    for (const QString& name : std::get<QStringList>(subfolders)) {
        if (isUsableEntryName(name) && !name.startsWith(QLatin1Char('.'))) {
            listedFolders.insert(name);
        }
    }
    const std::set<QString> previous = known.subfolders;
    known.subfolders = listedFolders;
    for (const QString& name : previous) {
        if (listedFolders.count(name) == 0) {
            forgetFolderTree(childPath(visit.folder, name));
        }
    }
    // Depth first, in the phone's order: the newest folders of a phone come last either way.
    auto insertAt = visits.begin();
    for (const QString& name : listedFolders) {
        if (visit.recursive || previous.count(name) == 0) {
            insertAt = std::next(visits.insert(insertAt, Visit{childPath(visit.folder, name), true}));
        }
    }
    return true;
}

void CameraWorker::State::describeSome(Visit& visit, qsizetype count) {
    Folder& known = folders[visit.folder];
    for (; count > 0 && visit.next < visit.namesToDescribe.size(); --count, ++visit.next) {
        const QString& name = visit.namesToDescribe.at(visit.next);
        const GpResult<CameraConnection::FileInfo> info = connection.fileInfo(visit.folder, name);
        if (failureOf(info)) {
            // Gone since the listing, or unreadable: it is simply not part of the catalogue.
            continue;
        }
        const CameraConnection::FileInfo& described = std::get<CameraConnection::FileInfo>(info);
        // Read before the file object is made: its attributes, and so its key, never change after.
        const bool readHeader = worker.readsHeaders_;
        listedWithoutHeaders = listedWithoutHeaders || !readHeader;
        const MediaMetadata header = readHeader ? headerOf(visit.folder, name, described)
                                                : cachedHeaderOf(visit.folder, name, described);
        auto file = std::make_shared<Gphoto2CameraFile>(
            listedFileAttributes(visit.folder, name, described.size, described.mtime, header), worker,
            visit.folder, name, described.mimeType);
        known.entries[name] = Entry{file};
        addedSinceReport.append(file);
    }
}

MediaMetadataCache& CameraWorker::State::cache() {
    if (!headerCache) {
        const QString phoneId =
            worker.address_.usbSerial.isEmpty() ? worker.address_.port : worker.address_.usbSerial;
        headerCache.emplace(MediaMetadataCache::locationForPhone(phoneId));
    }
    return *headerCache;
}

MediaMetadata CameraWorker::State::cachedHeaderOf(const QString& folder, const QString& name,
                                                  const CameraConnection::FileInfo& info) {
    // The storage id changes between connections; the folders below it do not.
    return cache()
        .find(childPath(storageRelativeFolder(folder), name), info.size, info.mtime)
        .value_or(MediaMetadata{});
}

MediaMetadata CameraWorker::State::headerOf(const QString& folder, const QString& name,
                                            const CameraConnection::FileInfo& info) {
    const QString path = childPath(storageRelativeFolder(folder), name);
    if (const std::optional<MediaMetadata> known = cache().find(path, info.size, info.mtime)) {
        return *known;
    }
    bool phoneFailed = false;
    const MediaMetadata header = readMediaMetadata(
        name, info.size, [&](qint64 offset, qint64 length) -> std::optional<QByteArray> {
            GpResult<QByteArray> part = connection.readPart(folder, name, offset, length);
            if (const GpFailure* failure = failureOf(part)) {
                // A driver without partial reads will never have more to say; a failing phone might.
                phoneFailed = phoneFailed || !failure->isNotSupported();
                return std::nullopt;
            }
            return std::get<QByteArray>(std::move(part));
        });
    if (!phoneFailed) {
        headerCache->insert(path, info.size, info.mtime, header);
    }
    return header;
}

void CameraWorker::State::saveHeaderCache() {
    // A cache that cannot be written only costs reading the headers again next time.
    if (headerCache) {
        headerCache->save();
    }
}

void CameraWorker::State::forgetFolderTree(const QString& folder) {
    const auto found = folders.find(folder);
    if (found == folders.end()) {
        return;
    }
    const std::set<QString> subfolders = found->second.subfolders;
    for (const auto& [name, entry] : found->second.entries) {
        if (entry.file) {
            removedSinceReport.append(entry.file);
        }
    }
    folders.erase(found);
    for (const QString& name : subfolders) {
        forgetFolderTree(childPath(folder, name));
    }
}

void CameraWorker::State::reportChanges(bool force) {
    if (!removedSinceReport.isEmpty()) {
        worker.post_([removed = std::exchange(removedSinceReport, {})](CameraWorkerListener& listener) {
            listener.workerItemsRemoved(removed);
        });
    }
    const bool due = force || addedSinceReport.size() >= addedBatchSize ||
                     (sinceAddedReport.isValid() && sinceAddedReport.elapsed() >= addedBatchIntervalMs);
    if (due && !addedSinceReport.isEmpty()) {
        worker.post_([added = std::exchange(addedSinceReport, {})](CameraWorkerListener& listener) {
            listener.workerItemsAdded(added);
        });
        sinceAddedReport.restart();
    }
}

QStringList CameraWorker::State::namesIn(const QString& folder) const {
    QStringList names;
    const auto found = folders.find(folder);
    if (found != folders.end()) {
        for (const auto& entry : found->second.entries) {
            names.append(entry.first);
        }
    }
    return names;
}

void CameraWorker::State::handle(const CameraConnection::Event& event) {
    using Kind = CameraConnection::Event::Kind;
    switch (event.kind) {
    case Kind::FileAdded:
    case Kind::FileChanged:
        if (phase == Phase::Open) {
            revisit(event.folder);
        }
        break;
    case Kind::FolderAdded:
        if (phase == Phase::Open) {
            revisit(childPath(event.folder, event.name));
        }
        break;
    case Kind::Text:
        handleText(parsePtpEventText(event.text));
        break;
    default:
        break;
    }
}

void CameraWorker::State::handleText(const PtpEventText& text) {
    switch (text.kind) {
    case PtpEventText::Kind::StoreAdded:
        if (phase == Phase::Restricted) {
            checkRestriction();
        } else if (phase == Phase::Open) {
            revisit(QStringLiteral("/"));
        }
        break;
    case PtpEventText::Kind::StoreRemoved:
        // On unlock the placeholder goes first; only a real storage leaving can mean a lock.
        if (phase == Phase::Open &&
            !isPlaceholderStorage(
                QStringLiteral("store_%1").arg(text.parameter, 8, 16, QLatin1Char('0')))) {
            checkRestriction();
            if (phase == Phase::Open) {
                revisit(QStringLiteral("/"));
            }
        }
        break;
    case PtpEventText::Kind::ObjectRemoved:
        // The event names an object handle, not a path: every known folder is listed again.
        if (phase == Phase::Open) {
            for (const auto& folder : folders) {
                revisit(folder.first);
            }
        }
        break;
    case PtpEventText::Kind::Other:
        break;
    }
}
