#pragma once

// The work of the simulated phone's worker thread. Each function reads only its request and the
// phone's live state, so it can run on any thread (and be tested without one).

#include "device/camera_service.h"
#include "device/simulated/phone_worker.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

/// Errors of the simulated phone itself (domain "SimulatedPhone"); failures of the file system keep
/// the system's own description (domain "POSIX").
namespace SimulatedPhoneError {
inline constexpr int InjectedDownloadFailure = 1;
inline constexpr int InjectedThumbnailFailure = 2;
inline constexpr int DeleteRefused = 3;
inline constexpr int Disconnected = 4;
inline constexpr int Locked = 5;
inline constexpr int InvalidName = 6;
inline constexpr int NotOnPhone = 7;
inline constexpr int NoThumbnail = 8;
inline constexpr int NotConnected = 9;
inline constexpr int Cancelled = 10;

Error make(int code, const QString& description);
Error disconnected(); ///< "El iPhone se desconectó."
Error locked();       ///< "El iPhone está bloqueado."
Error cancelled();    ///< "Se canceló la descarga."
} // namespace SimulatedPhoneError

struct DownloadRequest {
    QString sourcePath; ///< absolute path of the file in the phone's folder
    std::optional<QString> downloadError;
    std::optional<qint64> truncateDownloadTo;
    DownloadOptions options;
    /// The phone's count of cancels when the download was asked for; a later cancel stops it.
    quint64 cancelMark = 0;
};

/// Copies the file in chunks through copyInto() and answers the name it was committed under.
/// Sleeps delayMsPerMB per mebibyte copied; stops with "El iPhone se desconectó." when the phone
/// goes away. An injected download error fails after half the bytes (the partial copy is discarded);
/// an injected truncation commits only the first bytes. With downloadSidecarFiles, the file's
/// sidecar (same folder and stem, extension AAE in either case) is copied as well, best-effort, under
/// the stem of the name actually used; a sidecar already there with the same bytes is left as it is.
std::variant<QString, Error> performDownload(const DownloadRequest& request, const PhoneLiveState& live);

struct ThumbnailRequest {
    QString sourcePath;
    bool isVideo = false;
    std::optional<QString> thumbnailError;
    int maxPixelSize = 160;
};

/// Decodes the image (EXIF orientation applied), or a video's first frame (turned as the video says),
/// scaled to fit maxPixelSize on both sides, and answers it as JPEG (PNG when it has transparency or is
/// a video's). A video without a readable frame gets a generated poster, a dark 16:9 frame with a play
/// triangle; any other undecodable file fails with "Sin miniatura".
std::variant<QByteArray, Error> makeThumbnail(const ThumbnailRequest& request, const PhoneLiveState& live);

struct DeleteItem {
    CameraFilePtr file;
    QString absolutePath;
    QString relativePath;
    bool refuseDelete = false;
    MaybeError refusal; ///< set when the file could not be matched to the phone's catalogue
};

struct DeleteOutcome {
    CameraFileList deleted;
    QList<DeleteFailure> failures;
    QStringList deletedRelativePaths;
    MaybeError error; ///< the phone as a whole could not delete (locked, gone)
};

/// Unlinks each file in order. A refused file fails with "El iPhone rechazó borrar este archivo.", a
/// file already gone with the system's description. A locked or vanished phone deletes nothing.
DeleteOutcome performDelete(const QList<DeleteItem>& items, const PhoneLiveState& live);
