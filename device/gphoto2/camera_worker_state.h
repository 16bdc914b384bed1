#pragma once

// What a camera's worker thread knows of its camera, and the jobs it does with it. Private to the worker:
// every member is touched on the worker thread only. The jobs live in one file each: camera_session.cpp
// (opening, closing, the phone's lock), camera_walk.cpp (the catalogue and the camera's events),
// camera_transfers.cpp (downloads, thumbnails) and camera_deletion.cpp.

#include "device/gphoto2/camera_worker.h"

#include "device/gphoto2/camera_connection.h"
#include "device/catalogue.h"
#include "device/gphoto2/ptp_listing.h"
#include "device/metadata/media_metadata_cache.h"

#include <QElapsedTimer>
#include <QStringList>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <variant>

template <typename T> const GpFailure* failureOf(const GpResult<T>& result) {
    return std::get_if<GpFailure>(&result);
}

struct CameraWorker::State {
    State(CameraWorker& owner) : worker(owner), connection(owner.thread_.stopping()) {}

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

    bool walking() const { return !visits.empty(); }

    // -- Session: opening, closing, and the phone's lock ---------------------------------------------

    /// Opens, retrying once where a retry can help. `unmounted` tells whether a gvfs mount was taken off
    /// the phone on the way.
    std::optional<GpFailure> openWithRetries(GvfsOutcome& gvfs);
    void open();
    void close();
    std::optional<QString> serialNumber();
    /// True when the phone shows only its placeholder storage or refuses access; absent when the
    /// storages could not be read for another reason.
    std::optional<bool> storagesRestricted();
    void becomeRestricted();
    void becomeUnrestricted();
    void checkRestriction();
    void retryRefusedSession();
    std::optional<Error> unavailable() const;

    // -- Catalogue: the walk, the header cache, the events -------------------------------------------

    void startWalk();
    /// Looks at the folder again; folders below it are looked at only when they are new.
    void revisit(const QString& folder);
    void walkStep();
    /// Runs a whole visit now (used after deletions, whose completion must follow the removal reports).
    void visitNow(const QString& folder);
    /// Lists the folder and compares it with what was known: vanished entries and folders are removed
    /// at once, new folders queued right after this one, new names kept for describing. Answers false
    /// when the listing failed (the phone was locked: the walk stops).
    bool listFolder(Visit& visit);
    void describeSome(Visit& visit, qsizetype count);
    MediaMetadataCache& cache();
    /// What an earlier connection read of this file's header (same place, size and date), or nothing.
    MediaMetadata cachedHeaderOf(const QString& folder, const QString& name,
                                 const CameraConnection::FileInfo& info);
    /// The capture date and duration from the file's own header, from the phone's cache when this file
    /// (same place, size and date) was read at an earlier connection.
    MediaMetadata headerOf(const QString& folder, const QString& name,
                           const CameraConnection::FileInfo& info);
    void saveHeaderCache();
    void forgetFolderTree(const QString& folder);
    void reportChanges(bool force);
    QStringList namesIn(const QString& folder) const;
    void handle(const CameraConnection::Event& event);
    void handleText(const PtpEventText& text);

    // -- Transfers: downloads and thumbnails ---------------------------------------------------------

    void download(const Gphoto2CameraFile& file, const DownloadOptions& options,
                  const DownloadCompletion& completion);
    /// Streams one camera file into a temporary file of `directory` and gives it the first free name
    /// from `wanted`. Nothing is left behind on failure.
    std::variant<QString, Error> fetchInto(const QString& folder, const QString& name,
                                           const QString& directory, const QString& wanted);
    void thumbnail(const Gphoto2CameraFile& file, int maxPixelSize, const ThumbnailCompletion& completion);
    /// The video's first frame, read in parts where the driver can, otherwise from the whole file when it
    /// is small enough to hold in memory.
    void videoFrame(const Gphoto2CameraFile& file, int maxPixelSize, const ThumbnailCompletion& completion);

    // -- Deletion ------------------------------------------------------------------------------------

    /// Whether the file is still where it was listed, asked of the phone right before deleting it, with
    /// no event handled in between: libgphoto2 2.5.30 sends the deletion to *every* object when it
    /// cannot find the one named.
    bool stillInPlace(const Gphoto2CameraFile& file);
    /// A new session, so that the next listings come from the phone and not from the driver's object
    /// cache, where a deleted object is gone whatever the phone answered. False when the phone did not
    /// open again; it is then treated as a phone that refuses its session.
    bool reopenForFreshListings();
    /// Whether the phone's fresh listing of the folder's parent leaves the folder out. A failed listing
    /// says nothing.
    bool folderIsGone(const QString& folder);
    void deleteFiles(const CameraFileList& files, const DeleteFailedHandler& deleteFailed,
                     const DeleteCompletion& completion);
};
