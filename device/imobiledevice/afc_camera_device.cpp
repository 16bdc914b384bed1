/*
 * Presents a phone read through its file service as a camera device. Requests are posted to the
 * AfcWorker's thread, where attemptOpen() obtains a link and readCatalogue() walks the folders and
 * reads headers; results come back through toMain(), which is where the delegate and mediaFiles_
 * are used. Progress belongs to the worker thread and carries retry state and file objects from
 * one reading to the next. Deletion depends on a second device, handed in through
 * attachPtpDevice() and kept open by PtpListener.
 */
#include "device/imobiledevice/afc_camera_device.h"

#include "device/catalogue.h"
#include "device/capture_dates.h"
#include "device/imobiledevice/afc_catalogue.h"
#include "device/imobiledevice/afc_worker.h"
#include "device/main_thread.h"
#include "device/media_names.h"
#include "device/metadata/media_metadata_cache.h"
#include "files/file_names.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lockdown is asked again this often while the phone is locked or waits for "Trust".
constexpr auto accessRetry = 1500ms;
// Often enough to see the count move, seldom enough not to flood the main thread.
constexpr auto catalogueProgressInterval = 250ms;

const QString mediaRoot = QStringLiteral("/DCIM");
// Where iCloud Photos keeps, outside DCIM, the copies it brought down and the edits.
const QStringList outsideMediaRoots = {QStringLiteral("/PhotoData/CPLAssets"),
                                       QStringLiteral("/PhotoData/Mutations")};

} // namespace

// ---------------------------------------------------------------------------------------------------

/// What the worker thread remembers between attempts; touched on that thread only.
struct AfcCameraDevice::Progress {
    PhoneAccess lastAccess = PhoneAccess::Open;
    // Raised and lowered by jobs on the worker thread, in the order of the requests, so it needs
    // no lock.
    bool sessionWanted = false;
    // Attempts without access since the last success, locked and untrusted ones included. Zero
    // makes the next refusal count as news.
    int failures = 0;
    int failedInARow = 0; ///< attempts failing for a reason other than lock or trust
    QHash<QString, std::shared_ptr<AfcCameraFile>> known; ///< by path, so a file keeps its object
    std::unique_ptr<MediaMetadataCache> metadata;         ///< loaded at the first catalogue
};

std::shared_ptr<AfcCameraDevice> AfcCameraDevice::create(QString udid) {
    std::shared_ptr<AfcCameraDevice> device(new AfcCameraDevice(std::move(udid)));
    // Can only be set once a shared_ptr owns the object. toMain() relies on it, so nothing may be
    // reported before this.
    device->self_ = device;
    return device;
}

AfcCameraDevice::AfcCameraDevice(QString udid)
    : udid_(std::move(udid)), worker_(AfcWorker::create()), progress_(std::make_shared<Progress>()) {}

AfcCameraDevice::~AfcCameraDevice() {
    // Posted jobs capture a bare `this`, so the worker has to end before the members go.
    worker_->stop();
}

void AfcCameraDevice::cancelQueuedDownloads() {
    if (worker_) {
        worker_->dropQueued();
    }
}

// The report is tied to the weak self_, so it is dropped if the device is gone by the time the
// main thread gets to it.
void AfcCameraDevice::toMain(std::function<void(AfcCameraDevice&)> report) const {
    postToMainThread(self_, std::move(report));
}

void AfcCameraDevice::identify(std::function<void()> done) {
    const QString udid = udid_;
    // Both nested closures share this one callback, which runs on the main thread after the name
    // is set.
    auto shared = std::make_shared<std::function<void()>>(std::move(done));
    worker_->post({[this, udid, shared](AfcWorker&) {
                       const auto identity = readPhoneIdentity(udid);
                       const PhoneIdentity* read = std::get_if<PhoneIdentity>(&identity);
                       // A failed reading leaves name and serial number empty and still calls
                       // `done`, so that the caller is not left waiting for a phone that cannot be
                       // identified.
                       const PhoneIdentity known = read ? *read : PhoneIdentity{};
                       toMain([known, shared](AfcCameraDevice& self) {
                           self.name_ = known.name;
                           self.serialNumber_ = known.serialNumber;
                           (*shared)();
                       });
                   },
                   {}});
}

void AfcCameraDevice::reportRemoved() {
    if (removed_)
        return;
    removed_ = true;
    // The worker is stopped before the delegate hears of the removal, and stays stopped: this
    // object is not used for a phone plugged in again.
    worker_->stop();
    if (delegate_) {
        // The delegate may let go of the last other reference inside the call; this one keeps the
        // object alive until it returns.
        const auto keep = self_.lock();
        delegate_->didRemoveDevice(*this);
    }
}

