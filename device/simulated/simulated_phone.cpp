/*
 * Presents a folder on disk as a phone that can be plugged in, locked, browsed and deleted from.
 * SimulatedBrowser reads the folder on a scanner thread, hands the outcome to apply() on the main
 * thread, and there creates, updates or unplugs the one SimulatedCameraDevice it holds. The device
 * compares each snapshot with its catalogue and tells its delegate what changed. Thumbnails,
 * downloads and deletions go as jobs to the device's own PhoneWorker, with their inputs copied in,
 * so that the jobs need neither the file object nor the device. Results that alter the catalogue
 * are posted back to the main thread.
 */
#include "device/simulated/simulated_phone.h"

#include "device/main_thread.h"
#include "device/simulated/phone_description.h"
#include "device/simulated/phone_folder.h"
#include "device/simulated/phone_jobs.h"
#include "device/simulated/phone_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

Error notOnPhone() {
    return SimulatedPhoneError::make(SimulatedPhoneError::NotOnPhone,
                                     QStringLiteral("El archivo ya no está en el iPhone."));
}

Error notConnected() {
    return SimulatedPhoneError::make(SimulatedPhoneError::NotConnected,
                                     QStringLiteral("El iPhone no está conectado."));
}

// Used when a deletion fails as a whole: everything that was asked for is then listed as failed,
// including items already rejected before the job was posted.
CameraFileList filesOf(const QList<DeleteItem>& items) {
    CameraFileList files;
    files.reserve(items.size());
    for (const DeleteItem& item : items) {
        files.append(item.file);
    }
    return files;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// SimulatedCameraFile

SimulatedCameraFile::SimulatedCameraFile(CameraFileAttributes attributes, Source source,
                                         std::weak_ptr<PhoneWorker> worker,
                                         const SimulatedCameraDevice* owner)
    : CameraFile(std::move(attributes)), source_(std::move(source)), worker_(std::move(worker)),
      owner_(owner) {}

void SimulatedCameraFile::requestThumbnailData(const ThumbnailOptions& options,
                                               ThumbnailCompletion completion) {
    // The job works on this copy, so the file object may be destroyed before the worker gets to
    // it.
    ThumbnailRequest request{source_.absolutePath, source_.isVideo, source_.thumbnailError,
                             options.maxPixelSize};
    const std::shared_ptr<PhoneWorker> worker = worker_.lock();
    if (!worker) {
        if (completion) {
            completion(std::nullopt, SimulatedPhoneError::disconnected());
        }
        return;
    }
    // The thumbnail is made even when there is no completion to receive it; the result is then
    // discarded.
    worker->post(PhoneWorker::Job{[request = std::move(request), completion](const PhoneLiveState& live) {
                                      std::variant<QByteArray, Error> result = makeThumbnail(request, live);
                                      if (!completion) {
                                          return;
                                      }
                                      // get_if gives null when the variant holds the other type,
                                      // so the completion receives either data or an error, not
                                      // both.
                                      if (Error* error = std::get_if<Error>(&result)) {
                                          completion(std::nullopt, std::move(*error));
                                      } else {
                                          completion(std::move(std::get<QByteArray>(result)), std::nullopt);
                                      }
                                  },
                                  [completion] {
                                      if (completion) {
                                          completion(std::nullopt, SimulatedPhoneError::disconnected());
                                      }
                                  }});
}

void SimulatedCameraFile::requestDownload(const DownloadOptions& options, DownloadCompletion completion) {
    const std::shared_ptr<PhoneWorker> worker = worker_.lock();
    // The worker's cancel count is taken when the download is requested, not when its job starts.
    // Without a worker the 0 is unused, because the function returns just below.
    DownloadRequest request{source_.absolutePath, source_.downloadError, source_.truncateDownloadTo, options,
                            worker ? worker->downloadCancels() : 0};
    if (!worker) {
        if (completion) {
            completion(QString(), SimulatedPhoneError::disconnected());
        }
        return;
    }
    worker->post(PhoneWorker::Job{[request = std::move(request), completion](const PhoneLiveState& live) {
                                      std::variant<QString, Error> result = performDownload(request, live);
                                      if (!completion) {
                                          return;
                                      }
                                      if (Error* error = std::get_if<Error>(&result)) {
                                          completion(QString(), std::move(*error));
                                      } else {
                                          completion(std::move(std::get<QString>(result)), std::nullopt);
                                      }
                                  },
                                  [completion] {
                                      if (completion) {
                                          completion(QString(), SimulatedPhoneError::disconnected());
                                      }
                                  },
                                  [completion] {
                                      // Download jobs are the only ones here that supply a third
                                      // handler. It lets the caller tell a cancelled download from
                                      // one lost to a disconnected phone.
                                      if (completion) {
                                          completion(QString(), cancelledDownloadError());
                                      }
                                  }});
}

// ---------------------------------------------------------------------------------------------------
// SimulatedCameraDevice

SimulatedCameraDevice::SimulatedCameraDevice(QString folder)
    : folder_(std::move(folder)), context_(std::make_unique<QObject>()),
      worker_(std::make_shared<PhoneWorker>(QStringLiteral("sim-phone"))) {}

SimulatedCameraDevice::~SimulatedCameraDevice() {
    // Pending completions run now, on the worker thread, with the "disconnected" error.
    worker_->shutdown();
    // The last reference may go on the worker thread (a completion that held the device); the context
    // belongs to the main thread and is deleted there. Queued reports hold the device weakly and so
    // do nothing then.
    if (context_->thread() != QThread::currentThread()) {
        // release() comes first so that the unique_ptr does not delete the object as well;
        // deleteLater() then leaves the deletion to the event loop of the context's own thread.
        context_.release()->deleteLater();
    }
}

std::optional<QList<CameraItemPtr>> SimulatedCameraDevice::mediaFiles() const {
    if (!sessionOpen_ || removed_) {
        return std::nullopt;
    }
    QList<CameraItemPtr> items;
    if (locked_) {
        return items;
    }
    items.reserve(catalogue_.size());
    // The caller gets its own list of shared pointers, which stays usable after update() replaces
    // the catalogue.
    for (const std::shared_ptr<SimulatedCameraFile>& file : catalogue_) {
        items.append(file);
    }
    return items;
}

// Needs a device already owned by a shared_ptr, so it cannot be called from the constructor. The
// queued work holds the device weakly and does not prolong its life.
void SimulatedCameraDevice::later(std::function<void(SimulatedCameraDevice&)> work) {
    std::weak_ptr<SimulatedCameraDevice> weak =
        std::static_pointer_cast<SimulatedCameraDevice>(shared_from_this());
    postToMainThread(weak, std::move(work));
}

void SimulatedCameraDevice::requestOpenSession() {
    later([](SimulatedCameraDevice& self) {
        // Checked when the queued work runs rather than when the session was requested, so a phone
        // unplugged in between reports the error.
        if (self.removed_) {
            if (self.delegate_) {
                self.delegate_->deviceDidOpenSession(self, notConnected());
            }
            return;
        }
        // Set before the delegate is called, so that mediaFiles() already returns a list inside
        // the report.
        self.sessionOpen_ = true;
        if (self.delegate_) {
            self.delegate_->deviceDidOpenSession(self, std::nullopt);
        }
        // The state and the delegate are read again because the first report may have changed
        // either. A locked phone stops here; its catalogue report comes from update() at the
        // unlock.
        if (self.reportsItems() && self.delegate_) {
            self.delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(self);
        }
    });
}

void SimulatedCameraDevice::cancelQueuedDownloads() {
    worker_->dropQueuedDownloads();
}

void SimulatedCameraDevice::cancelDownload() {
    worker_->cancelDownloads();
}

// Closing keeps the catalogue. update() goes on refreshing it without sending reports, so a
// session opened later starts from the current files.
void SimulatedCameraDevice::requestCloseSession() {
    later([](SimulatedCameraDevice& self) {
        self.sessionOpen_ = false;
        if (self.delegate_) {
            self.delegate_->deviceDidCloseSession(self, std::nullopt);
        }
    });
}

// Files are checked against the catalogue here, on the calling thread, because the index belongs
// to the main thread. The worker then deals only with the prepared items.
void SimulatedCameraDevice::requestDeleteFiles(const CameraFileList& files, DeleteFailedHandler deleteFailed,
                                               DeleteCompletion completion) {
    QList<DeleteItem> items;
    items.reserve(files.size());
    for (const CameraFilePtr& file : files) {
        const auto simulated = std::dynamic_pointer_cast<SimulatedCameraFile>(file);
        // Comparing the object, not just the path, matters when a file was rewritten: the index
        // then holds a new object under the same path, and a request made with the old one must
        // not delete the new content. A path missing from the index yields a null pointer, which
        // fails the comparison too.
        if (!simulated || simulated->owner_ != this ||
            byPath_.value(simulated->relativePath()) != simulated) {
            // A rejected file stays in the list with its error and empty paths, so the other files
            // of the request can still go ahead.
            items.append(DeleteItem{file, QString(), QString(), false, notOnPhone()});
            continue;
        }
        items.append(DeleteItem{file, simulated->absolutePath(), simulated->relativePath(),
                                simulated->source_.refuseDelete, std::nullopt});
    }

    std::weak_ptr<SimulatedCameraDevice> weak =
        std::static_pointer_cast<SimulatedCameraDevice>(shared_from_this());
    worker_->post(PhoneWorker::Job{
        [items, deleteFailed, completion, weak](const PhoneLiveState& live) {
            DeleteOutcome outcome = performDelete(items, live);
            if (!outcome.deletedRelativePaths.isEmpty()) {
                // Posted before the completion runs, so the removal reaches the main thread first.
                postToMainThread(weak, [paths = outcome.deletedRelativePaths](SimulatedCameraDevice& self) {
                    self.noteDeleted(paths);
                });
            }
            // An error for the whole request lists all its files as failed in the completion, and
            // deleteFailed is not called.
            if (outcome.error) {
                if (completion) {
                    completion(DeleteResult{CameraFileList(), filesOf(items)}, outcome.error);
                }
                return;
            }
            CameraFileList failed;
            for (const DeleteFailure& failure : outcome.failures) {
                failed.append(failure.file);
            }
            // Failures of single files are handed over in one call, before the completion, which
            // then carries no overall error and lists the same files as failed.
            if (!outcome.failures.isEmpty() && deleteFailed) {
                deleteFailed(outcome.failures);
            }
            if (completion) {
                completion(DeleteResult{std::move(outcome.deleted), std::move(failed)}, std::nullopt);
            }
        },
        [items, completion] {
            if (completion) {
                completion(DeleteResult{CameraFileList(), filesOf(items)},
                           SimulatedPhoneError::disconnected());
            }
        }});
}

std::shared_ptr<SimulatedCameraFile> SimulatedCameraDevice::makeFile(const MediaOnDisk& media,
                                                                     const FileEntry* entry) const {
    CameraFileAttributes attributes;
    SimulatedCameraFile::Source source;
    source.relativePath = media.relativePath;
    source.absolutePath = media.absolutePath;
    source.diskSize = media.size;
    source.diskModified = media.modified;
    source.isVideo = isVideoFileName(media.relativePath);
    attributes.fileSize = media.size;
    if (!entry) {
        // Without an entry both names are the last part of the path: "DCIM/100APPLE/IMG_0001.JPG"
        // gives "IMG_0001.JPG".
        const QString fileName = QFileInfo(media.relativePath).fileName();
        attributes.originalFilename = fileName;
        attributes.name = fileName;
        attributes.fileModificationDate = media.modified;
    } else {
        attributes = entry->attributes;
        // The line above replaced all attributes, so the size has to be set again. With 500 bytes
        // on disk and a reportedSize of 800 the file shows 800, while source.diskSize stays 500
        // for update() to compare with the disk.
        attributes.fileSize = entry->reportedSize.value_or(media.size);
        source.hasEntry = true;
        // The raw entry is kept so that update() can notice a change in any of its fields, not
        // only in those copied out here.
        source.entry = entry->source;
        source.downloadError = entry->downloadError;
        source.truncateDownloadTo = entry->truncateDownloadTo;
        source.thumbnailError = entry->thumbnailError;
        source.refuseDelete = entry->refuseDelete;
    }
    // The file stores the worker as a weak pointer, so a file kept by a caller does not keep the
    // device's worker alive.
    return std::make_shared<SimulatedCameraFile>(std::move(attributes), std::move(source), worker_, this);
}

// Runs in three stages: take in the description, rebuild the catalogue against the old index, then
// report. Objects of unchanged files are reused, so callers can keep comparing files by pointer.
void SimulatedCameraDevice::update(const FolderSnapshot& snapshot, const PhoneDescription& description) {
    // Holds the device until the end, whatever references the delegate lets go of during a report.
    const std::shared_ptr<Device> keepAlive = shared_from_this();
    // The old values are saved before being overwritten, since the reports below depend on the
    // change and not on the new state alone.
    const bool wasLocked = locked_;
    const bool hadHEIF = supportsHEIF_;
    name_ = description.name;
    persistentID_ = description.persistentID;
    serialNumber_ = description.serialNumber;
    supportsHEIF_ = description.supportsHEIF;
    locked_ = description.locked;
    iCloudPhotos_ = description.iCloudPhotos;
    // The worker is told before the delegate is, so work requested from inside a report already
    // meets the new lock state and delay.
    worker_->setLocked(locked_);
    worker_->setDelayMsPerMB(description.delayMsPerMB);

    QList<std::shared_ptr<SimulatedCameraFile>> catalogue;
    QHash<QString, std::shared_ptr<SimulatedCameraFile>> byPath;
    QList<CameraItemPtr> removed;
    QList<CameraItemPtr> added;
    catalogue.reserve(snapshot.media.size());
    byPath.reserve(snapshot.media.size());
    for (const MediaOnDisk& media : snapshot.media) {
        const auto entry = description.files.constFind(media.relativePath);
        const FileEntry* entryPointer = entry == description.files.constEnd() ? nullptr : &entry.value();
        // take() removes each match from the old index, so that after the loop the index holds
        // just the files missing from the snapshot.
        std::shared_ptr<SimulatedCameraFile> file = byPath_.take(media.relativePath);
        if (file) {
            const SimulatedCameraFile::Source& known = file->source_;
            const bool same = known.diskSize == media.size && known.diskModified == media.modified &&
                              known.hasEntry == (entryPointer != nullptr) &&
                              (!entryPointer || known.entry == entryPointer->source);
            // A changed file counts as removed and added. If the catalogue was A, B, C and the
            // folder now has A, a rewritten B and D, then removed is old B, C and added is new B,
            // D; A keeps its object.
            if (!same) {
                removed.append(file);
                file.reset();
            }
        }
        if (!file) {
            file = makeFile(media, entryPointer);
            added.append(file);
        }
        catalogue.append(file);
        byPath.insert(media.relativePath, file);
    }
    // What is left of the old index is gone from the folder; report it in catalogue order.
    for (const std::shared_ptr<SimulatedCameraFile>& file : std::as_const(catalogue_)) {
        // Replaced files have already left the index, so they are not listed as removed a second
        // time.
        if (byPath_.contains(file->relativePath())) {
            removed.append(file);
        }
    }
    // The new catalogue is in place before any report, so a delegate that calls mediaFiles() from
    // a report sees the files it is being told about.
    catalogue_ = std::move(catalogue);
    byPath_ = std::move(byPath);

    if (!sessionOpen_ || removed_) {
        return;
    }
    // Item changes are reported only when the phone was unlocked before and still is. At an unlock
    // the catalogue-complete report covers them, and changes made while it stays locked are taken
    // in silently.
    if (!wasLocked && locked_) {
        if (delegate_) {
            delegate_->cameraDeviceDidEnableAccessRestriction(*this);
        }
    } else if (wasLocked && !locked_) {
        if (delegate_) {
            delegate_->cameraDeviceDidRemoveAccessRestriction(*this);
        }
        if (reportsItems() && delegate_) {
            delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*this);
        }
    } else if (!locked_) {
        reportItemChanges(removed, added);
    }
    // The session and delegate are tested again because the reports above may have changed them.
    if (hadHEIF != supportsHEIF_ && sessionOpen_ && !removed_ && delegate_) {
        delegate_->cameraDeviceDidChangeCapability(*this);
    }
}

