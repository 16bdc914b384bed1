#include "device/imobiledevice/afc_camera_device.h"

#include "device/capture_dates.h"
#include "device/catalogue.h"
#include "device/imobiledevice/afc_catalogue.h"
#include "device/imobiledevice/afc_thumbnail.h"
#include "device/imobiledevice/afc_worker.h"
#include "device/imobiledevice/ptp_matching.h"
#include "device/media_names.h"
#include "device/metadata/media_metadata_cache.h"
#include "device/metadata/video_poster.h"
#include "device/phone_errors.h"
#include "device/thumbnail_image.h"
#include "files/download_target.h"
#include "files/file_names.h"

#include <QElapsedTimer>

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lockdown is asked again this often while the phone is locked or waits for "Trust".
constexpr auto accessRetry = 1500ms;
// Often enough to see the count move, seldom enough not to flood the main thread.
constexpr auto catalogueProgressInterval = 250ms;
// Enough for a phone's EXIF block with its thumbnail.
constexpr qint64 exifHeadBytes = 128 << 10;

const QString mediaRoot = QStringLiteral("/DCIM");
// Where iCloud Photos keeps, outside DCIM, the copies it brought down and the edits.
const QStringList outsideMediaRoots = {QStringLiteral("/PhotoData/CPLAssets"),
                                       QStringLiteral("/PhotoData/Mutations")};

MaybeError destinationError(const QString& fileName, const Error& systemError) {
    if (systemError.domain == QLatin1String("POSIX") && systemError.code == ENOSPC)
        return Error{
            systemError.domain, systemError.code,
            QStringLiteral("No hay espacio suficiente en el disco de destino para «%1».").arg(fileName)};
    return Error{
        systemError.domain, systemError.code,
        QStringLiteral("No se pudo guardar la copia de «%1»: %2").arg(fileName, systemError.description)};
}

/// Copies one file of the phone into `directory` under `wantedName` or the next free name; nothing is left
/// behind when it fails.
std::variant<QString, Error> fetchFile(AfcLink& link, const std::atomic<bool>& stop, const QString& path,
                                       qint64 expectedSize, const QString& directory, const QString& wantedName,
                                       QString* digest = nullptr) {
    const std::variant<CopiedFile, CopyFailure> copied =
        copyInto(directory, wantedName, [&](DownloadTarget& target) {
            return link.readFile(
                path, expectedSize, [&](const char* data, qint64 size) { return target.write(data, size); },
                stop);
        });
    if (const auto* failure = std::get_if<CopyFailure>(&copied)) {
        if (failure->side == CopyFailure::Side::Reader)
            return failure->error;
        return *destinationError(path.section(QLatin1Char('/'), -1), failure->error);
    }
    const CopiedFile& file = std::get<CopiedFile>(copied);
    if (digest)
        *digest = file.digest;
    return file.name;
}

} // namespace

// ---------------------------------------------------------------------------------------------------

AfcCameraFile::AfcCameraFile(CameraFileAttributes attributes, QString path, QStringList sidecarPaths,
                             std::weak_ptr<AfcWorker> worker)
    : CameraFile(std::move(attributes)), path_(std::move(path)), sidecarPaths_(std::move(sidecarPaths)),
      worker_(std::move(worker)) {}

QString AfcCameraFile::folder() const {
    return path_.section(QLatin1Char('/'), 0, -2);
}