void AfcCameraDevice::retryAccessSoon() {
    worker_->retryNow();
}

/// The phone is shown once, through the file service: the PTP side's reports stop here. It only has to be
/// open, with its catalogue listed, for a deletion to find the files it is asked to delete.
class AfcCameraDevice::PtpListener final : public IgnoringCameraDeviceDelegate {
public:
    PtpListener(AfcCameraDevice& owner, CameraDevicePtr ptp) : owner_(owner), ptp_(std::move(ptp)) {
        ptp_->setDelegate(this);
        // The file service gives the dates: only a deletion's match needs some, and reads just those.
        if (const auto dates = std::dynamic_pointer_cast<CaptureDateReader>(ptp_))
            dates->setReadsHeadersWhileListing(false);
        if (ptp_->supportsHEIF())
            ptp_->setMediaPresentation(MediaPresentation::OriginalAssets);
        // Comes last, so that the delegate and both settings are in place before the device starts
        // to list.
        ptp_->requestOpenSession();
    }
    ~PtpListener() override {
        // Cleared first, so that closing the session sends no reports to a listener being
        // destroyed.
        ptp_->setDelegate(nullptr);
        // Handed over to the window, it lists with dates again.
        if (const auto dates = std::dynamic_pointer_cast<CaptureDateReader>(ptp_))
            dates->setReadsHeadersWhileListing(true);
        ptp_->requestCloseSession();
    }
    PtpListener(const PtpListener&) = delete;
    PtpListener& operator=(const PtpListener&) = delete;

    // A failed opening ends the waiting deletions with its error. After a successful one they go
    // on waiting for the catalogue.
    void deviceDidOpenSession(CameraDevice&, const MaybeError& error) override {
        if (error)
            owner_.endWaitingDeletions(error);
    }
    void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override {
        owner_.ptpCatalogueChanged(true);
    }
    // A locked phone, or one that has not allowed access yet, lists nothing more; it walks its
    // folders again once it does.
    void cameraDeviceDidEnableAccessRestriction(CameraDevice&) override { owner_.ptpCatalogueChanged(false); }
    void cameraDeviceDidRemoveAccessRestriction(CameraDevice&) override { owner_.ptpCatalogueChanged(false); }
    void cameraDeviceDidAddItems(CameraDevice&, const QList<CameraItemPtr>&) override {
        owner_.reportDeletionPreparation();
    }

private:
    AfcCameraDevice& owner_;
    CameraDevicePtr ptp_;
};

void AfcCameraDevice::attachPtpDevice(CameraDevicePtr device) {
    // Attaching the same device again must not close and reopen its session.
    if (device == ptp_)
        return;
    // The old listener closes the old session in its destructor. When the new device is null
    // nothing takes its place, so it has to be dropped explicitly.
    ptpListener_.reset();
    ptp_ = std::move(device);
    // Everything learned from the previous device is forgotten here; completeness and dates have
    // to be gathered anew from the next one.
    ptpComplete_ = false;
    ptpDates_.clear();
    ptpDated_.clear();
    ptpDatesUnderway_ = false;
    ++ptpGeneration_;
    if (ptp_)
        ptpListener_ = std::make_unique<PtpListener>(*this, ptp_);
    else
        endWaitingDeletions(AfcErrors::deletionWithoutPtp());
    // Whether deletion is possible depends on ptp_, so the delegate is told after every exchange,
    // also when the device went away.
    if (delegate_)
        delegate_->cameraDeviceDidChangeCapability(*this);
}

std::optional<QString> AfcCameraDevice::deletionUnavailableReason() const {
    // Only the presence of the device counts, not whether its session is open or its catalogue
    // listed.
    if (ptp_)
        return std::nullopt;
    return QStringLiteral("Para borrar, el iPhone tiene que ofrecer también su conexión de cámara: desconectalo "
                          "y volvé a conectarlo.");
}

void AfcCameraDevice::requestOpenSession() {
    worker_->post({[this](AfcWorker&) {
                       progress_->sessionWanted = true;
                       attemptOpen();
                   },
                   {}});
}

void AfcCameraDevice::requestCloseSession() {
    worker_->post({[this](AfcWorker& worker) {
                       // Lowered first: an attempt that still comes up later returns at its first
                       // check.
                       progress_->sessionWanted = false;
                       worker.retryAfter(0ms, nullptr);
                       worker.endSession();
                       // Reported without an error even if no link was ever open.
                       toMain([](AfcCameraDevice& self) {
                           if (self.delegate_)
                               self.delegate_->deviceDidCloseSession(self, std::nullopt);
                       });
                   },
                   {}});
}

