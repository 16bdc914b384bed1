#pragma once

#include <QByteArray>

// Kept apart from the program's headers: libgphoto2 has a C type of the same name as the program's
// camera file.

inline constexpr const char* directoryModel = "Directory Browse";

/// libgphoto2 alone on the directory driver at `port`: every folder listed and every file's information
/// asked, nothing else. Prints and answers the seconds it took.
double bareRun(const QByteArray& port);