void AfcCameraFile::requestThumbnailData(const ThumbnailOptions& options, ThumbnailCompletion completion) {
    const std::shared_ptr<AfcWorker> worker = worker_.lock();
    auto shared = std::make_shared<ThumbnailCompletion>(std::move(completion));
    if (!worker) {
        (*shared)(std::nullopt, AfcErrors::disconnected());
        return;
    }
    const QString path = path_;
    const QString fileName = name().value_or(QString());
    const qint64 size = fileSize();
    const bool video = duration() > 0 || looksLikeVideo(fileName, QString());
    const int maxPixelSize = options.maxPixelSize;
    worker->postFile({[path, fileName, size, video, maxPixelSize, shared](AfcLink* link) {
                          if (!link)
                              return (*shared)(std::nullopt, AfcErrors::notOpen());
                          if (video) {
                              auto keyFrame = readFirstKeyFrame(
                                  fileName, size, [link, &path](qint64 offset, qint64 length) {
                                      return link->readRange(path, offset, length);
                                  });
                              if (const Error* error = std::get_if<Error>(&keyFrame))
                                  return (*shared)(std::nullopt, *error);
                              return decodePosterElsewhere(std::get<EncodedKeyFrame>(std::move(keyFrame)),
                                                           maxPixelSize, *shared);
                          }
                          if (size <= 0 || size > largestDecodedOriginal)
                              return (*shared)(std::nullopt, std::nullopt);
                          // The EXIF block sits at the start: one short read often spares reading the whole.
                          const std::optional<QByteArray> head =
                              link->readRange(path, 0, std::min(size, exifHeadBytes));
                          if (!head)
                              return (*shared)(std::nullopt, AfcErrors::readFailed(fileName, 0));
                          if (const std::optional<QImage> embedded = exifThumbnail(*head, maxPixelSize))
                              return (*shared)(encodeThumbnailImage(*embedded), std::nullopt);
                          const std::optional<QByteArray> data =
                              head->size() == size ? head : link->readRange(path, 0, size);
                          if (!data)
                              return (*shared)(std::nullopt, AfcErrors::readFailed(fileName, 0));
                          const std::optional<QImage> image = decodeThumbnailImage(*data, maxPixelSize);
                          if (!image)
                              return (*shared)(std::nullopt, std::nullopt);
                          (*shared)(encodeThumbnailImage(*image), std::nullopt);
                      },
                      [shared] { (*shared)(std::nullopt, AfcErrors::disconnected()); }});
}

void AfcCameraDevice::cancelQueuedDownloads() {
    if (worker_) {
        worker_->dropQueued();
    }
}

void AfcCameraFile::requestDownload(const DownloadOptions& options, DownloadCompletion completion) {
    const std::shared_ptr<AfcWorker> worker = worker_.lock();
    auto shared = std::make_shared<DownloadCompletion>(std::move(completion));
    if (!worker) {
        (*shared)(QString(), AfcErrors::disconnected());
        return;
    }
    const QString path = path_;
    const QStringList sidecars = options.downloadSidecarFiles ? sidecarPaths_ : QStringList();
    const qint64 size = fileSize();
    const std::weak_ptr<AfcWorker> weakWorker = worker_;
    worker->postFile({[path, size, sidecars, options, shared, weakWorker](AfcLink* link) {
                          const std::shared_ptr<AfcWorker> self = weakWorker.lock();
                          if (!link || !self)
                              return (*shared)(QString(), AfcErrors::notOpen());
                          auto copied = fetchFile(*link, self->stopping(), path, size,
                                                  options.writableDirectory(), options.saveAsFilename,
                                                  options.report ? &options.report->digest : nullptr);
                          if (auto* error = std::get_if<Error>(&copied))
                              return (*shared)(QString(), *error);
                          const QString savedName = std::get<QString>(copied);
                          for (const QString& sidecar : sidecars) {
                              // A sidecar that cannot be fetched leaves the media file's copy as it is;
                              // the importer is told, and says so.
                              const QString sidecarName = sidecar.section(QLatin1Char('/'), -1);
                              auto sidecarCopy =
                                  fetchFile(*link, self->stopping(), sidecar, -1, options.writableDirectory(),
                                            sidecarNameFor(savedName, sidecarName));
                              if (options.report) {
                                  options.report->note(sidecarName, sidecarCopy);
                              }
                          }
                          (*shared)(savedName, std::nullopt);
                      },
                      [shared] { (*shared)(QString(), AfcErrors::disconnected()); },
                      [shared] { (*shared)(QString(), cancelledDownloadError()); }});
}

// ---------------------------------------------------------------------------------------------------

