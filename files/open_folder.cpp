/*
 * Owns a folder's descriptor until destruction and names the folder through it, so anchoredPath()
 * holds only while the object lives.
 */
#include "files/open_folder.h"

#include <unistd.h>

#include <utility>

OpenFolder::OpenFolder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

QString OpenFolder::anchoredPath() const {
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    return procMounted ? QStringLiteral("/proc/self/fd/%1").arg(fd_) : path_;
}
