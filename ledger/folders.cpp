#include "ledger/folders.h"

#include "device/download_target.h"

#include <QFile>

#include <filesystem>
#include <sys/stat.h>

std::optional<Error> createFolderWithParents(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (!error) {
        return std::nullopt;
    }
    return posixError(error.value());
}

quint64 sizeOnDisk(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return quint64(info.st_size);
}

bool itemExists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}