/// What the worker thread remembers between attempts; touched on that thread only.
struct AfcCameraDevice::Progress {
    PhoneAccess lastAccess = PhoneAccess::Open;
    bool sessionWanted = false;
    int failures = 0;
    int failedInARow = 0; ///< attempts failing for a reason other than lock or trust
    QHash<QString, std::shared_ptr<AfcCameraFile>> known; ///< by path, so a file keeps its object
    std::unique_ptr<MediaMetadataCache> metadata;         ///< loaded at the first catalogue
};

std::shared_ptr<AfcCameraDevice> AfcCameraDevice::create(QString udid) {
    std::shared_ptr<AfcCameraDevice> device(new AfcCameraDevice(std::move(udid)));
    device->self_ = device;
    return device;
}

AfcCameraDevice::AfcCameraDevice(QString udid)
    : udid_(std::move(udid)), worker_(AfcWorker::create()), progress_(std::make_shared<Progress>()) {}

AfcCameraDevice::~AfcCameraDevice() {
    worker_->stop();
}

void AfcCameraDevice::toMain(std::function<void(AfcCameraDevice&)> report) const {
    // The application object is the one main-thread object sure to outlive every worker.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = self_, report = std::move(report)] {
            // Held for the whole report: a delegate may drop its own reference meanwhile.
            if (const std::shared_ptr<AfcCameraDevice> self = weak.lock())
                report(*self);
        },
        Qt::QueuedConnection);
}

