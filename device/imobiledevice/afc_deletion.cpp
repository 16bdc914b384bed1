/*
 * Deletes the phone's files through its camera connection, after finding which object there is the
 * same as each file. A request joins waitingDeletions_; once the connection's catalogue is
 * complete, proceedWithWaitingDeletions has the missing capture dates read, endWaitingDeletions
 * empties the queue, and deleteMatched sends the matched objects to ptp_ and translates its
 * answers back. ptpDates_ keeps the dates from one round to the next, and ptpGeneration_ lets late
 * answers be recognised and ignored. A file that has no object to itself is reported as failed and
 * is not sent.
 */
#include "device/imobiledevice/afc_camera_device.h"

#include "device/phone_errors.h"
#include "device/capture_dates.h"
#include "device/imobiledevice/afc_link.h"
#include "device/imobiledevice/ptp_matching.h"
#include "device/main_thread.h"
#include "device/media_names.h"
#include "files/file_names.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

namespace {

// Upper case makes the key blind to case, and dropping the extension lets a converted photo meet
// its original: "img_0001.heic" and "IMG_0001.JPG" both give "IMG_0001".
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
            // Items that are not files fail the cast and can never become candidates.
            if (auto file = std::dynamic_pointer_cast<CameraFile>(item))
                byStem_[stemKey(file->name())].append(std::move(file));
        }
    }
    /// The object that is `file`, or why none is, and whether the phone shows it converted.
    std::pair<CameraFilePtr, PtpMatch> match(const CameraFile& file) const {
        const CameraFileList candidates = byStem_.value(stemKey(file.name()));
        // Filled in the order of `candidates`, one entry for each, because the index that
        // matchOverPtp returns is used on `candidates` below.
        QList<MatchedFile> seen;
        for (const CameraFilePtr& candidate : candidates) {
            MatchedFile shown = matchedFile(*candidate);
            // A date the object already has wins. One read on demand only fills a gap, and brings
            // its milliseconds along so that both come from the same header.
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
        // Without a capture date on our side there is nothing to compare, so reading the
        // candidates' dates would gain nothing.
        if (!file.exifCreationDate())
            return needed;
        const MediaKind kind = mediaKindOf(file.name().value_or(QString()));
        for (const CameraFilePtr& candidate : byStem_.value(stemKey(file.name()))) {
            // The test is for an entry, not for a date: a header that gave no date still counts as
            // read. Candidates of another kind are left out, such as a Live Photo's video beside
            // its photo, which shares the stem.
            if (!candidate->exifCreationDate() && !dates_.contains(candidate.get()) &&
                mediaKindOf(candidate->name().value_or(QString())) == kind)
                needed.append(candidate);
        }
        return needed;
    }

private:
    QHash<QString, CameraFileList> byStem_;
    // A reference, so the hash must outlive this object; the methods below build one as a local
    // over ptpDates_.
    const QHash<const CameraFile*, MediaMetadata>& dates_;
};

} // namespace

