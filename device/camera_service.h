#pragma once

// The camera service: what the importer uses of a phone. Backends (a real phone over libgphoto2, the
// simulated phone, the fakes of the tests) implement these classes.
//
// Threading contract, shared by every backend:
// - attributes are read and delegate reports are delivered on the main thread only;
// - completions of requests (thumbnail, download, deletion) may run on any thread;
// - objects are shared and compared by identity: a backend hands out one object per device and per
//   item and keeps handing out the same one across reports and catalogue reads.

#include "files/error.h"
#include "files/open_folder.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QString>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

/// What a download completes with when the phone dropped it before starting it (a stop, a lock):
/// nothing was written, and the file is neither copied nor failed.
inline Error cancelledDownloadError() {
    return Error{QStringLiteral("QuelmarImporter"), 30, QStringLiteral("La copia no llegó a empezar.")};
}
inline bool isCancelledDownload(const Error& error) {
    return error.domain == QLatin1String("QuelmarImporter") && error.code == 30;
}

/// What a download completes with when the destination's disk is full: nothing of it stays on disk.
inline Error noSpaceError(const QString& description) {
    return Error{QStringLiteral("QuelmarImporter"), 31, description};
}
/// Whether the download stopped because the destination's disk is full, however the backend said so.
inline bool isNoSpaceError(const Error& error) {
    return (error.domain == QLatin1String("QuelmarImporter") && error.code == 31) ||
           (error.domain == QLatin1String("POSIX") && error.code == ENOSPC);
}

class CameraItem;
class CameraFile;
class CameraDevice;
class Device;
using CameraItemPtr = std::shared_ptr<CameraItem>;
using CameraFilePtr = std::shared_ptr<CameraFile>;
using CameraFileList = QList<CameraFilePtr>;
using DevicePtr = std::shared_ptr<Device>;
using CameraDevicePtr = std::shared_ptr<CameraDevice>;

/// Any entry of a phone's catalogue. Only camera files are media; folders and other entries may be
/// listed too and are skipped by the importer.
class CameraItem : public std::enable_shared_from_this<CameraItem> {
public:
    virtual ~CameraItem() = default;
    CameraItem(const CameraItem&) = delete;
    CameraItem& operator=(const CameraItem&) = delete;

protected:
    CameraItem() = default;
};

/// Attributes of a media file exactly as the phone reported them. Absent values stay absent: the
/// file identity depends on telling "absent" from "empty".
struct CameraFileAttributes {
    std::optional<QString> originalFilename;
    std::optional<QString> name;
    std::optional<QString> groupUUID;
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> exifCreationDate;
    std::optional<QDateTime> fileCreationDate;
    std::optional<QDateTime> modificationDate;
    std::optional<QDateTime> fileModificationDate;
    qint64 fileSize = 0;  ///< bytes, signed as the phone reports them
    double duration = 0;  ///< seconds; above 0 for a video
    /// The milliseconds of exifCreationDate's second, when the photo's header gives them.
    std::optional<int> captureMilliseconds = {};
    /// For the edited version a phone keeps beside its original (IMG_E1234 beside IMG_1234), the
    /// original's group: one photo of the phone's library, deleted as one.
    std::optional<QString> editedFromGroupUUID = {};
};

struct ThumbnailOptions {
    int maxPixelSize = 160;
};

/// What a download wrote besides the name it answers: filled in by the backend before the
/// completion runs. The digest of the bytes as they arrived lets the importer check the copy on the
/// disk; the companions (the photo's edits, kept beside it) are made durable with the file, and those
/// that could not be copied are named.
struct DownloadReport {
    QString digest;     ///< ContentDigest of the file's bytes as written; empty when not taken
    QStringList saved;  ///< names written in the folder, beside the file
    QStringList failed; ///< "IMG_0001.AAE: why"
    /// Notes the result of copying `companion` (its name on the phone): the name used, or the error.
    void note(const QString& companion, const std::variant<QString, Error>& result) {
        if (const QString* used = std::get_if<QString>(&result)) {
            saved.append(*used);
        } else {
            const QString why = std::get<Error>(result).description;
            failed.append(why.isEmpty() ? companion : companion + QStringLiteral(": ") + why);
        }
    }
};

struct DownloadOptions {
    QString downloadsDirectory;  ///< absolute path of an existing folder
    QString saveAsFilename;      ///< a plain file name, never a path
    bool overwrite = false;
    bool downloadSidecarFiles = true;
    /// The same folder held open, when the importer opened it: files go there even if its path
    /// was redirected since (a folder swapped for a symbolic link never takes them elsewhere).
    std::shared_ptr<const OpenFolder> folder = {};
    /// Where the backend tells what it wrote besides the file's name; may be null.
    std::shared_ptr<DownloadReport> report = {};

    /// Where a backend writes: the held folder when there is one, else downloadsDirectory.
    QString writableDirectory() const { return folder ? folder->anchoredPath() : downloadsDirectory; }
};

