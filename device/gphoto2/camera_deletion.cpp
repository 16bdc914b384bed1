/*
 * Deletes files from the phone and decides from what the phone lists afterwards which ones are
 * really gone. deleteFiles checks each file with stillInPlace right before deleting it, and a file
 * the phone accepted to delete is only claimed. Then reopenForFreshListings starts a new session,
 * the affected folders are listed again, and claimed files are split into deleted and failed. The
 * order matters: a listing taken in the old session would not count as proof. A failed reopen
 * moves the shared phase to Refused and leaves the claimed files unverified.
 */
#include "device/gphoto2/camera_worker_state.h"

#include "device/gphoto2/camera_errors.h"

#include <algorithm>

// Any doubt gives false, so the caller skips the file. The modification time is not compared.
bool CameraWorker::State::stillInPlace(const Gphoto2CameraFile& file) {
    const GpResult<QStringList> current = connection.storages();
    // A camera that cannot report its storages is judged by the file's info alone.
    if (const GpFailure* failure = failureOf(current); failure && !failure->isNotSupported()) {
        return false;
    }
    if (const auto* bases = std::get_if<QStringList>(&current)) {
        const QString& folder = file.folder();
        // The slash keeps similar names apart: base "/store_00010001" covers
        // "/store_00010001/DCIM" but not "/store_000100012/DCIM". An empty list of bases covers
        // nothing.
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

// True when the new session is open: open() returns a failure, so an empty optional means success.
bool CameraWorker::State::reopenForFreshListings() {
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

// True only on positive evidence. For "/store_00010001/DCIM/202401" it lists
// "/store_00010001/DCIM" and looks for "202401"; a failed listing gives false.
bool CameraWorker::State::folderIsGone(const QString& folder) {
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) {
        return false;
    }
    const GpResult<QStringList> siblings = connection.listFolders(folder.left(slash));
    const auto* listed = std::get_if<QStringList>(&siblings);
    return listed && !listed->contains(folder.mid(slash + 1));
}

void CameraWorker::State::deleteFiles(const CameraFileList& files, const DeleteFailedHandler& deleteFailed,
                                      const DeleteCompletion& completion) {
    QList<DeleteFailure> failures;
    CameraFileList claimed;
    std::set<QString> affectedFolders;
    // Without an open phase no file reaches the phone, affectedFolders stays empty and the session
    // is not restarted.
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
        // Recorded before the check, so a folder whose file has vanished is listed and visited
        // again too.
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
        // A missing key means the folder's content is unknown; an empty set means it holds
        // nothing. Only the second confirms a deletion.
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
            // The cast relies on claimed holding only files that passed the dynamic_cast above.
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
    // Failures of single files never become an overall error. If A is gone, B is still listed and
    // C had changed size, deleted is A and failed is C, B, since C failed before the verification.
    completion(DeleteResult{deleted, failed}, std::nullopt);
}
