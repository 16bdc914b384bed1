/*
 * Keeps the books of one import run and words its progress. A file shown by nextToAsk() enters the
 * arriving list through asked(), leaves it through answered(), and is counted by countVerified()
 * or countFailed(); skipped() takes it straight from the queue to failed. The bytes and times
 * gathered on the way feed the bar, the speed and the time left. Times come from the caller:
 * nothing here reads a clock.
 */
#include "import/import_run.h"

#include "files/formatting.h"

#include <algorithm>
#include <cmath>

namespace {

// A size of zero or less counts as 0: cast directly, -1 would become a huge unsigned number and
// spoil the totals.
quint64 reportedBytes(const CameraFile& file) {
    return file.fileSize() > 0 ? quint64(file.fileSize()) : 0;
}

/// How many files a stop names of those still arriving; the rest are counted.
constexpr qsizetype kNamedArriving = 2;

} // namespace

ImportRun::ImportRun(CameraFileList queue, CameraDevicePtr phone, qint64 startedMs)
    : queue_(std::move(queue)), phone_(std::move(phone)), startedMs_(startedMs), lastFinishedMs_(startedMs) {
    for (const CameraFilePtr& file : queue_) {
        bytesTotal_ += reportedBytes(*file);
    }
}

// requested_ is both the count of files dealt with and the index of the next. This call does not
// advance it: asked() or skipped() must follow, or the same file comes back.
CameraFilePtr ImportRun::nextToAsk() const {
    return requested_ < quint64(queue_.size()) ? queue_.at(qsizetype(requested_)) : nullptr;
}

bool ImportRun::mayAskForAnother() const {
    if (arriving_.size() < kFewestDownloadsAhead) {
        return true;
    }
    if (arriving_.size() >= kMostDownloadsAhead) {
        return false;
    }
    // Between the two limits the bytes decide: three files of 2 MiB arriving allow another, four
    // make 8 MiB and do not. Files without a reported size add 0, so only their count holds them
    // back.
    quint64 bytes = 0;
    for (const auto& [file, name] : arriving_) {
        bytes += reportedBytes(*file);
    }
    return bytes < kBytesAhead;
}

bool ImportRun::asked(const CameraFilePtr& file, const QString& name) {
    ++requested_;
    arriving_.append({file, name});
    return arriving_.size() == 1;
}

void ImportRun::skipped(const CameraFilePtr& file, qint64 nowMs) {
    ++requested_;
    countFailed(file, nowMs);
}

bool ImportRun::answered(const CameraFilePtr& file) {
    const auto found = std::find_if(arriving_.cbegin(), arriving_.cend(),
                                    [&](const auto& entry) { return entry.first == file; });
    const bool oldest = found == arriving_.cbegin();
    if (found != arriving_.cend()) {
        arriving_.erase(found);
    }
    return oldest;
}

void ImportRun::abandonArriving() {
    if (!arriving_.isEmpty()) {
        recordsLateCopies_ = true;
        arriving_.clear();
    }
}

void ImportRun::countVerified(const CameraFilePtr& file, qint64 nowMs) {
    verified_.append(file);
    ++tally_.verified;
    countFinished(*file, nowMs);
}

void ImportRun::countFailed(const CameraFilePtr& file, qint64 nowMs) {
    ++tally_.failed;
    countFinished(*file, nowMs);
}

// Failed files add their full size too, so the bar can reach its end even when copies fail.
void ImportRun::countFinished(const CameraFile& file, qint64 nowMs) {
    ++finished_;
    bytesDone_ += reportedBytes(file);
    lastFinishedMs_ = nowMs;
}

void ImportRun::takeBack(const QSet<const CameraFile*>& files) {
    // Only what was really removed is moved between the tallies, so files never verified change
    // nothing. finished_ and bytesDone_ stay as they are: these files had already finished.
    const qsizetype removed = verified_.removeIf([&](const CameraFilePtr& file) { return files.contains(file.get()); });
    tally_.verified -= quint64(removed);
    tally_.failed += quint64(removed);
}

void ImportRun::requestStop(bool byUser) {
    stopRequested_ = true;
    stoppedByUser_ = stoppedByUser_ || byUser;
}

void ImportRun::cutShort(std::function<QString()> message) {
    endingMessage_ = std::move(message);
    cutShort_ = true;
    stopRequested_ = true;
}

bool ImportRun::leftUndone() const {
    // With 12 of 20 finished and no failure, this is false after the user's stop and true
    // otherwise; a failure or cutShort() makes it true even then.
    return tally_.failed > 0 || cutShort_ || (finished_ < quint64(queue_.size()) && !stoppedByUser_);
}

void ImportRun::followOldestArriving(qint64 nowMs) {
    if (arriving_.isEmpty()) {
        fileUnderWay_.clear();
        return;
    }
    const auto& [file, name] = arriving_.constFirst();
    fileUnderWay_ = name;
    // The time runs from when the file becomes the one followed, not from when it was asked for,
    // so waiting behind earlier files does not count as its own.
    fileStartedMs_ = nowMs;
    fileUnderWayBytes_ = reportedBytes(*file);
}