void AfcCameraDevice::identify(std::function<void()> done) {
    const QString udid = udid_;
    auto shared = std::make_shared<std::function<void()>>(std::move(done));
    worker_->post({[this, udid, shared](AfcWorker&) {
                       const auto identity = readPhoneIdentity(udid);
                       const PhoneIdentity* read = std::get_if<PhoneIdentity>(&identity);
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
    worker_->stop();
    if (delegate_) {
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
        ptp_->requestOpenSession();
    }
    ~PtpListener() override {
        ptp_->setDelegate(nullptr);
        // Handed over to the window, it lists with dates again.
        if (const auto dates = std::dynamic_pointer_cast<CaptureDateReader>(ptp_))
            dates->setReadsHeadersWhileListing(true);
        ptp_->requestCloseSession();
    }
    PtpListener(const PtpListener&) = delete;
    PtpListener& operator=(const PtpListener&) = delete;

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
    if (device == ptp_)
        return;
    ptpListener_.reset();
    ptp_ = std::move(device);
    ptpComplete_ = false;
    ptpDates_.clear();
    ptpDated_.clear();
    ptpDatesUnderway_ = false;
    ++ptpGeneration_;
    if (ptp_)
        ptpListener_ = std::make_unique<PtpListener>(*this, ptp_);
    else
        endWaitingDeletions(AfcErrors::deletionWithoutPtp());
    if (delegate_)
        delegate_->cameraDeviceDidChangeCapability(*this);
}

std::optional<QString> AfcCameraDevice::deletionUnavailableReason() const {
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
                       progress_->sessionWanted = false;
                       worker.retryAfter(0ms, nullptr);
                       worker.endSession();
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
    if (!progress.sessionWanted || worker_->link)
        return;
    AfcLink::Opening opening = AfcLink::open(udid_);
    const PhoneAccess access = opening.access;
    const bool changed = access != progress.lastAccess || progress.failures == 0;
    progress.lastAccess = access;
    progress.failedInARow = access == PhoneAccess::Failed ? progress.failedInARow + 1 : 0;
    if (access == PhoneAccess::Open) {
        progress.failures = 0;
        worker_->beginSession(udid_, std::move(opening.link));
        toMain([](AfcCameraDevice& self) {
            self.accessChanged(static_cast<int>(PhoneAccess::Open), std::nullopt);
        });
        readCatalogue(true);
        return;
    }
    ++progress.failures;
    if (access != PhoneAccess::Failed && changed) {
        const MaybeError error =
            access == PhoneAccess::TrustRefused ? MaybeError(AfcErrors::trustRefused()) : std::nullopt;
        toMain(
            [access, error](AfcCameraDevice& self) { self.accessChanged(static_cast<int>(access), error); });
    } else if (progress.failedInARow == persistentFailureAttempts) {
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
    restricted_ = restricted && access != PhoneAccess::Failed;
    trustPending_ = access == PhoneAccess::TrustPending;
    if (!delegate_)
        return;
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
    if (!restricted_ || !trustPending_)
        return std::nullopt;
    return QStringLiteral("Desbloqueá el iPhone y tocá “Confiar” cuando pregunte “¿Confiar en esta computadora?”.");
}

void AfcCameraDevice::walkTree(const QString& root,
                               const std::function<void(const QString&, const QList<AfcEntry>&)>& visit) {
    AfcWorker& worker = *worker_;
    QStringList folders{root};
    while (!folders.isEmpty() && !worker.stopping()) {
        const QString folder = folders.takeFirst();
        const auto listed = worker.link->folderNames(folder);
        const auto* names = std::get_if<QStringList>(&listed);
        if (!names)
            continue;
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
            if (entry->folder && isUsableEntryName(entry->name) && !entry->name.startsWith(QLatin1Char('.')))
                folders.append(childPath(folder, entry->name));
        }
        visit(folder, entries);
    }
}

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
    const auto modifiedSecs = [](const AfcListedFile& listed) {
        return listed.attributes.fileModificationDate
                   ? listed.attributes.fileModificationDate->toSecsSinceEpoch()
                   : 0;
    };
    QList<std::shared_ptr<AfcCameraFile>> known(total);
    QList<qsizetype> unread;
    for (qsizetype index = 0; index < total; ++index) {
        AfcListedFile& listed = listedFiles[index];
        const std::shared_ptr<AfcCameraFile> file = progress.known.value(listed.path);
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
            unread.append(index);
        }
    }

    // The headers not known yet, read on every connection at once.
    const qsizetype readBefore = total - unread.size();
    std::vector<std::optional<MediaMetadata>> headers(size_t(unread.size()));
    std::atomic<qsizetype> read{readBefore};
    std::mutex progressMutex;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const auto reportProgress = [&](qsizetype count, bool always) {
        {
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
        headers[size_t(index)] = readMediaMetadata(
            listed.attributes.name.value_or(QString()), listed.attributes.fileSize,
            [&link, &path](qint64 offset, qint64 length) { return link.readRange(path, offset, length); });
        // The first report tells the total at once, the last one that every header was read.
        const qsizetype count = ++read;
        reportProgress(count, count == readBefore + 1 || count == total);
    });
    if (unread.isEmpty() && total > 0)
        reportProgress(total, true);

    CameraFileList files;
    QHash<QString, std::shared_ptr<AfcCameraFile>> seen;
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
        if (!file)
            file =
                std::make_shared<AfcCameraFile>(listed.attributes, listed.path, listed.sidecarPaths, worker_);
        seen.insert(listed.path, file);
        files.append(file);
    }
    progress.known = seen;
    // A cache that cannot be written costs a second reading next time, nothing else.
    progress.metadata->save();

    // What the import cannot show: with iCloud Photos, copies and edits kept outside DCIM.
    qsizetype outside = 0;
    for (const QString& root : outsideMediaRoots) {
        walkTree(root, [&outside](const QString&, const QList<AfcEntry>& entries) {
            for (const AfcEntry& entry : entries) {
                if (!entry.folder && isMediaFileName(entry.name))
                    ++outside;
            }
        });
    }
    toMain([files, complete, outside](AfcCameraDevice& self) {
        self.setCatalogueNote(outside > 0 ? std::optional(outsideMediaNote(outside)) : std::nullopt);
        self.catalogueRead(files, complete);
    });
}

void AfcCameraDevice::catalogueRead(const CameraFileList& files, bool complete) {
    QList<CameraItemPtr> items(files.begin(), files.end());
    QList<CameraItemPtr> added;
    QList<CameraItemPtr> removed;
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
    const bool first = !mediaFiles_.has_value();
    mediaFiles_ = items;
    if (!delegate_)
        return;
    if (!first && !removed.isEmpty())
        delegate_->cameraDeviceDidRemoveItems(*this, removed);
    if (!first && !added.isEmpty())
        delegate_->cameraDeviceDidAddItems(*this, added);
    if (complete)
        delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*this);
}

