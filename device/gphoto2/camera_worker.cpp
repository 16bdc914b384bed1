#include "device/gphoto2/camera_worker.h"

#include "device/job_queue.h"

#include "device/catalogue.h"
#include "device/gphoto2/camera_connection.h"
#include "device/gphoto2/camera_errors.h"
#include "device/gphoto2/ptp_listing.h"
#include "device/metadata/media_metadata_cache.h"
#include "device/metadata/video_poster.h"
#include "device/thumbnail_image.h"
#include "files/download_target.h"
#include "files/file_names.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThreadPool>

#include <gphoto2/gphoto2-result.h>

#include <map>
#include <set>
#include <sys/statvfs.h>

namespace {

// A locked phone does not answer events any faster; shorter waits only cost CPU.
constexpr int eventWaitMs = 150;
// How often a restricted phone's storages are looked at again, in case its unlock event was missed,
// and how often a phone that refused its session outright is asked again.
constexpr qint64 storageCheckIntervalMs = 2000;
constexpr qint64 reopenIntervalMs = 3000;
// usbmuxd's udev rule resets a phone's USB configuration right after it is plugged in.
constexpr int usbRetryDelayMs = 1500;
constexpr int usbRetries = 3;
// Walk steps stay short so that a request waits for at most this many file-information round trips.
constexpr int infosPerStep = 24;
// Additions are reported in batches: often enough that the table fills while a long walk goes on,
// rarely enough that the controller's full refresh after each report does not dominate.
constexpr qsizetype addedBatchSize = 500;
constexpr qint64 addedBatchIntervalMs = 300;
// The phone's own preview serves the table; larger pictures are decoded from the original, unless it is
// too large to hold in memory for that (largestDecodedOriginal).
constexpr int phonePreviewMaxPixels = 160;

bool enoughSpaceFor(const QString& directory, qint64 bytes) {
    struct statvfs stats {};
    if (bytes <= 0 || ::statvfs(QFile::encodeName(directory).constData(), &stats) != 0) {
        return true;
    }
    const auto available = static_cast<unsigned long long>(stats.f_bavail) * stats.f_frsize;
    return available >= static_cast<unsigned long long>(bytes);
}

template <typename T> const GpFailure* failureOf(const GpResult<T>& result) {
    return std::get_if<GpFailure>(&result);
}

QString parentFolder(const QString& folder) {
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

// Worker threads are never joined by whoever stops them, but the process must not end under one that
// is still closing its camera (static objects would be destroyed beneath it): the application's end
// waits a little for them, after its window is gone.
constexpr int exitWaitMs = 3000;

struct RunningWorkers {
    std::mutex mutex;
    std::condition_variable finished;
    int count = 0;
};

RunningWorkers& runningWorkers() {
    static RunningWorkers* workers = new RunningWorkers; // never freed: threads may outlive statics
    return *workers;
}

void waitForRunningWorkers() {
    RunningWorkers& workers = runningWorkers();
    std::unique_lock lock(workers.mutex);
    workers.finished.wait_for(lock, std::chrono::milliseconds(exitWaitMs),
                              [&] { return workers.count == 0; });
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Camera files

Gphoto2CameraFile::Gphoto2CameraFile(CameraFileAttributes attributes, CameraWorker& worker, QString folder,
                                     QString cameraName, QString mimeType)
    : CameraFile(std::move(attributes)), worker_(worker.weak_from_this()), workerIdentity_(&worker),
      folder_(std::move(folder)), cameraName_(std::move(cameraName)), mimeType_(std::move(mimeType)) {}

bool Gphoto2CameraFile::belongsTo(const CameraWorker* worker) const {
    return worker == workerIdentity_;
}

void Gphoto2CameraFile::requestThumbnailData(const ThumbnailOptions& options,
                                             ThumbnailCompletion completion) {
    const std::shared_ptr<CameraWorker> worker = worker_.lock();
    if (!worker) {
        completion(std::nullopt, CameraErrors::disconnected());
        return;
    }
    worker->requestThumbnail(std::static_pointer_cast<Gphoto2CameraFile>(shared_from_this()),
                             options.maxPixelSize, std::move(completion));
}

void Gphoto2CameraFile::requestDownload(const DownloadOptions& options, DownloadCompletion completion) {
    const std::shared_ptr<CameraWorker> worker = worker_.lock();
    if (!worker) {
        completion(QString(), CameraErrors::disconnected());
        return;
    }
    worker->requestDownload(std::static_pointer_cast<Gphoto2CameraFile>(shared_from_this()), options,
                            std::move(completion));
}

// ---------------------------------------------------------------------------------------------------
// What the worker thread knows of its camera

struct CameraWorker::State {
    State(CameraWorker& owner) : worker(owner), connection(owner.cancelled_) {}

    enum class Phase { Closed, Open, Restricted, Refused };

    struct Entry {
        Gphoto2CameraFilePtr file; // null for entries that are not media (sidecars, hidden files)
    };
    struct Folder {
        std::map<QString, Entry> entries;
        std::set<QString> subfolders;
        /// Files the driver left out of this folder's listing (a second file of one name).
        int unlisted = 0;
    };
    // One folder's listing compared with what was known, spread over several steps.
    struct Visit {
        Visit(QString folderPath, bool walkSubfolders)
            : folder(std::move(folderPath)), recursive(walkSubfolders) {}
        QString folder;
        bool recursive = false;
        bool listed = false;
        QStringList namesToDescribe;
        qsizetype next = 0;
    };

    CameraWorker& worker;
    CameraConnection connection;
    Phase phase = Phase::Closed;
    std::map<QString, Folder> folders;
    std::deque<Visit> visits;
    bool announceCompleteAfterWalk = false;
    CameraFileList addedSinceReport;
    CameraFileList removedSinceReport;
    QElapsedTimer sinceAddedReport;
    QElapsedTimer sinceStorageCheck;
    std::optional<MediaMetadataCache> headerCache;
    bool listedWithoutHeaders = false;

    // -- Session ------------------------------------------------------------------------------------

    /// Opens, retrying once where a retry can help. `unmounted` tells whether a gvfs mount was taken off
    /// the phone on the way.
    std::optional<GpFailure> openWithRetries(GvfsOutcome& gvfs) {
        std::optional<GpFailure> failure = connection.open(worker.address_.model, worker.address_.port);
        // usbmuxd resets the phone's USB configuration at plug-in: the first claims fail for a moment
        // whether gvfs is there or not.
        const bool usb = worker.address_.port.startsWith(QLatin1String("usb:"));
        for (int retry = 0; failure && !failure->isAccessDenied() && usb && retry < usbRetries; ++retry) {
            if (!worker.pauseUnlessStopped(usbRetryDelayMs)) {
                return failure;
            }
            failure = connection.open(worker.address_.model, worker.address_.port);
        }
        if (failure && failure->isClaimFailure()) {
            gvfs = unmountGphoto2Mount(worker.address_.port, worker.address_.usbSerial);
            if (gvfs == GvfsOutcome::Unmounted) {
                failure = connection.open(worker.address_.model, worker.address_.port);
            }
        }
        return failure;
    }

    void open() {
        if (phase != Phase::Closed) {
            return;
        }
        GvfsOutcome gvfs = GvfsOutcome::NoMount;
        const std::optional<GpFailure> failure = openWithRetries(gvfs);
        if (failure && failure->isAccessDenied()) {
            // The phone refuses even the session until it is unlocked: report it open and restricted, and
            // keep asking.
            phase = Phase::Refused;
            sinceStorageCheck.start();
            worker.post_([](CameraWorkerListener& listener) {
                listener.workerOpened(std::nullopt, true, std::nullopt);
            });
            return;
        }
        if (failure) {
            const Error error = failure->isClaimFailure()
                                    ? CameraErrors::claimFailed(*failure, gvfs != GvfsOutcome::NoMount,
                                                                gvfs == GvfsOutcome::Unmounted)
                                    : CameraErrors::openFailed(*failure);
            worker.post_([error](CameraWorkerListener& listener) {
                listener.workerOpened(error, false, std::nullopt);
            });
            return;
        }
        const std::optional<QString> serial = serialNumber();
        const bool restricted = storagesRestricted().value_or(false);
        phase = restricted ? Phase::Restricted : Phase::Open;
        sinceStorageCheck.start();
        worker.post_([restricted, serial](CameraWorkerListener& listener) {
            listener.workerOpened(std::nullopt, restricted, serial);
        });
        if (!restricted) {
            startWalk();
        }
    }

    void close() {
        if (phase == Phase::Closed) {
            return;
        }
        visits.clear();
        announceCompleteAfterWalk = false;
        phase = Phase::Closed;
        saveHeaderCache();
        const std::optional<GpFailure> failure = connection.close();
        const MaybeError error = failure ? MaybeError(CameraErrors::closeFailed(*failure)) : std::nullopt;
        worker.post_([error](CameraWorkerListener& listener) { listener.workerClosed(error); });
    }

    std::optional<QString> serialNumber() {
        // ptp2's summary is the PTP DeviceInfo, "  Serial Number: F2LXK0ABCDEF" in the desktop's language.
        static const char* const english = "  Serial Number: %s\n";
        QStringList labels{QString::fromLatin1(english)};
        labels.append(CameraErrors::libraryText(english));
        for (QString& label : labels) {
            label = label.left(label.indexOf(QLatin1String("%s"))).trimmed();
        }
        const QStringList lines = connection.summary().split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QString trimmed = line.trimmed();
            for (const QString& label : labels) {
                if (!label.isEmpty() && trimmed.startsWith(label)) {
                    const QString value = trimmed.mid(label.size()).trimmed();
                    if (!value.isEmpty()) {
                        return value;
                    }
                }
            }
        }
        return std::nullopt;
    }

    /// True when the phone shows only its placeholder storage or refuses access; absent when the
    /// storages could not be read for another reason.
    std::optional<bool> storagesRestricted() {
        sinceStorageCheck.restart();
        // Listing "/" would answer from the storage ids the driver cached at opening; the phone is asked.
        GpResult<QStringList> current = connection.storages();
        if (const GpFailure* failure = failureOf(current); failure && failure->isNotSupported()) {
            connection.forgetListings();
            current = connection.listFolders(QStringLiteral("/"));
        }
        if (const GpFailure* failure = failureOf(current)) {
            return failure->isAccessDenied() ? std::optional<bool>(true) : std::nullopt;
        }
        const QStringList& names = std::get<QStringList>(current);
        // A phone without any storage shows nothing to import yet: locked, or not trusting this computer.
        return std::all_of(names.begin(), names.end(),
                           [](const QString& name) { return isPlaceholderStorage(lastPathComponent(name)); });
    }

    void becomeRestricted() {
        if (phase != Phase::Open) {
            return;
        }
        phase = Phase::Restricted;
        visits.clear();
        // The catalogue stays: the files come back when the phone is unlocked.
        reportChanges(true);
        worker.post_([](CameraWorkerListener& listener) { listener.workerRestrictionChanged(true); });
    }

    void becomeUnrestricted() {
        phase = Phase::Open;
        worker.post_([](CameraWorkerListener& listener) { listener.workerRestrictionChanged(false); });
        startWalk();
    }

    void checkRestriction() {
        const std::optional<bool> restricted = storagesRestricted();
        if (!restricted) {
            return;
        }
        if (*restricted && phase == Phase::Open) {
            becomeRestricted();
        } else if (!*restricted && phase == Phase::Restricted) {
            becomeUnrestricted();
        }
    }

    void retryRefusedSession() {
        sinceStorageCheck.restart();
        if (connection.open(worker.address_.model, worker.address_.port)) {
            return;
        }
        if (const std::optional<QString> serial = serialNumber()) {
            worker.post_([serial = *serial](CameraWorkerListener& listener) {
                listener.workerSerialNumberRead(serial);
            });
        }
        const bool restricted = storagesRestricted().value_or(false);
        phase = Phase::Restricted;
        if (!restricted) {
            becomeUnrestricted();
        }
    }

    // -- Catalogue ---------------------------------------------------------------------------------

    void startWalk() {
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

    bool walking() const { return !visits.empty(); }

    /// Looks at the folder again; folders below it are looked at only when they are new.
    void revisit(const QString& folder) {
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

    void walkStep() {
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

    /// Runs a whole visit now (used after deletions, whose completion must follow the removal reports).
    void visitNow(const QString& folder) {
        Visit visit{folder, false};
        if (listFolder(visit)) {
            describeSome(visit, visit.namesToDescribe.size());
        }
        reportChanges(true);
    }

    /// Lists the folder and compares it with what was known: vanished entries and folders are removed
    /// at once, new folders queued right after this one, new names kept for describing. Answers false
    /// when the listing failed (the phone was locked: the walk stops).
    bool listFolder(Visit& visit) {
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

    void describeSome(Visit& visit, qsizetype count) {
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

    MediaMetadataCache& cache() {
        if (!headerCache) {
            const QString phoneId =
                worker.address_.usbSerial.isEmpty() ? worker.address_.port : worker.address_.usbSerial;
            headerCache.emplace(MediaMetadataCache::locationForPhone(phoneId));
        }
        return *headerCache;
    }

    /// What an earlier connection read of this file's header (same place, size and date), or nothing.
    MediaMetadata cachedHeaderOf(const QString& folder, const QString& name,
                                 const CameraConnection::FileInfo& info) {
        // The storage id changes between connections; the folders below it do not.
        return cache()
            .find(childPath(storageRelativeFolder(folder), name), info.size, info.mtime)
            .value_or(MediaMetadata{});
    }

    /// The capture date and duration from the file's own header, from the phone's cache when this file
    /// (same place, size and date) was read at an earlier connection.
    MediaMetadata headerOf(const QString& folder, const QString& name,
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

    void saveHeaderCache() {
        // A cache that cannot be written only costs reading the headers again next time.
        if (headerCache) {
            headerCache->save();
        }
    }

    void forgetFolderTree(const QString& folder) {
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

    void reportChanges(bool force) {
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

    QStringList namesIn(const QString& folder) const {
        QStringList names;
        const auto found = folders.find(folder);
        if (found != folders.end()) {
            for (const auto& entry : found->second.entries) {
                names.append(entry.first);
            }
        }
        return names;
    }

    // -- Events ------------------------------------------------------------------------------------

    void handle(const CameraConnection::Event& event) {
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

    void handleText(const PtpEventText& text) {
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

    // -- Requests ----------------------------------------------------------------------------------

    std::optional<Error> unavailable() const {
        if (phase == Phase::Open) {
            return std::nullopt;
        }
        if (phase == Phase::Closed) {
            return CameraErrors::notOpen();
        }
        return CameraErrors::locked();
    }

    void download(const Gphoto2CameraFile& file, const DownloadOptions& options,
                  const DownloadCompletion& completion) {
        const QString& name = file.cameraName();
        if (const std::optional<Error> error = unavailable()) {
            completion(QString(), *error);
            return;
        }
        if (!enoughSpaceFor(options.writableDirectory(), file.fileSize())) {
            completion(QString(), CameraErrors::diskFull(name));
            return;
        }
        QString wanted = options.saveAsFilename;
        if (wanted.isEmpty()) {
            wanted = lastPathComponent(name);
        }
        const std::variant<QString, Error> saved =
            fetchInto(file.folder(), name, options.writableDirectory(), wanted);
        if (const Error* error = std::get_if<Error>(&saved)) {
            completion(QString(), *error);
            return;
        }
        const QString& savedName = std::get<QString>(saved);
        if (options.downloadSidecarFiles) {
            for (const QString& sidecar : sidecarsOf(name, namesIn(file.folder()))) {
                // A sidecar that cannot be fetched leaves the photo's copy as it is; the importer is
                // told, and says so.
                const std::variant<QString, Error> sidecarCopy = fetchInto(
                    file.folder(), sidecar, options.writableDirectory(), sidecarNameFor(savedName, sidecar));
                if (options.report) {
                    options.report->note(sidecar, sidecarCopy);
                }
            }
        }
        completion(savedName, std::nullopt);
    }

    /// Streams one camera file into a temporary file of `directory` and gives it the first free name
    /// from `wanted`. Nothing is left behind on failure.
    std::variant<QString, Error> fetchInto(const QString& folder, const QString& name,
                                           const QString& directory, const QString& wanted) {
        const std::variant<CopiedFile, CopyFailure> copied =
            copyInto(directory, wanted, [&](DownloadTarget& target) -> std::optional<Error> {
                const std::optional<GpFailure> failure = connection.downloadToDescriptor(folder, name, target.fd());
                if (!failure) {
                    return std::nullopt;
                }
                if (failure->code == GP_ERROR_IO_WRITE && !enoughSpaceFor(directory, 1)) {
                    return CameraErrors::diskFull(name);
                }
                return CameraErrors::downloadFailed(name, *failure,
                                                    failure->isConnectionLost() && !connection.answers());
            });
        if (const CopyFailure* failure = std::get_if<CopyFailure>(&copied)) {
            return failure->side == CopyFailure::Side::Reader ? failure->error
                                                              : CameraErrors::destinationFailed(name, failure->error);
        }
        return std::get<CopiedFile>(copied).name;
    }

    void thumbnail(const Gphoto2CameraFile& file, int maxPixelSize, const ThumbnailCompletion& completion) {
        const QString& name = file.cameraName();
        if (const std::optional<Error> error = unavailable()) {
            completion(std::nullopt, *error);
            return;
        }
        const bool video = looksLikeVideo(name, file.mimeType());
        const bool originalUsable = file.fileSize() >= 0 && file.fileSize() <= largestDecodedOriginal;
        std::optional<GpFailure> previewFailure;
        if (video && maxPixelSize > phonePreviewMaxPixels) {
            videoFrame(file, maxPixelSize, completion);
            return;
        }
        if (maxPixelSize <= phonePreviewMaxPixels || !originalUsable) {
            const GpResult<QByteArray> preview = connection.downloadToMemory(file.folder(), name, true);
            if (const GpFailure* failure = failureOf(preview)) {
                previewFailure = *failure;
            } else if (const std::optional<QImage> image =
                           decodeThumbnailImage(std::get<QByteArray>(preview), maxPixelSize)) {
                completion(encodeThumbnailImage(*image), std::nullopt);
                return;
            }
            if (video) {
                videoFrame(file, maxPixelSize, completion);
                return;
            }
            if (!originalUsable) {
                completion(std::nullopt, previewFailure ? CameraErrors::thumbnailFailed(name, *previewFailure)
                                                        : CameraErrors::thumbnailUndecodable(name));
                return;
            }
        }
        const GpResult<QByteArray> original = connection.downloadToMemory(file.folder(), name, false);
        if (const GpFailure* failure = failureOf(original)) {
            completion(std::nullopt, CameraErrors::thumbnailFailed(name, *failure));
            return;
        }
        // A full HEIC decode takes about a second: it must not hold up the phone's queue.
        QThreadPool::globalInstance()->start(
            [data = std::get<QByteArray>(original), maxPixelSize, name, completion] {
                if (const std::optional<QImage> image = decodeThumbnailImage(data, maxPixelSize)) {
                    completion(encodeThumbnailImage(*image), std::nullopt);
                } else {
                    completion(std::nullopt, CameraErrors::thumbnailUndecodable(name));
                }
            });
    }

    /// The video's first frame, read in parts where the driver can, otherwise from the whole file when it
    /// is small enough to hold in memory.
    void videoFrame(const Gphoto2CameraFile& file, int maxPixelSize, const ThumbnailCompletion& completion) {
        const QString& name = file.cameraName();
        bool partsUnsupported = false;
        std::optional<QByteArray> whole;
        const RangeReader read = [&](qint64 offset, qint64 length) -> std::optional<QByteArray> {
            if (!partsUnsupported) {
                GpResult<QByteArray> part = connection.readPart(file.folder(), name, offset, length);
                const GpFailure* failure = failureOf(part);
                if (!failure) {
                    return std::get<QByteArray>(std::move(part));
                }
                if (!failure->isNotSupported()) {
                    return std::nullopt;
                }
                partsUnsupported = true;
            }
            if (!whole) {
                if (file.fileSize() > largestDecodedOriginal) {
                    return std::nullopt;
                }
                GpResult<QByteArray> original = connection.downloadToMemory(file.folder(), name, false);
                if (failureOf(original)) {
                    return std::nullopt;
                }
                whole = std::get<QByteArray>(std::move(original));
            }
            return whole->mid(offset, length);
        };
        auto keyFrame = readFirstKeyFrame(name, file.fileSize(), read);
        if (const Error* error = std::get_if<Error>(&keyFrame)) {
            completion(std::nullopt, *error);
            return;
        }
        decodePosterElsewhere(std::get<EncodedKeyFrame>(std::move(keyFrame)), maxPixelSize, completion);
    }

    /// Whether the file is still where it was listed, asked of the phone right before deleting it, with
    /// no event handled in between: libgphoto2 2.5.30 sends the deletion to *every* object when it
    /// cannot find the one named.
    bool stillInPlace(const Gphoto2CameraFile& file) {
        const GpResult<QStringList> current = connection.storages();
        if (const GpFailure* failure = failureOf(current); failure && !failure->isNotSupported()) {
            return false;
        }
        if (const auto* bases = std::get_if<QStringList>(&current)) {
            const QString& folder = file.folder();
            const bool onCurrentStorage = std::any_of(bases->begin(), bases->end(), [&](const QString& base) {
                return base == QLatin1String("/") || folder == base ||
                       folder.startsWith(base + QLatin1Char('/'));
            });
            if (!onCurrentStorage) {
                return false;
            }
        }
        connection.forgetListings();
        const GpResult<CameraConnection::FileInfo> info =
            connection.fileInfo(file.folder(), file.cameraName());
        const auto* described = std::get_if<CameraConnection::FileInfo>(&info);
        return described && described->size == file.fileSize();
    }

    /// A new session, so that the next listings come from the phone and not from the driver's object
    /// cache, where a deleted object is gone whatever the phone answered. False when the phone did not
    /// open again; it is then treated as a phone that refuses its session.
    bool reopenForFreshListings() {
        connection.close();
        if (!connection.open(worker.address_.model, worker.address_.port)) {
            return true;
        }
        visits.clear();
        announceCompleteAfterWalk = false;
        phase = Phase::Refused;
        sinceStorageCheck.restart();
        worker.post_([](CameraWorkerListener& listener) { listener.workerRestrictionChanged(true); });
        return false;
    }

    /// Whether the phone's fresh listing of the folder's parent leaves the folder out. A failed listing
    /// says nothing.
    bool folderIsGone(const QString& folder) {
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            return false;
        }
        const GpResult<QStringList> siblings = connection.listFolders(folder.left(slash));
        const auto* listed = std::get_if<QStringList>(&siblings);
        return listed && !listed->contains(folder.mid(slash + 1));
    }

    void deleteFiles(const CameraFileList& files, const DeleteFailedHandler& deleteFailed,
                     const DeleteCompletion& completion) {
        QList<DeleteFailure> failures;
        CameraFileList claimed;
        std::set<QString> affectedFolders;
        const std::optional<Error> notAvailable = unavailable();
        bool refused = false;
        for (const CameraFilePtr& file : files) {
            const auto* own = dynamic_cast<const Gphoto2CameraFile*>(file.get());
            if (!own || !own->belongsTo(&worker)) {
                failures.append(DeleteFailure{file, CameraErrors::foreignFile()});
                continue;
            }
            if (notAvailable || refused) {
                failures.append(
                    DeleteFailure{file, notAvailable ? *notAvailable : CameraErrors::deletionNotSupported()});
                continue;
            }
            affectedFolders.insert(own->folder());
            if (!stillInPlace(*own)) {
                failures.append(DeleteFailure{file, CameraErrors::deletionTargetMissing(own->cameraName())});
                continue;
            }
            if (const std::optional<GpFailure> failure =
                    connection.deleteFile(own->folder(), own->cameraName())) {
                // A phone that does not offer deletion refuses every file alike: asking again is pointless.
                refused = failure->isNotSupported() || failure->ptpResponse == 0x2005;
                failures.append(DeleteFailure{
                    file, refused ? CameraErrors::deletionNotSupported()
                          : failure->ptpResponse
                              ? CameraErrors::deletionRefused(own->cameraName(), failure->ptpResponse)
                              : CameraErrors::deletionFailed(own->cameraName(), *failure)});
                continue;
            }
            claimed.append(file);
        }

        // The phone's answer alone is not trusted: what it lists in a new session decides.
        CameraFileList deleted;
        if (!affectedFolders.empty()) {
            const bool reopened = reopenForFreshListings();
            std::map<QString, QSet<QString>> stillListed;
            for (const QString& folder : affectedFolders) {
                const GpResult<QStringList> names =
                    reopened ? connection.listFiles(folder) : GpResult<QStringList>(GpFailure{});
                if (const auto* listed = std::get_if<QStringList>(&names)) {
                    stillListed[folder] = QSet<QString>(listed->begin(), listed->end());
                } else if (reopened && folderIsGone(folder)) {
                    // An iPhone's month folders exist only while they hold something: deleting the
                    // last photo of a month takes its folder along.
                    stillListed[folder] = {};
                }
            }
            for (const CameraFilePtr& file : claimed) {
                const auto& own = static_cast<const Gphoto2CameraFile&>(*file);
                const auto listing = stillListed.find(own.folder());
                if (listing == stillListed.end()) {
                    failures.append(
                        DeleteFailure{file, CameraErrors::deletionUnverifiable(own.cameraName())});
                } else if (listing->second.contains(own.cameraName())) {
                    failures.append(
                        DeleteFailure{file, CameraErrors::deletionNotConfirmed(own.cameraName())});
                } else {
                    deleted.append(file);
                }
            }
            if (reopened) {
                for (const QString& folder : affectedFolders) {
                    visitNow(folder);
                }
            }
        }
        if (!failures.isEmpty()) {
            deleteFailed(failures);
        }
        CameraFileList failed;
        for (const DeleteFailure& failure : failures) {
            failed.append(failure.file);
        }
        completion(DeleteResult{deleted, failed}, std::nullopt);
    }
};

// ---------------------------------------------------------------------------------------------------
// The thread

CameraWorker::CameraWorker(CameraAddress address, ReportPoster post)
    : address_(std::move(address)), post_(std::move(post)) {}

CameraWorker::~CameraWorker() {
    shutdown(CameraErrors::sessionClosed());
}

void CameraWorker::submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        const Error reason = stopReason_.value_or(CameraErrors::sessionClosed());
        lock.unlock();
        job.cancel(reason);
        return;
    }
    jobs_.push_back(std::move(job));
    if (!started_) {
        started_ = true;
        // The thread keeps its worker alive and is never joined: whoever stops it does not wait for the
        // libgphoto2 call in progress, which may last seconds on a locked or vanishing phone.
        static std::once_flag exitHook;
        std::call_once(exitHook, [] { qAddPostRoutine(&waitForRunningWorkers); });
        {
            const std::lock_guard running(runningWorkers().mutex);
            ++runningWorkers().count;
        }
        std::thread([self = shared_from_this()] {
            self->run();
            RunningWorkers& workers = runningWorkers();
            const std::lock_guard running(workers.mutex);
            --workers.count;
            workers.finished.notify_all();
        }).detach();
    }
    wake_.notify_one();
}

void CameraWorker::shutdown(const Error& reason) {
    std::deque<Job> unfinished;
    Error stopReason = reason;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            stopReason_ = reason;
        }
        stopReason = *stopReason_;
        cancelled_ = true;
        unfinished.swap(jobs_);
        wake_.notify_all();
    }
    for (Job& job : unfinished) {
        job.cancel(stopReason);
    }
}

void CameraWorker::dropQueuedDownloads() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = takeDroppable(jobs_, [](const Job& job) { return job.download; });
    }
    for (Job& job : dropped) {
        job.cancel(cancelledDownloadError());
    }
}

bool CameraWorker::pauseUnlessStopped(int milliseconds) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
}

void CameraWorker::waitForWork(int milliseconds) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                   [this] { return stopping_ || !jobs_.empty(); });
}

bool CameraWorker::runOneJob() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
            return false;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job.run();
    return true;
}

void CameraWorker::run() {
    state_ = std::make_unique<State>(*this);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        if (runOneJob()) {
            continue;
        }
        if (state_->walking()) {
            state_->walkStep();
            continue;
        }
        idle();
    }
    state_->saveHeaderCache();
    state_->connection.close();
    state_.reset();
}

