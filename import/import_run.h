#pragma once

#include "device/camera_service.h"
#include "files/open_folder.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

/// What an import run has done: its copies verified and its files failed.
struct ImportTally {
    quint64 verified = 0;
    quint64 failed = 0;
};

/// One import run, from the user's command to its end: the files it copies from its phone, how far
/// it has got, what is arriving, and what it will say. It holds no window and no record; the
/// controller owns it while the run runs and drops it at the end. A download answered after the end
/// keeps it a while longer, only to record a whole copy that arrives late.
class ImportRun {
public:
    /// The phone is asked for the next files while earlier ones still arrive, so that it never waits
    /// for the main thread: always two; more while they are small, up to what a stop would have to
    /// wait for.
    static constexpr qsizetype kFewestDownloadsAhead = 2;
    static constexpr qsizetype kMostDownloadsAhead = 32;
    static constexpr quint64 kBytesAhead = 8 * 1024 * 1024;
    /// Speed and time left are shown only once this much of the run has passed: earlier figures swing.
    static constexpr qint64 kEstimateAfterMs = 3000;

    ImportRun(CameraFileList queue, CameraDevicePtr phone, qint64 startedMs);

    const CameraFileList& queue() const { return queue_; }
    /// The phone the run copies from; a run never goes on with another.
    const CameraDevicePtr& phone() const { return phone_; }
    const ImportTally& tally() const { return tally_; }
    /// The files of the run whose copies were verified, in the order they arrived.
    const CameraFileList& verified() const { return verified_; }
    /// "name: reason" for each file that failed.
    const QStringList& failures() const { return failures_; }
    /// How many files of the queue have finished, verified or not.
    quint64 finished() const { return finished_; }
    /// The files neither finished nor failed: what stays pending if the run ends now.
    quint64 unfinished() const { return quint64(queue_.size()) - finished_; }

    // Asking the phone.
    /// The next file to ask the phone for; null once every file has been asked for.
    CameraFilePtr nextToAsk() const;
    /// Whether the phone may be asked for another file now: few enough, and small enough, arriving.
    bool mayAskForAnother() const;
    /// The file was asked for under `name`; answers whether it is the only one arriving.
    bool asked(const CameraFilePtr& file, const QString& name);
    /// The file could not even be asked for (its folder could not be made): it has failed.
    void skipped(const CameraFilePtr& file, qint64 nowMs);
    /// The phone answered for `file`; answers whether it was the oldest arriving.
    bool answered(const CameraFilePtr& file);
    /// The downloads asked for and not yet answered, oldest first, with their requested names.
    const QList<std::pair<CameraFilePtr, QString>>& arriving() const { return arriving_; }
    /// Forgets the downloads arriving: their answers, should they come, record whole copies only.
    void abandonArriving();

    // Outcomes.
    void countVerified(const CameraFilePtr& file, qint64 nowMs);
    void countFailed(const CameraFilePtr& file, qint64 nowMs);
    /// Verified copies that turned out not to be (their receipts were taken back) count as failed.
    void takeBack(const QSet<const CameraFile*>& files);
    void noteFailure(const QString& line) { failures_.append(line); }
    /// The file's companions (its edits) could not be copied: its original is not deleted after the run.
    void noteCompanionFailure(const CameraFile& file) { companionFailures_.insert(&file); }
    bool companionFailed(const CameraFile& file) const { return companionFailures_.contains(&file); }

    // How it ends.
    /// The run ends once what is arriving has arrived; `byUser` when the user asked for it.
    void requestStop(bool byUser);
    bool stopRequested() const { return stopRequested_; }
    bool stoppedByUser() const { return stoppedByUser_; }
    /// Something other than the user cuts the run short (the phone locked, the disk filled): its end
    /// alert warns, whatever it counts; `message` builds its summary once the files arriving are in.
    void cutShort(std::function<QString()> message);
    /// The summary a cut-short run ends with, taken once; empty when none.
    std::function<QString()> takeEndingMessage() { return std::exchange(endingMessage_, nullptr); }
    bool hasEndingMessage() const { return bool(endingMessage_); }
    /// Files left pending by anything but the user's own stop: the run did not do its work.
    bool leftUndone() const;
    /// Says once, the first time, that the disk filled.
    bool noteDiskFilled() { return !std::exchange(diskFilled_, true); }
    /// Whether the answers of downloads abandoned may still record whole copies.
    bool recordsLateCopies() const { return recordsLateCopies_; }
    void forbidLateCopies() { recordsLateCopies_ = false; }

    // Progress.
    /// Makes the oldest download arriving the one the status line speaks of, from `nowMs`.
    void followOldestArriving(qint64 nowMs);
    /// The requested name of the file the status line speaks of; empty when none.
    const QString& fileUnderWay() const { return fileUnderWay_; }
    /// Whether the status line has spoken of the run's copies yet; marks that it has.
    bool firstProgressShown() { return !std::exchange(progressShown_, true); }
    /// The summary's counts changed since the timer last wrote them; answers and clears that.
    void markSummaryStale() { summaryStale_ = true; }
    bool takeSummaryStale() { return std::exchange(summaryStale_, false); }
    /// The bar's value: bytes when the phone reports sizes, else files.
    double barValue(qint64 nowMs, bool estimate) const;
    double barMaximum() const;
    /// "Copiando 3 de 20: IMG_0003.HEIC · 12,4 MB de 48,0 MB · 3,2 MB/s · quedan 15 s"
    QString copyingStatus(qint64 nowMs) const;
    /// The last-opened day folder, held open, so that the next file of the same day does not ask the
    /// disk again; forgotten after a failed download, in case it was taken away.
    std::shared_ptr<OpenFolder> lastFolder;

private:
    void countFinished(const CameraFile& file, qint64 nowMs);
    /// The bytes of the file under way that have probably arrived by now, at the run's speed so far.
    quint64 estimatedBytesOfFileUnderWay(qint64 nowMs) const;

    CameraFileList queue_;
    CameraDevicePtr phone_;
    ImportTally tally_;
    CameraFileList verified_;
    QStringList failures_;
    QSet<const CameraFile*> companionFailures_;
    quint64 finished_ = 0;
    quint64 requested_ = 0;
    QList<std::pair<CameraFilePtr, QString>> arriving_;
    bool stopRequested_ = false;
    bool stoppedByUser_ = false;
    bool cutShort_ = false;
    bool diskFilled_ = false;
    bool progressShown_ = false;
    bool summaryStale_ = false;
    bool recordsLateCopies_ = false;
    std::function<QString()> endingMessage_;
    qint64 startedMs_ = 0;
    /// When the last file finished: the run's speed is measured up to there.
    qint64 lastFinishedMs_ = 0;
    quint64 bytesTotal_ = 0; ///< as the phone reports them
    quint64 bytesDone_ = 0;  ///< of the files finished, verified or not
    QString fileUnderWay_;
    qint64 fileStartedMs_ = 0;
    quint64 fileUnderWayBytes_ = 0;
};

/// "15 s", "3 min", "1 h 5 min": rounded to the nearest step, steps coarse enough not to flicker.
QString timeLeftText(double seconds);
/// Why a copy of the wrong size was not accepted, in sizes a person reads; exact where rounding
/// would make the two look alike.
QString sizeMismatchReason(quint64 localSize, quint64 reportedSize);
/// What the status line says while a stop waits: `stopping`, then the files still arriving.
QString stoppingStatus(const QString& stopping, const QList<std::pair<CameraFilePtr, QString>>& arriving);
/// The `size` oldest of `pending` (already in order): what a batch takes.
CameraFileList batchOf(const CameraFileList& pending, qsizetype size);