void AfcCameraDevice::rereadCatalogue() {
    worker_->post({[this](AfcWorker& worker) {
                       if (worker.link)
                           readCatalogue(false);
                   },
                   {}});
}

namespace {

QString stemKey(const std::optional<QString>& name) {
    return splitStemAndExtension(name.value_or(QString())).stem.toUpper();
}

MatchedFile matchedFile(const CameraFile& file) {
    return MatchedFile{file.name().value_or(QString()), file.fileSize(), file.exifCreationDate(),
                       file.captureMilliseconds()};
}

/// The camera connection's files by the stem of their names: a match looks only at those of its stem.
class PtpFilesByStem {
public:
    PtpFilesByStem(const QList<CameraItemPtr>& items, const QHash<const CameraFile*, MediaMetadata>& dates)
        : dates_(dates) {
        for (const CameraItemPtr& item : items) {
            if (auto file = std::dynamic_pointer_cast<CameraFile>(item))
                byStem_[stemKey(file->name())].append(std::move(file));
        }
    }
    /// The object that is `file`, or why none is, and whether the phone shows it converted.
    std::pair<CameraFilePtr, PtpMatch> match(const CameraFile& file) const {
        const CameraFileList candidates = byStem_.value(stemKey(file.name()));
        QList<MatchedFile> seen;
        for (const CameraFilePtr& candidate : candidates) {
            MatchedFile shown = matchedFile(*candidate);
            if (const auto read = dates_.constFind(candidate.get()); !shown.captureDate && read != dates_.cend()) {
                shown.captureDate = read->captureDate;
                shown.captureMilliseconds = read->captureMilliseconds;
            }
            seen.append(shown);
        }
        PtpMatch match = matchOverPtp(matchedFile(file), seen);
        return {match.index ? candidates.at(*match.index) : nullptr, match};
    }
    /// The objects whose capture date the match of `file` needs and that have none yet.
    CameraFileList undated(const CameraFile& file) const {
        CameraFileList needed;
        if (!file.exifCreationDate())
            return needed;
        const MediaKind kind = mediaKindOf(file.name().value_or(QString()));
        for (const CameraFilePtr& candidate : byStem_.value(stemKey(file.name()))) {
            if (!candidate->exifCreationDate() && !dates_.contains(candidate.get()) &&
                mediaKindOf(candidate->name().value_or(QString())) == kind)
                needed.append(candidate);
        }
        return needed;
    }

private:
    QHash<QString, CameraFileList> byStem_;
    const QHash<const CameraFile*, MediaMetadata>& dates_;
};

} // namespace

std::optional<QString> AfcCameraDevice::deletionNote(const CameraFileList& files) const {
    const std::optional<QList<CameraItemPtr>> ptpItems = ptp_ ? ptp_->mediaFiles() : std::nullopt;
    if (!ptpItems)
        return std::nullopt;
    const PtpFilesByStem ptpFiles(*ptpItems, ptpDates_);
    const auto converted = std::count_if(files.begin(), files.end(), [&ptpFiles](const CameraFilePtr& file) {
        return ptpFiles.match(*file).second.converted;
    });
    if (converted == 0)
        return std::nullopt;
    return QStringLiteral(
               "El iPhone entrega convertidas las fotos que pasa a una computadora (Transferir a Mac o PC: "
               "Automático): su conexión de cámara, la única por la que se borra, muestra %1 de estos archivos "
               "con otra extensión y otro tamaño. Se borran igual los que coinciden en nombre, tipo y fecha de "
               "captura; los demás quedan en el iPhone. Para que muestre los originales: En el iPhone: Ajustes › "
               "Fotos › Transferir a Mac o PC › Mantener originales, y volvé a conectarlo.")
        .arg(converted);
}

void AfcCameraDevice::requestDeleteFiles(const CameraFileList& files, DeleteFailedHandler deleteFailed,
                                         DeleteCompletion completion) {
    if (!ptp_) {
        completion(DeleteResult{CameraFileList{}, files}, AfcErrors::deletionWithoutPtp());
        return;
    }
    waitingDeletions_.append(WaitingDeletion{files, std::move(deleteFailed), std::move(completion)});
    if (!ptpComplete_ || !ptp_->mediaFiles()) {
        reportDeletionPreparation();
        return;
    }
    proceedWithWaitingDeletions();
}