void SimulatedCameraDevice::reportItemChanges(const QList<CameraItemPtr>& removed,
                                              const QList<CameraItemPtr>& added) {
    // Removals go first, so that a delegate keyed by path drops the old object of a replaced file
    // before it meets the new one. The conditions are evaluated again for the additions, as the
    // first report may change them.
    if (!removed.isEmpty() && reportsItems() && delegate_) {
        delegate_->cameraDeviceDidRemoveItems(*this, removed);
    }
    if (!added.isEmpty() && reportsItems() && delegate_) {
        delegate_->cameraDeviceDidAddItems(*this, added);
    }
}

void SimulatedCameraDevice::noteDeleted(const QStringList& relativePaths) {
    const std::shared_ptr<Device> keepAlive = shared_from_this();
    QList<CameraItemPtr> removed;
    for (const QString& path : relativePaths) {
        // A folder read may have noticed the deletion already. take() then gives null and the path
        // is skipped, so the removal is not reported twice.
        if (std::shared_ptr<SimulatedCameraFile> file = byPath_.take(path)) {
            catalogue_.removeOne(file);
            removed.append(file);
        }
    }
    // The files leave the catalogue in any case; a lock or a closed session only suppresses the
    // report.
    if (!locked_) {
        reportItemChanges(removed, {});
    }
}