/// Image data (encoded, any format Qt or libheif reads) or an error; either may be absent.
using ThumbnailCompletion = std::function<void(std::optional<QByteArray> data, MaybeError error)>;
/// The name under which the file was written (may be empty) and the error, absent on success.
using DownloadCompletion = std::function<void(QString savedName, MaybeError error)>;

class CameraFile : public CameraItem {
public:
    explicit CameraFile(CameraFileAttributes attributes) : attributes_(std::move(attributes)) {}

    const std::optional<QString>& originalFilename() const { return attributes_.originalFilename; }
    const std::optional<QString>& name() const { return attributes_.name; }
    const std::optional<QString>& groupUUID() const { return attributes_.groupUUID; }
    const std::optional<QDateTime>& creationDate() const { return attributes_.creationDate; }
    const std::optional<QDateTime>& exifCreationDate() const { return attributes_.exifCreationDate; }
    const std::optional<QDateTime>& fileCreationDate() const { return attributes_.fileCreationDate; }
    const std::optional<QDateTime>& modificationDate() const { return attributes_.modificationDate; }
    const std::optional<QDateTime>& fileModificationDate() const { return attributes_.fileModificationDate; }
    qint64 fileSize() const { return attributes_.fileSize; }
    double duration() const { return attributes_.duration; }
    const std::optional<int>& captureMilliseconds() const { return attributes_.captureMilliseconds; }
    const std::optional<QString>& editedFromGroupUUID() const { return attributes_.editedFromGroupUUID; }
    const CameraFileAttributes& attributes() const { return attributes_; }

    /// The completion runs once, on any thread.
    virtual void requestThumbnailData(const ThumbnailOptions& options, ThumbnailCompletion completion) = 0;
    /// Writes the file into the folder under the name asked for, or under the next free name when
    /// that one is taken by then; never replaces an existing item. The completion runs once, on any
    /// thread, with the name actually used.
    virtual void requestDownload(const DownloadOptions& options, DownloadCompletion completion) = 0;

private:
    CameraFileAttributes attributes_;
};

class DeviceBrowser;
class CameraDeviceDelegate;

/// Any device a browser finds. Only camera devices are phones the importer can open.
class Device : public std::enable_shared_from_this<Device> {
public:
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

protected:
    Device() = default;
};

enum class MediaPresentation { ConvertedAssets = 1, OriginalAssets = 2 };

/// Whether the phone syncs its library with iCloud Photos, where deleting on the phone deletes
/// everywhere. Unknown when the connection does not tell.
enum class ICloudPhotos { Off, On, Unknown };

/// What a phone reports failing while it deletes; only the number of entries matters to the caller.
struct DeleteFailure {
    CameraFilePtr file;
    Error error;
};

/// The final outcome of a deletion request. An absent list counts as empty.
struct DeleteResult {
    std::optional<CameraFileList> deleted;
    std::optional<CameraFileList> failed;
};

/// Both run on any thread. The failure report may come any number of times, the completion once.
using DeleteFailedHandler = std::function<void(QList<DeleteFailure> failures)>;
using DeleteCompletion = std::function<void(DeleteResult result, MaybeError error)>;

class CameraDevice : public Device {
public:
    virtual std::optional<QString> name() const = 0;
    virtual std::optional<QString> persistentIDString() const = 0;
    virtual std::optional<QString> serialNumberString() const = 0;
    virtual bool supportsHEIF() const = 0;
    /// True while the phone is locked or does not trust this computer.
    virtual bool isAccessRestrictedAppleDevice() const = 0;
    /// While restricted, what the user must still answer on the phone, each prompt named as the phone
    /// shows it, in Spanish; absent when the backend cannot tell more than "locked or not trusting".
    virtual std::optional<QString> accessRequest() const { return std::nullopt; }
    virtual ICloudPhotos iCloudPhotosEnabled() const = 0;
    /// The catalogue as known now; absent before the phone has listed anything.
    virtual std::optional<QList<CameraItemPtr>> mediaFiles() const = 0;

    /// The delegate is not owned; pass nullptr to stop the reports.
    virtual void setDelegate(CameraDeviceDelegate* delegate) = 0;
    virtual void setMediaPresentation(MediaPresentation presentation) = 0;
    virtual void requestOpenSession() = 0;
    virtual void requestCloseSession() = 0;
    virtual void requestDeleteFiles(const CameraFileList& files, DeleteFailedHandler deleteFailed,
                                    DeleteCompletion completion) = 0;
    /// Stops the downloads asked for so far, the one under way included: each completes with an error
    /// and leaves nothing behind in its folder. A backend that cannot stop a transfer lets it finish.
    virtual void cancelDownload() = 0;
    /// Drops the downloads asked for that the phone has not started: each completes with
    /// cancelledDownloadError(). The ones under way go on and complete as usual.
    virtual void cancelQueuedDownloads() = 0;