void AfcCameraDevice::attemptOpen() {
    // Worker thread. `this` stays valid: the device stops and waits for the worker before it goes.
    Progress& progress = *progress_;
    // A retry may come after the session was closed, and a repeated request may find the link
    // already there.
    if (!progress.sessionWanted || worker_->link)
        return;
    AfcLink::Opening opening = AfcLink::open(udid_);
    const PhoneAccess access = opening.access;
    // News is an answer unlike the last one, or the first since a success. TrustPending,
    // TrustPending, TrustRefused gives true, false, true.
    const bool changed = access != progress.lastAccess || progress.failures == 0;
    progress.lastAccess = access;
    // Failures must follow one another directly: Failed, Failed, TrustPending, Failed leaves a
    // count of 1.
    progress.failedInARow = access == PhoneAccess::Failed ? progress.failedInARow + 1 : 0;
    if (access == PhoneAccess::Open) {
        progress.failures = 0;
        // The link is handed over before the catalogue is read, since the walk uses worker_->link.
        worker_->beginSession(udid_, std::move(opening.link));
        toMain([](AfcCameraDevice& self) {
            self.accessChanged(static_cast<int>(PhoneAccess::Open), std::nullopt);
        });
        // Runs within this same job, after the access report was queued, so the delegate learns of
        // the opening before it gets the catalogue. No retry is set on this path.
        readCatalogue(true);
        return;
    }
    ++progress.failures;
    // Without the test for news, a phone left locked would be reported again at every retry.
    if (access != PhoneAccess::Failed && changed) {
        const MaybeError error =
            access == PhoneAccess::TrustRefused ? MaybeError(AfcErrors::trustRefused()) : std::nullopt;
        toMain(
            [access, error](AfcCameraDevice& self) { self.accessChanged(static_cast<int>(access), error); });
    } else if (progress.failedInARow == persistentFailureAttempts) {
        // Compared for equality, so one unbroken run of failures is reported once, at the attempt
        // that reaches the limit. The retries below go on regardless.
        toMain([error = opening.error](AfcCameraDevice& self) {
            self.accessChanged(static_cast<int>(PhoneAccess::Failed), error);
            self.persistentFailure_ = error;
            if (self.persistentFailureHandler_)
                self.persistentFailureHandler_(error);
        });
    }
    worker_->retryAfter(accessRetry, [this] { attemptOpen(); });
}

void AfcCameraDevice::accessChanged(int accessValue, const MaybeError& error) {
    const auto access = static_cast<PhoneAccess>(accessValue);
    const bool restricted = access != PhoneAccess::Open;
    const bool wasRestricted = restricted_;
    if (access == PhoneAccess::Open)
        persistentFailure_.reset();
    // A failure is not a restriction: only a phone that is locked or has not granted trust counts
    // as restricted.
    restricted_ = restricted && access != PhoneAccess::Failed;
    trustPending_ = access == PhoneAccess::TrustPending;
    if (!delegate_)
        return;
    // The first answer opens the session for the delegate even when the phone is restricted. With
    // TrustPending and then Open it gets an opening without error, then the removal of the
    // restriction. An error always travels as an opening report, also later on.
    if (!opened_ || error) {
        opened_ = true;
        delegate_->deviceDidOpenSession(*this, error);
        return;
    }
    if (restricted_ && !wasRestricted)
        delegate_->cameraDeviceDidEnableAccessRestriction(*this);
    else if (!restricted_ && wasRestricted)
        delegate_->cameraDeviceDidRemoveAccessRestriction(*this);
}

std::optional<QString> AfcCameraDevice::accessRequest() const {
    // A phone that is merely locked is restricted too, but gets no text from here.
    if (!restricted_ || !trustPending_)
        return std::nullopt;
    return QStringLiteral("Desbloqueá el iPhone y tocá “Confiar” cuando pregunte “¿Confiar en esta computadora?”.");
}