void SimulatedCameraDevice::unplug() {
    const std::shared_ptr<Device> keepAlive = shared_from_this();
    if (removed_) {
        return;
    }
    // The flags change before the worker is disconnected and the delegate called, so mediaFiles()
    // is already absent inside didRemoveDevice. Nothing sets removed_ back: an unplugged device
    // object stays unplugged.
    removed_ = true;
    sessionOpen_ = false;
    worker_->disconnect();
    if (delegate_) {
        delegate_->didRemoveDevice(*this);
    }
}

// ---------------------------------------------------------------------------------------------------
// SimulatedBrowser

SimulatedBrowser::SimulatedBrowser(QString folder, SimulatedPhoneOptions options)
    : folder_(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())),
      parent_(QFileInfo(folder_).absolutePath()), options_(options), context_(std::make_unique<QObject>()),
      scanner_(std::make_unique<PhoneWorker>(QStringLiteral("sim-scanner"))) {
    // The watcher and both timers are children of the context, which is also the receiver of their
    // signals, so deleting the context ends all callbacks at once.
    watcher_ = new QFileSystemWatcher(context_.get());
    pollTimer_ = new QTimer(context_.get());
    settleTimer_ = new QTimer(context_.get());
    settleTimer_->setSingleShot(true);
    QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, context_.get(),
                     [this](const QString& path) { directoryChanged(path); });
    // Needs no path filter, unlike directories: the only file that watch() adds is the phone
    // description.
    QObject::connect(watcher_, &QFileSystemWatcher::fileChanged, context_.get(),
                     [this] { scheduleRescan(); });
    QObject::connect(pollTimer_, &QTimer::timeout, context_.get(), [this] { startScan(); });
    QObject::connect(settleTimer_, &QTimer::timeout, context_.get(), [this] { startScan(); });
}