void AfcCameraDevice::ptpCatalogueChanged(bool complete) {
    ptpComplete_ = complete;
    if (complete)
        proceedWithWaitingDeletions();
    else
        reportDeletionPreparation();
}

void AfcCameraDevice::proceedWithWaitingDeletions() {
    const auto dates = std::dynamic_pointer_cast<CaptureDateReader>(ptp_);
    const std::optional<QList<CameraItemPtr>> ptpItems = ptp_ ? ptp_->mediaFiles() : std::nullopt;
    if (waitingDeletions_.isEmpty() || ptpDatesUnderway_ || !ptpItems)
        return;
    const PtpFilesByStem ptpFiles(*ptpItems, ptpDates_);
    CameraFileList undated;
    QSet<const CameraFile*> seen;
    for (const WaitingDeletion& deletion : waitingDeletions_) {
        for (const CameraFilePtr& file : deletion.files) {
            for (const CameraFilePtr& candidate : ptpFiles.undated(*file)) {
                if (!seen.contains(candidate.get())) {
                    seen.insert(candidate.get());
                    undated.append(candidate);
                }
            }
        }
    }
    if (undated.isEmpty() || !dates) {
        endWaitingDeletions(std::nullopt);
        return;
    }
    ptpDatesUnderway_ = true;
    const auto status = [](qsizetype done, qsizetype total) {
        return QStringLiteral("Preparando el borrado: leyendo las fechas de captura por la conexión de cámara del "
                              "iPhone, %1 de %2…")
            .arg(done)
            .arg(total);
    };
    if (delegate_)
        delegate_->cameraDeviceDidReportDeletionPreparation(*this, status(0, undated.size()));
    const qsizetype total = undated.size();
    dates->requestCaptureDates(
        undated,
        [weak = self_, generation = ptpGeneration_, status, total](qsizetype done) {
            const auto self = weak.lock();
            if (self && self->ptpGeneration_ == generation && self->delegate_)
                self->delegate_->cameraDeviceDidReportDeletionPreparation(*self, status(done, total));
        },
        [weak = self_, generation = ptpGeneration_, undated](QList<MediaMetadata> headers, MaybeError) {
            const auto self = weak.lock();
            if (!self || self->ptpGeneration_ != generation)
                return;
            self->ptpDatesUnderway_ = false;
            // A date that could not be read is asked for no more: its file then matches only by name and size.
            for (qsizetype index = 0; index < undated.size(); ++index) {
                self->ptpDates_.insert(undated.at(index).get(),
                                       index < headers.size() ? headers.at(index) : MediaMetadata{});
                self->ptpDated_.append(undated.at(index));
            }
            self->proceedWithWaitingDeletions();
        });
}

void AfcCameraDevice::endWaitingDeletions(const MaybeError& error) {
    const QList<WaitingDeletion> waiting = std::exchange(waitingDeletions_, {});
    for (const WaitingDeletion& deletion : waiting) {
        if (error)
            deletion.completion(DeleteResult{CameraFileList{}, deletion.files}, error);
        else
            deleteMatched(deletion.files, deletion.deleteFailed, deletion.completion);
    }
}

void AfcCameraDevice::reportDeletionPreparation() {
    if (waitingDeletions_.isEmpty() || !delegate_ || !ptp_)
        return;
    if (ptp_->isAccessRestrictedAppleDevice()) {
        delegate_->cameraDeviceDidReportDeletionPreparation(
            *this, QStringLiteral("Preparando el borrado: desbloqueá el iPhone y, si pregunta, permití el acceso a "
                                  "las fotos desde esta computadora…"));
        return;
    }
    const qsizetype expected = mediaFiles_ ? mediaFiles_->size() : 0;
    const qsizetype listed = ptp_->mediaFiles() ? ptp_->mediaFiles()->size() : 0;
    delegate_->cameraDeviceDidReportDeletionPreparation(
        *this, QStringLiteral("Preparando el borrado: leyendo la conexión de cámara del iPhone, %1 de %2…")
                   .arg(std::min(listed, expected))
                   .arg(expected));
}