// Visits `root` and the folders below it level by level, on the worker thread, calling `visit`
// once for each folder that could be listed.
void AfcCameraDevice::walkTree(const QString& root,
                               const std::function<void(const QString&, const QList<AfcEntry>&)>& visit) {
    AfcWorker& worker = *worker_;
    QStringList folders{root};
    while (!folders.isEmpty() && !worker.stopping()) {
        const QString folder = folders.takeFirst();
        const auto listed = worker.link->folderNames(folder);
        const auto* names = std::get_if<QStringList>(&listed);
        // A folder that cannot be listed is passed over. A root that does not exist therefore
        // gives no visit at all.
        if (!names)
            continue;
        // One slot for each name: the parallel calls write to different elements, so they need no
        // lock, and the phone's order is kept.
        std::vector<std::optional<AfcEntry>> described(size_t(names->size()));
        worker.forEach(names->size(), [&](qsizetype index, AfcLink& link) {
            if (!worker.stopping())
                described[size_t(index)] = link.describe(folder, names->at(index));
        });
        QList<AfcEntry> entries;
        for (const std::optional<AfcEntry>& entry : described) {
            if (!entry)
                continue;
            entries.append(*entry);
            // Folders with hidden or unusable names are not entered, though `visit` still sees
            // them among the entries.
            if (entry->folder && isUsableEntryName(entry->name) && !entry->name.startsWith(QLatin1Char('.')))
                folders.append(childPath(folder, entry->name));
        }
        // Also reached when the worker is stopping, then with just the entries described so far.
        visit(folder, entries);
    }
}

// `complete` decides whether the delegate is told that the catalogue is ready; a rereading passes
// false and reports differences only.
void AfcCameraDevice::readCatalogue(bool complete) {
    Progress& progress = *progress_;
    if (!progress.metadata)
        progress.metadata = std::make_unique<MediaMetadataCache>(MediaMetadataCache::locationForPhone(udid_));
    AfcWorker& worker = *worker_;
    // The folders first, then the headers: the walk is quick, the headers are what takes long, and
    // the user is told how many there are before the first one is read.
    QList<AfcListedFile> listedFiles;
    walkTree(mediaRoot, [&listedFiles](const QString& folder, const QList<AfcEntry>& entries) {
        listedFiles.append(mediaFilesOfFolder(folder, entries));
    });
    const qsizetype total = listedFiles.size();
    // A file without a date counts as 0 both when the cache is searched and when it is filled, so
    // the two agree.
    const auto modifiedSecs = [](const AfcListedFile& listed) {
        return listed.attributes.fileModificationDate
                   ? listed.attributes.fileModificationDate->toSecsSinceEpoch()
                   : 0;
    };
    // An empty element means that the file needs a new object.
    QList<std::shared_ptr<AfcCameraFile>> known(total);
    QList<qsizetype> unread;
    for (qsizetype index = 0; index < total; ++index) {
        AfcListedFile& listed = listedFiles[index];
        const std::shared_ptr<AfcCameraFile> file = progress.known.value(listed.path);
        // The cheapest source comes first: the object of the last reading if size, date and
        // sidecars are unchanged, then the saved metadata, then the phone. Keeping the object
        // matters beyond speed, because catalogueRead() tells files apart by pointer. A changed
        // sidecar forces a new object, but its header can still come from the cache.
        if (file && file->fileSize() == listed.attributes.fileSize &&
            file->fileModificationDate() == listed.attributes.fileModificationDate &&
            file->sidecarPaths() == listed.sidecarPaths) {
            known[index] = file;
        } else if (const auto cached = progress.metadata->find(listed.path, listed.attributes.fileSize,
                                                               modifiedSecs(listed))) {
            listed.attributes.exifCreationDate = cached->captureDate;
            listed.attributes.captureMilliseconds = cached->captureMilliseconds;
            listed.attributes.duration = cached->duration;
        } else {
            // Indices are added in ascending order, which the merge below relies on.
            unread.append(index);
        }
    }

    // The headers not known yet, read on every connection at once.
    const qsizetype readBefore = total - unread.size();
    // Again one slot for each call, so that the threads share no element.
    std::vector<std::optional<MediaMetadata>> headers(size_t(unread.size()));
    // Starts with the files that need no reading. With 100 files of which 90 are known, the first
    // header read makes it 91 and the last one 100.
    std::atomic<qsizetype> read{readBefore};
    std::mutex progressMutex;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const auto reportProgress = [&](qsizetype count, bool always) {
        {
            // The calls come from several threads and share one timer. The lock covers the timer
            // only, not the hand-over to the main thread.
            std::lock_guard lock(progressMutex);
            if (!always && sinceProgress.elapsed() < catalogueProgressInterval.count())
                return;
            sinceProgress.restart();
        }
        toMain([count, total](AfcCameraDevice& self) {
            if (self.delegate_)
                self.delegate_->cameraDeviceDidReportCatalogueProgress(self, count, total);
        });
    };
    worker.forEach(unread.size(), [&](qsizetype index, AfcLink& link) {
        if (worker.stopping())
            return;
        const AfcListedFile& listed = listedFiles.at(unread.at(index));
        const QString& path = listed.path;
        // Reads byte ranges through the link given to this call, not worker.link, because other
        // calls are using their own connections at the same time.
        headers[size_t(index)] = readMediaMetadata(
            listed.attributes.name.value_or(QString()), listed.attributes.fileSize,
            [&link, &path](qint64 offset, qint64 length) { return link.readRange(path, offset, length); });
        // The first report tells the total at once, the last one that every header was read.
        const qsizetype count = ++read;
        reportProgress(count, count == readBefore + 1 || count == total);
    });
    // With no header to read, the loop above reported nothing, so the full count is sent once
    // here. An empty phone sends no progress.
    if (unread.isEmpty() && total > 0)
        reportProgress(total, true);

    CameraFileList files;
    QHash<QString, std::shared_ptr<AfcCameraFile>> seen;
    // `next` moves through `unread` in step with the files. With unread indices 1 and 3,
    // headers[0] belongs to file 1 and headers[1] to file 3.
    for (qsizetype index = 0, next = 0; index < total; ++index) {
        AfcListedFile& listed = listedFiles[index];
        std::shared_ptr<AfcCameraFile> file = known.at(index);
        if (next < unread.size() && unread.at(next) == index) {
            const std::optional<MediaMetadata>& header = headers[size_t(next++)];
            if (!header)
                continue; // the reading stopped before this file
            listed.attributes.exifCreationDate = header->captureDate;
            listed.attributes.captureMilliseconds = header->captureMilliseconds;
            listed.attributes.duration = header->duration;
            progress.metadata->insert(listed.path, listed.attributes.fileSize, modifiedSecs(listed), *header);
        }
        // The object is built from these attributes, so the dates and the duration must be filled
        // in before this point.
        if (!file)
            file =
                std::make_shared<AfcCameraFile>(listed.attributes, listed.path, listed.sidecarPaths, worker_);
        seen.insert(listed.path, file);
        files.append(file);
    }
    // Replaced, not merged, so that files gone from the phone do not linger and an old object is
    // not handed out for them later.
    progress.known = seen;
    // A cache that cannot be written costs a second reading next time, nothing else.
    progress.metadata->save();

    // What the import cannot show: with iCloud Photos, copies and edits kept outside DCIM.
    qsizetype outside = 0;
    // These files are counted for the note and do not enter the catalogue.
    for (const QString& root : outsideMediaRoots) {
        walkTree(root, [&outside](const QString&, const QList<AfcEntry>& entries) {
            for (const AfcEntry& entry : entries) {
                if (!entry.folder && isMediaFileName(entry.name))
                    ++outside;
            }
        });
    }
    toMain([files, complete, outside](AfcCameraDevice& self) {
        // Set before the catalogue is reported, so that the delegate already finds it then. A
        // count of zero clears the note of an earlier reading.
        self.setCatalogueNote(outside > 0 ? std::optional(outsideMediaNote(outside)) : std::nullopt);
        self.catalogueRead(files, complete);
    });
}