void CameraWorker::idle() {
    State& state = *state_;
    using Phase = State::Phase;
    switch (state.phase) {
    case Phase::Closed: {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        return;
    }
    case Phase::Refused:
        if (state.sinceStorageCheck.elapsed() >= reopenIntervalMs) {
            state.retryRefusedSession();
        } else {
            waitForWork(eventWaitMs);
        }
        return;
    case Phase::Open:
    case Phase::Restricted: {
        const CameraConnection::Event event = state.connection.waitForEvent(eventWaitMs);
        using Kind = CameraConnection::Event::Kind;
        if (event.kind == Kind::Unsupported || event.kind == Kind::Failed) {
            waitForWork(eventWaitMs);
        }
        state.handle(event);
        if (state.phase == Phase::Restricted && state.sinceStorageCheck.elapsed() >= storageCheckIntervalMs) {
            state.checkRestriction();
        }
        return;
    }
    }
}

// ---------------------------------------------------------------------------------------------------
// Requests

void CameraWorker::lookUpName(PhoneNameLookup lookup) {
    submit(Job{[this, lookup = std::move(lookup)] {
                   const std::optional<QString> name = lookup(address_.usbSerial, cancelled_);
                   post_([name](CameraWorkerListener& listener) { listener.workerNameResolved(name); });
               },
               [](const Error&) {}});
}