void AfcCameraDevice::deleteMatched(const CameraFileList& files, DeleteFailedHandler deleteFailed,
                                    DeleteCompletion completion) {
    const std::optional<QList<CameraItemPtr>> ptpItems = ptp_ ? ptp_->mediaFiles() : std::nullopt;
    if (!ptpItems) {
        completion(DeleteResult{CameraFileList{}, files}, AfcErrors::deletionWithoutPtp());
        return;
    }
    // The files this side lists are not on a camera connection that lists nothing (iOS reporting its
    // folders in a way libgphoto2 drops, and our own session could not have the phone either): one
    // message with what to do, in place of one "no muestra ese archivo" per file.
    if (ptpItems->isEmpty() && !files.isEmpty()) {
        completion(DeleteResult{CameraFileList{}, files}, PhoneErrors::hiddenPtpSide());
        return;
    }
    const PtpFilesByStem ptpFiles(*ptpItems, ptpDates_);
    // Results come back in the PTP device's files; the caller knows only ours.
    auto ours = std::make_shared<QHash<const CameraFile*, CameraFilePtr>>();
    QList<std::pair<CameraFilePtr, CameraFilePtr>> matched;
    QHash<const CameraFile*, int> claims;
    QList<DeleteFailure> unmatched;
    CameraFileList unmatchedFiles;
    const auto keep = [&](const CameraFilePtr& file, const QString& reason) {
        unmatched.append(DeleteFailure{file, AfcErrors::notMatchedOverPtp(reason)});
        unmatchedFiles.append(file);
    };
    for (const CameraFilePtr& file : files) {
        if (!std::dynamic_pointer_cast<AfcCameraFile>(file)) {
            keep(file, QStringLiteral("%1: no es un archivo de este iPhone; queda donde está.")
                           .arg(file->name().value_or(QString())));
            continue;
        }
        const auto [ptpFile, match] = ptpFiles.match(*file);
        if (!ptpFile) {
            keep(file, match.reason);
            continue;
        }
        ++claims[ptpFile.get()];
        matched.append({file, ptpFile});
    }
    CameraFileList routed;
    for (const auto& [file, ptpFile] : matched) {
        // Two originals that fit one object are told apart by nothing: neither is deleted.
        if (claims.value(ptpFile.get()) > 1) {
            keep(file, QStringLiteral("%1: otro archivo del iPhone coincide con el mismo de su conexión de cámara "
                                      "y no se borra uno al azar; queda en el iPhone.")
                           .arg(file->name().value_or(QString())));
            continue;
        }
        ours->insert(ptpFile.get(), file);
        routed.append(ptpFile);
    }
    if (!unmatched.isEmpty())
        deleteFailed(unmatched);
    if (routed.isEmpty()) {
        completion(DeleteResult{CameraFileList{}, unmatchedFiles}, std::nullopt);
        return;
    }
    const auto translate = [ours](const CameraFileList& answered) {
        CameraFileList translated;
        for (const CameraFilePtr& ptpFile : answered) {
            if (const CameraFilePtr file = ours->value(ptpFile.get()))
                translated.append(file);
        }
        return translated;
    };
    ptp_->requestDeleteFiles(
        routed,
        [ours, deleteFailed](QList<DeleteFailure> failures) {
            for (DeleteFailure& failure : failures)
                failure.file = ours->value(failure.file.get());
            failures.removeIf([](const DeleteFailure& failure) { return !failure.file; });
            deleteFailed(failures);
        },
        [translate, unmatchedFiles, completion, weak = self_](DeleteResult result, MaybeError error) {
            CameraFileList failed = translate(result.failed.value_or(CameraFileList()));
            failed.append(unmatchedFiles);
            completion(DeleteResult{translate(result.deleted.value_or(CameraFileList())), failed}, error);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (const auto self = weak.lock())
                        self->rereadCatalogue();
                },
                Qt::QueuedConnection);
        });
}