void AfcCameraDevice::catalogueRead(const CameraFileList& files, bool complete) {
    QList<CameraItemPtr> items(files.begin(), files.end());
    QList<CameraItemPtr> added;
    QList<CameraItemPtr> removed;
    // Compares by object: A, B followed by B, C gives A as removed and C as added. A file changed
    // on the phone has a new object, so it appears in both lists.
    if (mediaFiles_) {
        QSet<const CameraItem*> before;
        for (const CameraItemPtr& item : *mediaFiles_)
            before.insert(item.get());
        QSet<const CameraItem*> after;
        for (const CameraItemPtr& item : items) {
            after.insert(item.get());
            if (!before.contains(item.get()))
                added.append(item);
        }
        for (const CameraItemPtr& item : *mediaFiles_) {
            if (!after.contains(item.get()))
                removed.append(item);
        }
    }
    // Must be read before mediaFiles_ is assigned. The first reading sends no additions; its files
    // are announced by the ready report.
    const bool first = !mediaFiles_.has_value();
    mediaFiles_ = items;
    if (!delegate_)
        return;
    // Removals go first, so that the old object of a changed file is gone before its successor
    // arrives.
    if (!first && !removed.isEmpty())
        delegate_->cameraDeviceDidRemoveItems(*this, removed);
    if (!first && !added.isEmpty())
        delegate_->cameraDeviceDidAddItems(*this, added);
    if (complete)
        delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*this);
}

void AfcCameraDevice::rereadCatalogue() {
    worker_->post({[this](AfcWorker& worker) {
                       // Without a link nothing is read, and no retry is started from here; the
                       // next successful opening reads the whole catalogue anyway.
                       if (worker.link)
                           readCatalogue(false);
                   },
                   {}});
}