    /// What this connection to the phone lacks and what that costs the user, in Spanish; shown with the
    /// status once the phone is ready. Set by the browser that presents the device; absent by default.
    const std::optional<QString>& connectionNote() const { return connectionNote_; }
    void setConnectionNote(std::optional<QString> note) { connectionNote_ = std::move(note); }
    /// What the catalogue is known to leave out, in Spanish; shown with the status once the phone is
    /// ready. Set by the backend when its catalogue completes; absent by default.
    const std::optional<QString>& catalogueNote() const { return catalogueNote_; }
    void setCatalogueNote(std::optional<QString> note) { catalogueNote_ = std::move(note); }
    /// Why this connection cannot delete from the phone at all, locked or not, in Spanish; absent when
    /// it can. A change is reported as a change of capability.
    virtual std::optional<QString> deletionUnavailableReason() const { return std::nullopt; }
    /// What the user should know, before confirming, about how this connection will delete `files`, in
    /// Spanish: said once in the confirmation rather than once per file after. Absent when nothing.
    virtual std::optional<QString> deletionNote(const CameraFileList& /*files*/) const { return std::nullopt; }

private:
    std::optional<QString> connectionNote_;
    std::optional<QString> catalogueNote_;
};

/// Reports of one camera device, delivered on the main thread.
class CameraDeviceDelegate {
public:
    virtual ~CameraDeviceDelegate() = default;

    virtual void deviceDidOpenSession(CameraDevice& device, const MaybeError& error) = 0;
    virtual void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice& device) = 0;
    virtual void deviceDidCloseSession(CameraDevice& device, const MaybeError& error) = 0;
    virtual void didRemoveDevice(CameraDevice& device) = 0;
    virtual void cameraDeviceDidEnableAccessRestriction(CameraDevice& device) = 0;
    virtual void cameraDeviceDidRemoveAccessRestriction(CameraDevice& device) = 0;
    virtual void cameraDeviceDidAddItems(CameraDevice& device, const QList<CameraItemPtr>& items) = 0;
    virtual void cameraDeviceDidRemoveItems(CameraDevice& device, const QList<CameraItemPtr>& items) = 0;
    virtual void cameraDeviceDidRenameItems(CameraDevice& device, const QList<CameraItemPtr>& items) = 0;
    virtual void cameraDeviceDidChangeCapability(CameraDevice& device) = 0;
    virtual void cameraDeviceDidReceivePTPEvent(CameraDevice& /*device*/, const QByteArray& /*event*/) {}
    /// How far the phone has got in reading its catalogue: `read` files so far, of `total` when the phone
    /// knows the total, 0 otherwise.
    virtual void cameraDeviceDidReportCatalogueProgress(CameraDevice& /*device*/, qsizetype /*read*/,
                                                        qsizetype /*total*/) {}
    /// A deletion asked for waits before the phone deletes anything; `status` says what for, in Spanish.
    virtual void cameraDeviceDidReportDeletionPreparation(CameraDevice& /*device*/, const QString& /*status*/) {}
};

/// For listeners that want one or two of a device's reports: the rest are ignored.
class IgnoringCameraDeviceDelegate : public CameraDeviceDelegate {
public:
    void deviceDidOpenSession(CameraDevice&, const MaybeError&) override {}
    void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override {}
    void deviceDidCloseSession(CameraDevice&, const MaybeError&) override {}
    void didRemoveDevice(CameraDevice&) override {}
    void cameraDeviceDidEnableAccessRestriction(CameraDevice&) override {}
    void cameraDeviceDidRemoveAccessRestriction(CameraDevice&) override {}
    void cameraDeviceDidAddItems(CameraDevice&, const QList<CameraItemPtr>&) override {}
    void cameraDeviceDidRemoveItems(CameraDevice&, const QList<CameraItemPtr>&) override {}
    void cameraDeviceDidRenameItems(CameraDevice&, const QList<CameraItemPtr>&) override {}
    void cameraDeviceDidChangeCapability(CameraDevice&) override {}
};

/// Device types a browser looks for; combine a kind with a location.
namespace DeviceTypeMask {
inline constexpr unsigned Camera = 1;
inline constexpr unsigned Local = 256;
}  // namespace DeviceTypeMask

class DeviceBrowserDelegate {
public:
    virtual ~DeviceBrowserDelegate() = default;
    virtual void deviceBrowserDidAddDevice(DeviceBrowser& browser, const DevicePtr& device, bool moreComing) = 0;
    virtual void deviceBrowserDidRemoveDevice(DeviceBrowser& browser, const DevicePtr& device, bool moreGoing) = 0;
    /// A phone was found and is kept back while a better connection to it may still come: `status` says
    /// so in the user's words, and is empty once nothing is kept back. Most browsers never wait.
    virtual void deviceBrowserIsWaitingForDevice(DeviceBrowser& /*browser*/, const QString& /*status*/) {}
};

/// Finds phones. Reports reach the delegate on the main thread, after start() and until stop().
class DeviceBrowser {
public:
    virtual ~DeviceBrowser() = default;
    /// The delegate is not owned.
    virtual void setDelegate(DeviceBrowserDelegate* delegate) = 0;
    virtual void setBrowsedDeviceTypeMask(unsigned mask) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

/// How the controller obtains its browser, so that the real phone, the simulated one and the fakes
/// of the tests plug in without the controller knowing which.
using DeviceBrowserFactory = std::function<std::unique_ptr<DeviceBrowser>()>;