SimulatedBrowser::~SimulatedBrowser() {
    stop();
    // A read under way finishes first: it posts its outcome to the context, which must still exist.
    scanner_->shutdown();
    // The context and its children go next, so that no timer, watcher or posted outcome calls back
    // into a half-destroyed browser.
    context_.reset();
}

void SimulatedBrowser::setBrowsedDeviceTypeMask(unsigned mask) {
    mask_ = mask;
    // The mask takes effect in apply(), so a running browser must read again. A stopped one
    // applies it after the next start().
    if (running_) {
        scheduleRescan();
    }
}

void SimulatedBrowser::start() {
    if (running_) {
        return;
    }
    running_ = true;
    announce_ = true;
    if (options_.pollIntervalMs > 0) {
        pollTimer_->start(options_.pollIntervalMs);
    }
    // If a read from before a stop() is still under way, this only marks that another must follow;
    // startScan() runs one read at a time.
    startScan();
}

void SimulatedBrowser::stop() {
    // A read under way is not waited for; apply() drops its outcome while the browser is stopped.
    // The device and the last description are kept for the next start().
    running_ = false;
    pollTimer_->stop();
    settleTimer_->stop();
    const QStringList watched = watcher_->files() + watcher_->directories();
    if (!watched.isEmpty()) {
        watcher_->removePaths(watched);
    }
}

