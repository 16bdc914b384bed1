#pragma once

#include "device/camera_service.h"
#include "ledger/import_record.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class DeletionRun;

/// What a deletion run needs of the program around it. Every call happens on the main thread.
class DeletionRunHost {
public:
    virtual ~DeletionRunHost() = default;

    virtual QString nameOfFile(const CameraFile& file) const = 0;
    /// The file's receipt; null when it was never recorded.
    virtual const Receipt* receiptOfFile(const CameraFile& file) const = 0;
    /// Whether the file's copy is there, whole, as its receipt says.
    virtual bool copyOfFileIntact(const CameraFile& file) const = 0;
    /// The phone's catalogue as the window lists it now.
    virtual const CameraFileList& listedFiles() const = 0;
    /// Whether `phone` is still the phone the window holds.
    virtual bool holdsPhone(const CameraDevicePtr& phone) const = 0;
    /// Whether `run` still owns the window: no later run has begun since it did.
    virtual bool deletionOwnsWindow(const DeletionRun& run) const = 0;

    /// The copies are read back away from the main thread: the bar counts `total` of them.
    virtual void deletionCheckBegan(qsizetype total) = 0;
    /// `checked` copies read back; the status line says `status`.
    virtual void deletionCheckProgressed(qsizetype checked, const QString& status) = 0;
    /// The copies that let their originals go are `remaining`, on the phone the run began with, still
    /// held: they may be deleted now.
    virtual void deletionCopiesChecked(DeletionRun& run, const CameraFileList& remaining) = 0;
    /// Nothing is deleted: no copy lets its original go, or the phone is no longer held.
    virtual void deletionKeptEverything(DeletionRun& run, const QString& message) = 0;
    /// Some files could not be deleted; the status line says `status`.
    virtual void deletionReportedFailures(const QString& status) = 0;
    /// The phone answered the deletion; `details` says why files stayed. `ownsWindow` is false when a
    /// later run began meanwhile: the outcome is still worth telling, but the window is not the run's.
    virtual void deletionEnded(DeletionRun& run, const QString& message, const QString& details, bool incomplete,
                               bool ownsWindow) = 0;
};

/// One deletion from the phone: the copies read back and compared first, then the request to the
/// phone and its answer. Lives from its start until the phone answers; the host owns it (shared, so
/// that answers arriving from other threads find it).
class DeletionRun : public std::enable_shared_from_this<DeletionRun> {
public:
    /// Hands work to the main thread; the work runs only while the host still exists. Any thread.
    using MainThreadHop = std::function<void(std::function<void()>)>;

    /// `details` are lines the run's end alert carries from what came before it (an import's failures).
    DeletionRun(DeletionRunHost& host, MainThreadHop hop, CameraDevicePtr phone, QString destinationRoot,
                QString reason, QString details = QString());

    const QString& reason() const { return reason_; }

    /// Adds lines to what the end alert details.
    void addDetails(const QStringList& lines);
    /// What the end alert details, handed over once.
    QString takeDetails() { return std::exchange(details_, QString()); }

    /// Takes from `requested` the files whose whole photo may leave the catalogue, reads back each copy
    /// with a receipt and hands the host those still intact (deletionCopiesChecked), or says that
    /// nothing goes (deletionKeptEverything). Large copies are read away from the main thread.
    void checkCopiesThenDelete(const CameraFileList& requested);

    /// Asks the phone to delete `items`; its answer reaches the host's deletionEnded(). Nothing when the
    /// phone is gone.
    void deleteFiles(const CameraFileList& items);

    /// Below this many bytes of copies to read back, the check is quicker than a trip to another thread
    /// and back: it runs at once.
    static constexpr quint64 kCheckAtOnceBytes = 32 * 1024 * 1024;

private:
    struct Entry;
    void conclude(const QList<Entry>& entries, const CameraFileList& items);

    DeletionRunHost& host_;
    MainThreadHop hop_;
    /// Not owned: the phone keeps the run's completion until it answers, and the run lives as long.
    std::weak_ptr<CameraDevice> phone_;
    QString destinationRoot_;
    QString reason_;
    QString details_;
};
