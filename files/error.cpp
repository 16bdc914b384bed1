/*
 * Turns an errno value into an Error carrying strerror's text.
 */
#include "files/error.h"

#include <cstring>

Error posixError(int errnoValue) {
    return Error{QStringLiteral("POSIX"), errnoValue, QString::fromLocal8Bit(std::strerror(errnoValue))};
}