void CameraWorker::openSession() {
    submit(Job{[this] { state_->open(); },
               [this](const Error& reason) {
                   post_([reason](CameraWorkerListener& listener) {
                       listener.workerOpened(reason, false, std::nullopt);
                   });
               }});
}

void CameraWorker::closeSession() {
    submit(Job{[this] { state_->close(); }, [](const Error&) {}});
}

void CameraWorker::requestThumbnail(Gphoto2CameraFilePtr file, int maxPixelSize,
                                    ThumbnailCompletion completion) {
    submit(Job{[this, file, maxPixelSize, completion] { state_->thumbnail(*file, maxPixelSize, completion); },
               [completion](const Error& reason) { completion(std::nullopt, reason); }});
}

void CameraWorker::requestDownload(Gphoto2CameraFilePtr file, DownloadOptions options,
                                   DownloadCompletion completion) {
    submit(Job{[this, file, options, completion] { state_->download(*file, options, completion); },
               [completion](const Error& reason) { completion(QString(), reason); }, true});
}

void CameraWorker::requestCaptureDates(QList<Gphoto2CameraFilePtr> files,
                                       std::function<void(qsizetype done)> progress,
                                       std::function<void(QList<MediaMetadata>, MaybeError)> completion) {
    submit(Job{[this, files, progress, completion] {
                   QList<MediaMetadata> headers;
                   for (const Gphoto2CameraFilePtr& file : files) {
                       const CameraConnection::FileInfo info{
                           file->fileSize(),
                           file->fileModificationDate() ? file->fileModificationDate()->toSecsSinceEpoch() : 0,
                           file->mimeType()};
                       headers.append(state_->headerOf(file->folder(), file->cameraName(), info));
                       progress(headers.size());
                   }
                   state_->saveHeaderCache();
                   completion(headers, std::nullopt);
               },
               [completion](const Error& reason) { completion({}, reason); }});
}

void CameraWorker::requestDeletion(CameraFileList files, DeleteFailedHandler deleteFailed,
                                   DeleteCompletion completion) {
    submit(
        Job{[this, files, deleteFailed, completion] { state_->deleteFiles(files, deleteFailed, completion); },
            [files, completion](const Error& reason) {
                completion(DeleteResult{CameraFileList{}, files}, reason);
            }});
}