std::optional<QString> AfcCameraDevice::deletionNote(const CameraFileList& files) const {
    const std::optional<QList<CameraItemPtr>> ptpItems = ptp_ ? ptp_->mediaFiles() : std::nullopt;
    if (!ptpItems)
        return std::nullopt;
    const PtpFilesByStem ptpFiles(*ptpItems, ptpDates_);
    // Runs the same match as a deletion, with the dates read so far, but only counts.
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
    // Queued even when it could go at once, so that every deletion takes the same path through the
    // date reading.
    waitingDeletions_.append(WaitingDeletion{files, std::move(deleteFailed), std::move(completion)});
    // Nothing more happens here for now: ptpCatalogueChanged takes the queue up again when the
    // catalogue is complete.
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

// Runs once for each round: after a request, when the catalogue completes and after dates have
// been read. Each time it works out afresh what is missing. Only one read goes on at a time; a
// deletion that arrives during it stays queued and is seen to by the call that ends the read.
void AfcCameraDevice::proceedWithWaitingDeletions() {
    const auto dates = std::dynamic_pointer_cast<CaptureDateReader>(ptp_);
    const std::optional<QList<CameraItemPtr>> ptpItems = ptp_ ? ptp_->mediaFiles() : std::nullopt;
    if (waitingDeletions_.isEmpty() || ptpDatesUnderway_ || !ptpItems)
        return;
    const PtpFilesByStem ptpFiles(*ptpItems, ptpDates_);
    CameraFileList undated;
    // Several files, or several waiting deletions, can share candidates; each header is asked for
    // once.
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
    // Also taken when the camera device cannot read capture dates: the match then works with what
    // is known.
    if (undated.isEmpty() || !dates) {
        endWaitingDeletions(std::nullopt);
        return;
    }
    // Set before the request, so that a call arriving during the read stops at the check above.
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
    // Both callbacks carry the generation in force now and do nothing once it has changed. An
    // outdated answer also leaves ptpDatesUnderway_ alone, since the flag may then belong to a
    // newer read.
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
                // Every file asked for gets an entry, even if fewer headers come back: with 5
                // files and 3 headers, the last two are stored empty. Without those entries the
                // next round would ask for them again, without end.
                self->ptpDates_.insert(undated.at(index).get(),
                                       index < headers.size() ? headers.at(index) : MediaMetadata{});
                self->ptpDated_.append(undated.at(index));
            }
            // Another round rather than the deletion itself, because requests that joined
            // meanwhile may need dates of their own.
            self->proceedWithWaitingDeletions();
        });
}

void AfcCameraDevice::endWaitingDeletions(const MaybeError& error) {
    // The queue is emptied before any completion runs: a completion may ask for another deletion,
    // which would otherwise change the list during the loop.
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
    // Comes before the count, because the user has to act on the phone first.
    if (ptp_->isAccessRestrictedAppleDevice()) {
        delegate_->cameraDeviceDidReportDeletionPreparation(
            *this, QStringLiteral("Preparando el borrado: desbloqueá el iPhone y, si pregunta, permití el acceso a "
                                  "las fotos desde esta computadora…"));
        return;
    }
    // The total is this side's own count, which need not equal the camera connection's, so the
    // progress is capped: 1,210 listed against 1,200 expected shows as 1,200 of 1,200.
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
    // How many of our files matched each object. The counts are final only after the whole first
    // loop, which is why routing waits for a second one. If A and B both match X while C matches
    // Y, X has 2 claims and A and B stay; only C is routed.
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
    // The handler can run twice for one request: here for files held back, and later for those the
    // camera connection fails to delete.
    if (!unmatched.isEmpty())
        deleteFailed(unmatched);
    // No overall error, since each file's reason has already gone to deleteFailed.
    if (routed.isEmpty()) {
        completion(DeleteResult{CameraFileList{}, unmatchedFiles}, std::nullopt);
        return;
    }
    // Shares ownership of the table, because the answers may come after this method has returned.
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
            // An object that is not in the table has become a null file above and is dropped, as
            // the caller could not tell what it stands for.
            failures.removeIf([](const DeleteFailure& failure) { return !failure.file; });
            deleteFailed(failures);
        },
        [translate, unmatchedFiles, completion, weak = self_](DeleteResult result, MaybeError error) {
            // The files held back are added to those that failed there. Of 5 files with 2
            // unmatched and 1 refused by the phone, the caller hears of 2 deleted and 3 failed. A
            // list absent from the result counts as empty.
            CameraFileList failed = translate(result.failed.value_or(CameraFileList()));
            failed.append(unmatchedFiles);
            completion(DeleteResult{translate(result.deleted.value_or(CameraFileList())), failed}, error);
            // Done after an error too, since some of the files may already be gone.
            postToMainThread(weak, [](AfcCameraDevice& self) { self.rereadCatalogue(); });
        });
}
