#pragma once

#include <QString>

/// A folder held open by its descriptor. Whatever its path leads to later (the folder renamed, or
/// replaced by a symbolic link to somewhere else), writing through anchoredPath() reaches this very
/// folder: what was checked when it was opened is what receives the files.
class OpenFolder {
public:
    /// Takes ownership of `fd`, a descriptor of the folder opened with O_DIRECTORY; `path` is the
    /// path it was opened at, for the user's eyes and the record.
    OpenFolder(int fd, QString path);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const { return fd_; }
    const QString& path() const { return path_; }
    /// "/proc/self/fd/N", which the kernel resolves to the open folder itself; the plain path where
    /// /proc is not mounted (the folder was still checked when it was opened).
    QString anchoredPath() const;

private:
    int fd_;
    QString path_;
};
