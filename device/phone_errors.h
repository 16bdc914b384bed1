#pragma once

#include "files/error.h"

#include <QString>

/// Errors and notes about a phone that every backend gives in the same words; each backend keeps its
/// own error domain and codes.
namespace PhoneErrors {

/// "El iPhone se desconectó."
QString disconnectedText();
/// The connection was asked for something before it opened or after it closed.
QString notOpenText();
/// A copy of `fileName` that the destination would not take: no room (a no-space error, however the
/// system said it), the system's own reason for a file error, and anything else as it came.
Error copyNotSaved(const QString& fileName, const Error& systemError);
/// The destination's disk filled up while `fileName` was copied.
Error noRoomFor(const QString& fileName);

/// The status's note for a phone whose camera connection shows none of its files.
QString hiddenPtpSideNote();
/// A deletion asked of such a phone: the same words, once for all its files.
Error hiddenPtpSide();

} // namespace PhoneErrors