double ImportRun::barMaximum() const {
    // The bar counts bytes; a phone that reports no sizes leaves it counting files.
    return bytesTotal_ > 0 ? double(bytesTotal_) : double(std::max<qsizetype>(1, queue_.size()));
}

double ImportRun::barValue(qint64 nowMs, bool estimate) const {
    if (bytesTotal_ == 0) {
        return double(finished_);
    }
    return double(bytesDone_ + (estimate ? estimatedBytesOfFileUnderWay(nowMs) : 0));
}

QString ImportRun::copyingStatus(qint64 nowMs) const {
    QString text = QStringLiteral("Copiando %1 de %2").arg(finished_ + 1).arg(queue_.size());
    if (!fileUnderWay_.isEmpty()) {
        text += QStringLiteral(": ") + fileUnderWay_;
    }
    if (bytesTotal_ == 0) {
        return text;
    }
    text += QStringLiteral(" · %1 de %2")
                .arg(formatFileSize(qint64(bytesDone_)), formatFileSize(qint64(bytesTotal_)));
    const qint64 measuredMs = lastFinishedMs_ - startedMs_;
    if (nowMs - startedMs_ < kEstimateAfterMs || bytesDone_ == 0 || measuredMs <= 0) {
        return text;
    }
    // The average over the whole run: steadier than the last file's speed, which varies with its size.
    const double bytesPerSecond = double(bytesDone_) * 1000.0 / double(measuredMs);
    const quint64 arrived = bytesDone_ + estimatedBytesOfFileUnderWay(nowMs);
    // 12 MB done in 4 s give 3 MB/s; with 3 MB more estimated out of 48 MB, 33 MB are left: 11 s,
    // shown as "10 s". The min keeps the unsigned subtraction from wrapping.
    const double secondsLeft = double(bytesTotal_ - std::min(arrived, bytesTotal_)) / bytesPerSecond;
    return text + QStringLiteral(" · %1/s · quedan %2")
                      .arg(formatFileSize(qint64(bytesPerSecond)), timeLeftText(secondsLeft));
}

quint64 ImportRun::estimatedBytesOfFileUnderWay(qint64 nowMs) const {
    const qint64 measuredMs = lastFinishedMs_ - startedMs_;
    if (fileUnderWay_.isEmpty() || bytesDone_ == 0 || measuredMs <= 0) {
        return 0;
    }
    // Never more than the file itself: a file slower than the run so far holds the figures still
    // instead of letting them run ahead of what really arrived.
    const double sinceStart = double(std::max<qint64>(0, nowMs - fileStartedMs_));
    // After 12 MB in 4000 ms, a file 1000 ms under way is taken to have 3 MB, or its whole size if
    // that is smaller.
    return std::min(fileUnderWayBytes_, quint64(double(bytesDone_) * sinceStart / double(measuredMs)));
}

QString timeLeftText(double seconds) {
    // Counted in steps of 5 s: 57 s rounds to 11 steps, "55 s"; 58 s rounds to 12 and goes on to
    // "1 min"; 2 s rounds to none and is raised to "5 s".
    const qint64 fives = std::llround(seconds / 5);
    if (fives < 12) {
        return QStringLiteral("%1 s").arg(std::max<qint64>(5, fives * 5));
    }
    const qint64 minutes = std::max<qint64>(1, std::llround(seconds / 60));
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString sizeMismatchReason(quint64 localSize, quint64 reportedSize) {
    QString local = formatFileSize(qint64(localSize));
    QString reported = formatFileSize(qint64(reportedSize));
    if (local == reported) {
        local = displayLocale().toString(localSize) + QStringLiteral(" bytes");
        reported = displayLocale().toString(reportedSize) + QStringLiteral(" bytes");
    }
    return QStringLiteral("la copia mide %1 y el original %2").arg(local, reported);
}

QString stoppingStatus(const QString& stopping, const QList<std::pair<CameraFilePtr, QString>>& arriving) {
    QString text = stopping;
    QStringList names;
    for (qsizetype i = 0; i < std::min(arriving.size(), kNamedArriving); ++i) {
        names.append(arriving.at(i).second);
    }
    if (arriving.size() > kNamedArriving) {
        names.append(QStringLiteral("%1 más").arg(arriving.size() - kNamedArriving));
    }
    if (arriving.size() == 1) {
        text += QStringLiteral(" Falta que termine de llegar %1.").arg(names.constFirst());
    } else if (arriving.size() > 1) {
        // Five arriving give "A, B y 3 más": the last entry, here the count of the rest, is taken
        // out to follow the "y".
        const QString last = names.takeLast();
        text += QStringLiteral(" Falta que terminen de llegar %1 y %2.").arg(names.join(QStringLiteral(", ")), last);
    }
    return text;
}

CameraFileList batchOf(const CameraFileList& pending, qsizetype size) {
    // first() needs a count within the list: a negative size takes none, one beyond the end takes
    // all.
    return pending.first(std::min(std::max<qsizetype>(size, 0), pending.size()));
}
