#pragma once

#include "device/camera_service.h"

#include <QList>

#include <functional>

/// The phone's files as the table lists them: oldest first (undated ones ahead of all), each row with
/// whether its file counted as imported when it was last looked at, and rows found again by the file
/// itself, never by a row number that a change of the list gives to another file.
///
/// Knowing the imported rows here, rather than asking the record and the disk at every cell, keeps a
/// copied file as cheap with 50,000 rows as with 200; copying and deleting still ask the disk.
class CatalogueView {
public:
    /// Whether a file counts as imported now.
    using ImportedTest = std::function<bool(const CameraFile&)>;

    const CameraFileList& files() const { return files_; }
    qsizetype size() const { return files_.size(); }
    bool isEmpty() const { return files_.isEmpty(); }
    /// The file of `row`; null outside the list.
    CameraFilePtr at(qsizetype row) const { return row >= 0 && row < files_.size() ? files_.at(row) : nullptr; }
    /// The row of `file`, or -1 when it is not listed.
    qsizetype rowOf(const CameraFilePtr& file) const { return files_.indexOf(file); }
    bool rowImported(qsizetype row) const { return imported_.value(row); }
    qsizetype importedCount() const { return importedCount_; }

    /// The phone's whole list, put in date order; among equal dates the phone's order stays.
    void reset(CameraFileList list, const ImportedTest& imported);
    /// Adds the files of `items` not listed yet where their dates put them, after the files already
    /// listed with the same date, as a sort of the whole list would; answers their rows, ascending.
    QList<int> merge(const QList<CameraItemPtr>& items, const ImportedTest& imported);
    void clear();
    /// Notes whether a row's file counts as imported; answers whether that changed.
    bool noteImported(qsizetype row, bool imported);

    /// The files of `rows` that are in the list, in the order given.
    CameraFileList filesAt(const QList<int>& rows) const;
    /// The rows of those of `files` still listed, ascending.
    QList<int> rowsOf(const CameraFileList& files) const;

private:
    CameraFileList files_;
    QList<bool> imported_;
    qsizetype importedCount_ = 0;
};
