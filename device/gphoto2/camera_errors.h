#pragma once

#include "device/camera_service.h"
#include "device/gphoto2/gp_failure.h"

#include <QString>

/// The errors this backend hands to the controller. The description is Spanish where the program
/// explains something and carries the library's own text where it has one.
namespace CameraErrors {

inline const QString domain = QStringLiteral("gphoto2");

/// One of libgphoto2's own texts as it reaches this process: translated when its translations are
/// installed and the locale asks for them.
QString libraryText(const char* english);

/// The phone's own PTP answer other than OK, as a failure of the PTP session the program speaks itself.
GpFailure ptpFailure(quint16 response);

Error openFailed(const GpFailure& failure);
/// `gvfsMountFound`: the desktop's gvfs held the phone (and `unmountTried` says an unmount was tried);
/// otherwise some other program keeps it.
Error claimFailed(const GpFailure& failure, bool gvfsMountFound, bool unmountTried);
/// `phoneGone`: the phone stopped answering, rather than refusing this one file.
Error downloadFailed(const QString& fileName, const GpFailure& failure, bool phoneGone);
Error thumbnailFailed(const QString& fileName, const GpFailure& failure);
Error thumbnailUndecodable(const QString& fileName);
Error deletionNotSupported();
Error deletionFailed(const QString& fileName, const GpFailure& failure);
Error deletionNotConfirmed(const QString& fileName);
/// The phone answered the deletion with a PTP refusal that libgphoto2 reported as success.
Error deletionRefused(const QString& fileName, quint16 ptpResponse);
/// Right before deleting, the file was no longer where it was listed (or its storage changed).
Error deletionTargetMissing(const QString& fileName);
/// The phone could not be asked again whether the file is gone.
Error deletionUnverifiable(const QString& fileName);
Error foreignFile();
Error closeFailed(const GpFailure& failure);
Error disconnected();
Error sessionClosed();
Error notOpen();
Error locked();
/// The status's note for files the PTP connection could not list.
QString unlistedFilesNote(int count);

} // namespace CameraErrors
