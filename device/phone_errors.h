#pragma once

#include "files/error.h"

#include <QString>

/// Errors and notes about a phone that more than one backend gives, in the same words.
namespace PhoneErrors {

/// The status's note for a phone whose camera connection shows none of its files.
QString hiddenPtpSideNote();
/// A deletion asked of such a phone: the same words, once for all its files.
Error hiddenPtpSide();

} // namespace PhoneErrors
