#pragma once

#include <QString>

// Kept apart from the camera service: libgphoto2's headers declare a CameraFile of their own.

/// A libgphoto2 call that failed: its result code and the most precise text the library gave (the
/// text it sent to the context's error function, else the text of the result code).
struct GpFailure {
    int code = 0;
    QString text;
    /// The phone's own PTP response (0x200F: access denied, ...), where libgphoto2 only logged it and
    /// answered success; 0 when none was seen.
    quint16 ptpResponse = 0;

    /// A locked or untrusting iPhone answers "PTP Access Denied", which reaches the caller as a plain
    /// GP_ERROR: only the text tells it apart, in English or in libgphoto2's translation of it.
    bool isAccessDenied() const;
    /// Another process holds the USB interface (typically the desktop's gvfs mount).
    bool isClaimFailure() const;
    /// The USB connection broke or the device went away.
    bool isConnectionLost() const;
    bool isNotSupported() const;
};