void SimulatedBrowser::scheduleRescan() {
    // A running timer is not restarted, so a steady stream of changes cannot put off the read for
    // ever. With 40 ms, changes at 0, 10 and 39 ms lead to one read at about 40 ms.
    if (running_ && !settleTimer_->isActive()) {
        settleTimer_->start(options_.settleMs);
    }
}

void SimulatedBrowser::directoryChanged(const QString& path) {
    // The parent folder changes for reasons of its own; only the phone's folder coming or going counts.
    if (path == parent_ && path != folder_ && QFileInfo(folder_).isDir() == folderExisted_) {
        return;
    }
    scheduleRescan();
}

// Brings the watcher in line with the snapshot by adding and removing only the differences, so
// that paths already watched are left undisturbed.
void SimulatedBrowser::watch(const FolderSnapshot& snapshot) {
    QSet<QString> wanted;
    if (QFileInfo(parent_).isDir()) {
        wanted.insert(parent_);
    }
    for (const QString& directory : snapshot.directories) {
        wanted.insert(directory);
    }
    const QString description = folder_ + QLatin1Char('/') + phoneDescriptionFileName();
    // A missing file cannot be watched; its creation shows up as a change of the folder. A
    // malformed one is watched, so that completing it triggers a new read.
    if (snapshot.descriptionState != DescriptionState::Missing) {
        wanted.insert(description);
    }
    QSet<QString> current;
    // Asked from the watcher each time because Qt stops watching a path once it is removed or
    // renamed. A description file replaced by a rename thus counts as fresh and is added again.
    for (const QString& path : watcher_->files() + watcher_->directories()) {
        current.insert(path);
    }
    const QSet<QString> gone = current - wanted;
    const QSet<QString> fresh = wanted - current;
    // Qt prints a warning when given an empty list, hence the checks here and below.
    if (!gone.isEmpty()) {
        watcher_->removePaths(gone.values());
    }
    if (!fresh.isEmpty()) {
        watcher_->addPaths(fresh.values());
    }
}

