#pragma once

#include "device/camera_service.h"

#include "device/metadata/media_metadata.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AfcLink;
class AfcWorker;
struct AfcEntry;
struct AfcListedFile;

/// A media file of the phone's DCIM tree, read through the file service. Its requests run on the
/// phone's worker thread; they fail with a clear error once the phone is gone.
class AfcCameraFile final : public CameraFile {
public:
    AfcCameraFile(CameraFileAttributes attributes, QString path, QStringList sidecarPaths,
                  std::weak_ptr<AfcWorker> worker);

    /// The file's path on the phone ("/DCIM/100APPLE/IMG_0001.HEIC").
    const QString& path() const { return path_; }
    /// The folder part of path() ("/DCIM/100APPLE").
    QString folder() const;
    const QStringList& sidecarPaths() const { return sidecarPaths_; }

    void requestThumbnailData(const ThumbnailOptions& options, ThumbnailCompletion completion) override;
    void requestDownload(const DownloadOptions& options, DownloadCompletion completion) override;

private:
    const QString path_;
    const QStringList sidecarPaths_;
    const std::weak_ptr<AfcWorker> worker_;
};

/// An iPhone as usbmuxd sees it. Attributes and reports live on the main thread; lockdown and the file
/// service are driven by the phone's own worker thread. Deletion never goes through the file service
/// (removing a file there leaves a broken entry in the phone's photo library): it goes through the same
/// phone's PTP device, when one is attached.
class AfcCameraDevice final : public CameraDevice {
public:
    static std::shared_ptr<AfcCameraDevice> create(QString udid);
    /// Stops the worker; requests that had not run complete with an error.
    ~AfcCameraDevice() override;

    const QString& udid() const { return udid_; }

    /// Reads the owner's name and the serial number on the worker thread (no pairing needed), then calls
    /// `done` on the main thread.
    void identify(std::function<void()> done);
    /// The phone left usbmuxd: its work stops, unfinished requests fail, and the delegate hears of it.
    void reportRemoved();
    /// usbmuxd reported a new pairing: try again now rather than at the next retry.
    void retryAccessSoon();
    /// The PTP device of the same phone, through which deletions go: its session is opened here and its
    /// reports are kept from the controller. Null detaches it.
    void attachPtpDevice(CameraDevicePtr device);
    const CameraDevicePtr& ptpDevice() const { return ptp_; }
    /// Called on the main thread once lockdown has failed `persistentFailureAttempts` times in a row for a
    /// reason other than lock or trust; the attempts go on meanwhile.
    void setPersistentFailureHandler(std::function<void(const Error&)> handler) {
        persistentFailureHandler_ = std::move(handler);
    }
    /// The failure that made the handler run; absent while none has lasted that long.
    const std::optional<Error>& persistentFailure() const { return persistentFailure_; }
    static constexpr int persistentFailureAttempts = 3;

    std::optional<QString> name() const override { return name_; }
    std::optional<QString> persistentIDString() const override { return udid_; }
    std::optional<QString> serialNumberString() const override { return serialNumber_; }
    bool supportsHEIF() const override { return true; }
    bool isAccessRestrictedAppleDevice() const override { return restricted_; }
    std::optional<QString> accessRequest() const override;
    /// The file service does not tell, so deletions warn; originals kept only in iCloud fail to
    /// download with their reason.
    ICloudPhotos iCloudPhotosEnabled() const override { return ICloudPhotos::Unknown; }
    std::optional<QList<CameraItemPtr>> mediaFiles() const override { return mediaFiles_; }

    void setDelegate(CameraDeviceDelegate* delegate) override { delegate_ = delegate; }
    /// The file service always gives the originals.
    void setMediaPresentation(MediaPresentation) override {}
    void requestOpenSession() override;
    void requestCloseSession() override;
    void requestDeleteFiles(const CameraFileList& files, DeleteFailedHandler deleteFailed,
                            DeleteCompletion completion) override;
    /// A transfer under way is not cut short: it finishes and is verified like any other. Those not
    /// started are dropped.
    void cancelDownload() override { cancelQueuedDownloads(); }
    void cancelQueuedDownloads() override;
    /// Without the phone's camera connection nothing can be deleted.
    std::optional<QString> deletionUnavailableReason() const override;
    /// Names the phone's transfer setting when its camera connection shows these originals converted.
    std::optional<QString> deletionNote(const CameraFileList& files) const override;

private:
    struct Progress;
    class PtpListener;
    explicit AfcCameraDevice(QString udid);

    /// Runs on the worker thread: one attempt at a session, then the catalogue, or a later retry.
    void attemptOpen();
    void readCatalogue(bool complete);
    /// Lists `root` and every folder below it (names on the worker thread, then the entries' descriptions
    /// on every connection at once) and hands each folder's entries to `visit`, on the worker thread.
    void walkTree(const QString& root,
                  const std::function<void(const QString&, const QList<AfcEntry>&)>& visit);
    /// Runs `report` on the main thread while the device exists.
    void toMain(std::function<void(AfcCameraDevice&)> report) const;

    void accessChanged(int access, const MaybeError& error);
    void catalogueRead(const CameraFileList& files, bool complete);
    /// Reads the catalogue again, as after a deletion, and reports what went and came.
    void rereadCatalogue();

    struct WaitingDeletion {
        CameraFileList files;
        DeleteFailedHandler deleteFailed;
        DeleteCompletion completion;
    };
    /// The camera connection's catalogue became complete or stopped being so, or grew.
    void ptpCatalogueChanged(bool complete);
    /// Reads the capture dates the waiting deletions need of the camera connection's files, then deletes.
    void proceedWithWaitingDeletions();
    /// Deletions asked for while the camera connection was still listing end here: matched now, or failed
    /// with `error`.
    void endWaitingDeletions(const MaybeError& error);
    void reportDeletionPreparation();
    /// Deletes through the camera connection what matches there; the rest fails with its reason.
    void deleteMatched(const CameraFileList& files, DeleteFailedHandler deleteFailed, DeleteCompletion completion);

    const QString udid_;
    std::optional<QString> name_;
    std::optional<QString> serialNumber_;
    bool opened_ = false;
    bool restricted_ = false;
    bool trustPending_ = false; ///< the phone shows "¿Confiar en esta computadora?"
    bool removed_ = false;
    std::optional<QList<CameraItemPtr>> mediaFiles_;
    CameraDeviceDelegate* delegate_ = nullptr;
    CameraDevicePtr ptp_;
    std::function<void(const Error&)> persistentFailureHandler_;
    std::optional<Error> persistentFailure_;
    std::unique_ptr<PtpListener> ptpListener_;
    /// A match needs the whole of the camera connection's catalogue: an object not listed yet would make
    /// its original look unmatched, or a second candidate look absent.
    bool ptpComplete_ = false;
    QList<WaitingDeletion> waitingDeletions_;
    /// The camera connection lists without reading headers: the dates a match needs are read on demand,
    /// and kept here (with their files, so that no address is reused) while the same connection lasts.
    QHash<const CameraFile*, MediaMetadata> ptpDates_;
    CameraFileList ptpDated_;
    bool ptpDatesUnderway_ = false;
    int ptpGeneration_ = 0;
    std::shared_ptr<AfcWorker> worker_;
    std::shared_ptr<Progress> progress_; ///< touched on the worker thread only
    std::weak_ptr<AfcCameraDevice> self_;
};
