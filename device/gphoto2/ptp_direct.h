#pragma once

#include "device/gphoto2/camera_connection.h"
#include "device/gphoto2/ptp_session.h"

#include <atomic>
#include <map>
#include <memory>

/// An iPhone's PTP side read through our own PTP session (ptp_session.h) with the same folders and
/// names libgphoto2 would show: "/store_00010001/202403__/IMG_0001.HEIC". Used where libgphoto2
/// 2.5.30's driver shows the phone's storage as empty because its month folders name a parent that
/// does not exist (ParentObject 1): here every folder the phone lists at the storage's root is a root
/// folder, whatever parent it names.
///
/// Every deletion goes through one object handle, looked up by folder and name in this connection's
/// listing, confirmed by a fresh GetObjectInfo (same name, same size) right before DeleteObject, and
/// never by a name two objects of the folder share. The handles PTP reads as "all objects" are never
/// sent. The phone's answer comes back as it is.
class DirectPtpConnection {
public:
    /// `cancelled` stops a download between two of its parts, as libgphoto2's context does.
    DirectPtpConnection(std::unique_ptr<PtpSession> session, const std::atomic<bool>& cancelled)
        : session_(std::move(session)), cancelled_(cancelled) {}

    /// "/store_00010001", and not the placeholder storage of a locked phone.
    static bool isRealStorageFolder(const QString& folder);

    /// Why a file is not deleted by a name another file of its folder shares.
    static GpFailure sharedNameFailure(const QString& name);

    /// Whether any storage of the phone has a folder or file at its root, as the phone itself lists it.
    bool showsAnything();

    GpResult<QStringList> listFolders(const QString& folder);
    GpResult<QStringList> listFiles(const QString& folder, int* unlisted);
    GpResult<CameraConnection::FileInfo> fileInfo(const QString& folder, const QString& name);
    std::optional<GpFailure> downloadToDescriptor(const QString& folder, const QString& name, int fd);
    GpResult<QByteArray> downloadToMemory(const QString& folder, const QString& name, bool preview);
    std::optional<GpFailure> deleteFile(const QString& folder, const QString& name);
    GpResult<QByteArray> readPart(const QString& folder, const QString& name, qint64 offset, qint64 length);
    GpResult<QStringList> storages();
    void forgetListings();
    QString summary() const;
    CameraConnection::Event waitForEvent(int milliseconds);

private:
    struct Entry {
        quint32 handle = 0;
        PtpSession::ObjectInfo info;
    };
    struct Listing {
        quint32 storage = 0;
        quint32 handle = 0; ///< the folder's object; PtpSession::allObjects for a storage's root
        std::vector<Entry> entries;
        bool stale = true;
    };

    /// The folder's listing, read from the phone when it is stale or was never read.
    GpResult<Listing*> listing(const QString& folder);
    /// The file of that name in the folder: the first listed, as libgphoto2 answers, or with `unique`
    /// only when no other file of the folder has that name.
    GpResult<Entry*> entry(const QString& folder, const QString& name, bool unique = false);
    /// The file's entry after asking the phone again for its info: still that name, still a file.
    GpResult<Entry*> confirmedEntry(const QString& folder, const QString& name, bool unique = false);

    std::unique_ptr<PtpSession> session_;
    const std::atomic<bool>& cancelled_;
    std::map<QString, Listing> listings_;
};