void SimulatedBrowser::startScan() {
    if (!running_) {
        return;
    }
    // However many requests arrive during a read, they lead to just one more, started by
    // scanFinished().
    if (scanInFlight_) {
        scanAgain_ = true;
        return;
    }
    scanInFlight_ = true;
    // Numbered when the read starts, not when it ends, so that tickets follow the age of what was
    // read.
    const quint64 ticket = ++lastTicket_;
    QObject* const context = context_.get();
    scanner_->post(PhoneWorker::Job{
        [this, context, ticket, folder = folder_](const PhoneLiveState&) {
            QElapsedTimer timer;
            timer.start();
            // Shared so that the posted call copies a pointer instead of the whole list of files.
            const auto snapshot = std::make_shared<const FolderSnapshot>(scanPhoneFolder(folder));
            const qint64 elapsed = timer.elapsed();
            // The browser's destructor waits for this job before it deletes the context, and deleting
            // the context drops the outcome if it has not been taken in yet.
            postToMainThread(context,
                             [this, ticket, snapshot, elapsed] { scanFinished(ticket, *snapshot, elapsed); });
        },
        nullptr});
}

void SimulatedBrowser::scanFinished(quint64 ticket, const FolderSnapshot& snapshot, qint64 elapsedMs) {
    // Must be cleared before startScan() is called below, which would otherwise only set
    // scanAgain_ and return, leaving no read to follow.
    scanInFlight_ = false;
    // A large folder is polled less often, so that the safety net never costs more than a fifth of a core.
    if (options_.pollIntervalMs > 0) {
        // With the default 1500 ms, a read of 100 ms gives 500 and stays at 1500, one of 2000 ms
        // gives 10000, and one of 20000 ms is held to 60000. A configured interval above 60000 is
        // kept as it is.
        const int interval = static_cast<int>(
            std::max<qint64>(options_.pollIntervalMs, std::min<qint64>(5 * elapsedMs, 60'000)));
        // Setting the interval of an active QTimer restarts its countdown, so an unchanged value
        // is left alone.
        if (pollTimer_->interval() != interval) {
            pollTimer_->setInterval(interval);
        }
    }
    apply(ticket, snapshot);
    if (scanAgain_) {
        scanAgain_ = false;
        startScan();
    }
}

void SimulatedBrowser::rescan() {
    // Outranks a background read already under way: if that one holds ticket 7, this gets 8, and
    // when 7 arrives later apply() drops it as older.
    const quint64 ticket = ++lastTicket_;
    apply(ticket, scanPhoneFolder(folder_));
}

void SimulatedBrowser::apply(quint64 ticket, const FolderSnapshot& snapshot) {
    if (!running_ || ticket <= appliedTicket_) {
        return; // stopped meanwhile, or a later read was taken in already
    }
    if (applying_) {
        // A delegate read the folder again from inside a report: do it once this read is over.
        scheduleRescan();
        return;
    }
    appliedTicket_ = ticket;
    applying_ = true;
    folderExisted_ = snapshot.exists;
    // Done before any report, so that changes a delegate makes to the folder are already being
    // watched for.
    watch(snapshot);

    PhoneDescription description;
    switch (snapshot.descriptionState) {
    case DescriptionState::Valid:
        description = snapshot.description;
        lastDescription_ = std::make_unique<PhoneDescription>(description);
        break;
    case DescriptionState::Missing:
        // Deleting the description brings the defaults back, and forgetting the last one keeps a
        // malformed file written later from reviving it.
        lastDescription_.reset();
        break;
    case DescriptionState::Malformed:
        if (lastDescription_) {
            description = *lastDescription_;
        }
        break;
    }
    const bool present = snapshot.exists && description.connected && (mask_ & DeviceTypeMask::Camera) != 0;

    if (device_ && !present) {
        // Moved out of the member first, so device() is empty during both reports while the local
        // reference keeps the object alive for them.
        const std::shared_ptr<SimulatedCameraDevice> device = std::move(device_);
        device_.reset();
        announce_ = false;
        device->unplug();
        // The device's own delegate hears of the removal first and may have stopped the browser,
        // so running_ is read again.
        if (delegate_ && running_) {
            delegate_->deviceBrowserDidRemoveDevice(*this, device, false);
        }
    } else if (present) {
        if (!device_) {
            device_ = std::make_shared<SimulatedCameraDevice>(folder_);
            announce_ = true;
        }
        const std::shared_ptr<SimulatedCameraDevice> device = device_;
        // Comes before the announcement, so that the delegate receives a device whose name,
        // identifiers and catalogue are filled in.
        device->update(snapshot, description);
        // Tested again after the device's reports. If one of them stopped the browser, announce_
        // stays set and the device is still due to be announced.
        if (announce_ && running_ && device_ == device) {
            announce_ = false;
            if (delegate_) {
                delegate_->deviceBrowserDidAddDevice(*this, device, false);
            }
        }
    }
    applying_ = false;
}

// ---------------------------------------------------------------------------------------------------

DeviceBrowserFactory simulatedPhoneBrowserFactory(const QString& folder) {
    return simulatedPhoneBrowserFactory(folder, SimulatedPhoneOptions{});
}

DeviceBrowserFactory simulatedPhoneBrowserFactory(const QString& folder, SimulatedPhoneOptions options) {
    // Folder and options are copied into the factory, so it can outlive the caller's values. Each
    // call makes a separate browser, which does not scan the folder until start() or rescan().
    return [folder, options]() -> std::unique_ptr<DeviceBrowser> {
        return std::make_unique<SimulatedBrowser>(folder, options);
    };
}
