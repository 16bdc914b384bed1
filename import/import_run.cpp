#include "app/importer_controller.h"
#include "ledger/file_identity.h"
#include "ledger/file_names.h"
#include "ledger/folders.h"
#include "ledger/record_store.h"
#include "ui/formatting.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

/// Speed and time left are shown only once this much of the run has passed: earlier figures swing.
constexpr qint64 kEstimateAfterMs = 3000;

quint64 reportedBytes(const CameraFile& file) {
    return file.fileSize() > 0 ? quint64(file.fileSize()) : 0;
}

/// "15 s", "3 min", "1 h 5 min": rounded to the nearest step, steps coarse enough not to flicker.
QString timeLeftText(double seconds) {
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

/// The phone is asked for the next files while earlier ones still arrive, so that it never waits for
/// this thread: for a file's verification and bookkeeping, or for the few milliseconds a group's
/// receipts take to be written. Always two; more while they are small, up to what a stop would
/// have to wait for.
constexpr qsizetype kFewestDownloadsAhead = 2;
constexpr qsizetype kMostDownloadsAhead = 32;
constexpr quint64 kBytesAhead = 8 * 1024 * 1024;

template <typename InFlight> bool mayAskForAnotherDownload(const QList<InFlight>& inFlight) {
    if (inFlight.size() < kFewestDownloadsAhead) {
        return true;
    }
    if (inFlight.size() >= kMostDownloadsAhead) {
        return false;
    }
    quint64 bytes = 0;
    for (const auto& [file, name] : inFlight) {
        bytes += reportedBytes(*file);
    }
    return bytes < kBytesAhead;
}

/// Why a copy of the wrong size was not accepted, in sizes a person reads; exact where rounding
/// would make the two look alike.
QString sizeMismatchReason(quint64 localSize, quint64 reportedSize) {
    QString local = formatFileSize(qint64(localSize));
    QString reported = formatFileSize(qint64(reportedSize));
    if (local == reported) {
        local = displayLocale().toString(localSize) + QStringLiteral(" bytes");
        reported = displayLocale().toString(reportedSize) + QStringLiteral(" bytes");
    }
    return QStringLiteral("la copia mide %1 y el original %2").arg(local, reported);
}

}  // namespace

/// What a download carries from its request to its completion.
struct ImporterController::DownloadRequest {
    QString requestedName;
    /// The day folder, held open: the copy is looked for and flushed there, not through its path.
    std::shared_ptr<OpenFolder> folder;
    CameraFilePtr file;
    /// The phone the file came from: the receipt is keyed with it even when the completion arrives
    /// after the phone went away, so that the copy is recognised when the phone comes back.
    CameraDevicePtr device;
    quint64 generation = 0;
    /// The record of the destination the copy goes into: the receipt goes there, even when another
    /// destination has been chosen by the time the copy arrives.
    QString recordDirectory;
    /// What the phone wrote besides the file's name: its digest, its companions.
    std::shared_ptr<DownloadReport> report;
};

void ImporterController::beginImport(const CameraFileList& list) {
    if (busy || !camera || records_.loading()) {
        return;
    }
    if (std::optional<Error> error = createFolderWithParents(destinationRoot)) {
        showError(QStringLiteral("No se puede escribir en el destino: %1").arg(error->description));
        return;
    }
    // A copy without its receipt would be copied again by every later run: no record, no run.
    if (std::optional<QString> problem = recordWriteProblem(list.size())) {
        showError(QStringLiteral("No se puede guardar el registro de importación: %1").arg(*problem));
        return;
    }
    // A disk that fills in the middle of a run stops it; one that cannot take the run is said first.
    if (std::optional<QString> missing = missingSpaceFor(list)) {
        showError(*missing);
        return;
    }
    ++runGeneration_;
    lastFolderOfRun_.reset();
    companionFailures_.clear();
    runCamera_ = camera;
    stopRequested_ = false;
    stoppedByUser_ = false;
    diskFilled_ = false;
    cutShort_ = false;
    runProgressShown_ = false;
    summaryStale_ = false;
    downloadQueue = list;
    downloadIndex = 0;
    requestedIndex_ = 0;
    downloadsInFlight_.clear();
    waitingForGroup_ = false;
    successfulCount = 0;
    failedCount = 0;
    verifiedThisRun = CameraFileList();
    runFailures_.clear();
    runStartedMs_ = now();
    lastFinishedMs_ = runStartedMs_;
    bytesDone_ = 0;
    bytesTotal_ = 0;
    for (const CameraFilePtr& file : list) {
        bytesTotal_ += reportedBytes(*file);
    }
    // The bar counts bytes; a phone that reports no sizes leaves it counting files.
    progress->stopAnimation();
    progress->setIndeterminate(false);
    progress->setMaxValue(bytesTotal_ > 0 ? double(bytesTotal_)
                                          : double(std::max<qsizetype>(1, list.size())));
    progress->setValue(0);
    setBusy(true, QStringLiteral("Preparando %1 archivo(s)…").arg(list.size()));
    downloadNextFile();
}

void ImporterController::downloadNextFile() {
    // Files whose folder cannot be made fail at once; a loop rather than a call per file keeps a run
    // of thousands of such files from growing the stack. Their rows are shown once the loop stops:
    // finding each file's row would make a long run of them quadratic.
    bool failedRowsToShow = false;
    QString folderFailure;
    const auto showFailedRows = [&] {
        if (std::exchange(failedRowsToShow, false)) {
            tableView->reloadData();
            statusLabel->setText(folderFailure);
        }
    };
    for (;;) {
        // A run never goes on with another phone than the one it started with: its files belong to it.
        if (!camera || camera != runCamera_) {
            finishImportWithMessage(QStringLiteral("El iPhone se desconectó durante la importación."));
            return;
        }
        const qsizetype queued = downloadQueue ? downloadQueue->size() : 0;
        // Checked before the end of the queue: a stop asked for during the last file still deletes nothing.
        if (stopRequested_) {
            if (!downloadsInFlight_.isEmpty()) {
                showFailedRows();
                return;
            }
            // The counts it reports are of receipts on disk.
            if (!commitPendingReceipts()) {
                stopForUnsavedRecord();
                return;
            }
            // A stopped run deletes nothing, whatever the checkbox says: the user asked for less, not more.
            // Its summary is built now that every copy that arrived is recorded, so that it agrees
            // with the table behind it.
            finishImportWithMessage(
                endingMessage_ ? std::exchange(endingMessage_, nullptr)()
                               : QStringLiteral("Importación detenida: %1 correctos, %2 con error, %3 pendientes.")
                                     .arg(successfulCount)
                                     .arg(failedCount)
                                     .arg(quint64(queued) - downloadIndex));
            return;
        }
        if (requestedIndex_ >= quint64(queued)) {
            if (!downloadsInFlight_.isEmpty()) {
                showFailedRows();
                return;
            }
            break;
        }
        if (!mayAskForAnotherDownload(downloadsInFlight_)) {
            showFailedRows();
            return;
        }
        // Copies not yet durable stay few: with a full group waiting behind the one being flushed,
        // the phone waits too.
        if (records_.full()) {
            waitingForGroup_ = true;
            showFailedRows();
            return;
        }
        const CameraFilePtr file = downloadQueue->at(qsizetype(requestedIndex_));
        std::variant<std::shared_ptr<OpenFolder>, Error> opened = openFolderForFile(*file);
        if (const Error* folderError = std::get_if<Error>(&opened)) {
            ++failedCount;
            noteFailure(fileKey(*file, camera.get()), fileNameForFile(*file),
                        QStringLiteral("No se pudo crear la carpeta"), folderError->description);
            ++requestedIndex_;
            ++downloadIndex;
            countFinished(*file);
            failedRowsToShow = true;
            folderFailure = QStringLiteral("Error creando carpeta: %1").arg(folderError->description);
            continue;
        }
        DownloadRequest request{fileNameForDisk(fileNameForFile(*file)),
                                std::get<std::shared_ptr<OpenFolder>>(std::move(opened)),
                                file,
                                camera,
                                runGeneration_,
                                metadataDirectory(),
                                std::make_shared<DownloadReport>()};
        ++requestedIndex_;
        downloadsInFlight_.append({file, request.requestedName});
        if (downloadsInFlight_.size() == 1) {
            showOldestDownloadUnderWay();
        }
        if (!progressTimer_.isActive()) {
            progressTimer_.start();
        }
        DownloadOptions options;
        options.downloadsDirectory = request.folder->path();
        options.folder = request.folder;
        options.saveAsFilename = request.requestedName;
        options.overwrite = false;
        options.downloadSidecarFiles = true;
        options.report = request.report;
        file->requestDownload(
            options, [controller = QPointer(this), request](QString savedName, MaybeError error) {
                runOnMainThread(controller, [request, savedName = std::move(savedName),
                                             error = std::move(error)](ImporterController& self) {
                    self.completeDownload(request, savedName, error);
                });
            });
    }
    showFailedRows();

    progressTimer_.stop();
    // Nothing leaves the phone before the receipts of its copies are on disk.
    if (!commitPendingReceipts()) {
        stopForUnsavedRecord();
        return;
    }
    if (records_.journalHasEntries()) {
        saveReceipts();
    }
    if (deleteAfterImportCheckbox->isOn() && verifiedThisRun && !verifiedThisRun->isEmpty()) {
        // Only copies that are still there, whole, let their original go.
        CameraFileList stillVerified;
        for (const CameraFilePtr& file : *verifiedThisRun) {
            // Deleting a photo whose edits were not copied would lose the edits.
            if (isCopyIntact(*file) && !companionFailures_.contains(file.get())) {
                stillVerified.append(file);
            }
        }
        if (!stillVerified.isEmpty()) {
            failuresForDeletionAlert_ = runFailures_.join(QLatin1Char('\n'));
            checkCopiesThenDelete(stillVerified,
                                  QStringLiteral("Borrando del iPhone únicamente las copias verificadas…"));
            return;
        }
    }
    finishImportWithMessage(QStringLiteral("Importación terminada: %1 correctos, %2 con error.")
                                .arg(successfulCount)
                                .arg(failedCount));
}

void ImporterController::completeDownload(const DownloadRequest& request, const QString& savedName,
                                          const MaybeError& error) {
    const bool ofThisRun = request.generation == runGeneration_;
    // A completion of an abandoned run (its phone went away and a new run has started since) must
    // neither advance the new run nor record anything in its name. One of a run that ended early
    // (the phone locked) still records a whole copy, so that it is not made twice.
    if (!ofThisRun && request.generation != endedEarlyGeneration_) {
        return;
    }
    const QString reportedName = lastPathComponent(savedName);
    const QString copyName = reportedName.isEmpty() ? request.requestedName : reportedName;
    const QString localPath = request.folder->path() + QLatin1Char('/') + copyName;
    // Measured in the folder that was opened: a path redirected since leads nowhere else.
    const quint64 localSize = sizeIn(request.folder->fd(), copyName).value_or(0);
    const quint64 reportedSize = request.file->fileSize() > 0 ? quint64(request.file->fileSize()) : 0;
    const bool verified = !error && localSize > 0 && (reportedSize == 0 || reportedSize == localSize);

    if (!ofThisRun) {
        if (verified) {
            recordLateCopy(request, localPath, localSize);
        }
        return;
    }
    const auto inFlight = std::find_if(downloadsInFlight_.cbegin(), downloadsInFlight_.cend(),
                                       [&](const auto& entry) { return entry.first == request.file; });
    const bool wasOldest = inFlight == downloadsInFlight_.cbegin();
    if (inFlight != downloadsInFlight_.cend()) {
        downloadsInFlight_.erase(inFlight);
    }
    // A request the phone dropped before starting it (a stop) is neither done nor failed: the file
    // stays pending, and the run counts it so.
    // A copy that found the disk full is no fault of the file: it stays pending with the rest, and
    // the run stops once instead of failing every file after it for the same reason.
    const bool noSpace = error && isNoSpaceError(*error);
    if (error && (isCancelledDownload(*error) || noSpace)) {
        if (wasOldest || stopRequested_) {
            showOldestDownloadUnderWay();
        }
        if (noSpace) {
            stopForFullDisk();
        }
        downloadNextFile();
        return;
    }
    if (verified) {
        recordVerifiedCopy(request, localPath, localSize);
        failureReasons_.remove(fileKey(*request.file, request.device.get()));
        if (!verifiedThisRun) {
            verifiedThisRun = CameraFileList();
        }
        verifiedThisRun->append(request.file);
        ++successfulCount;
        noteCompanionFailures(request);
        records_.startGroupIfDue();
    } else {
        ++failedCount;
        // A download the phone did not complete was never copied; a copy of the wrong size was.
        const QString headline =
            error ? QStringLiteral("No se pudo copiar") : QStringLiteral("No se verificó");
        const QString reason = error ? error->description : sizeMismatchReason(localSize, reportedSize);
        statusLabel->setText(QStringLiteral("%1 %2: %3").arg(headline, request.requestedName, reason));
        noteFailure(fileKey(*request.file, request.device.get()), request.requestedName, headline, reason);
        lastFolderOfRun_.reset();
    }
    ++downloadIndex;
    countFinished(*request.file);
    // Only this file's row can have changed: its state, with the summary's counts, or why it failed.
    const qsizetype row = files.indexOf(request.file);
    if (verified) {
        // The summary's counts follow on the timer's next tick.
        if (noteImportState(row, true)) {
            tableView->reloadCells(int(row), {stateColumn_});
            summaryStale_ = true;
        }
    } else if (row >= 0) {
        tableView->reloadCells(int(row), {stateColumn_});
    }
    if (wasOldest || stopRequested_) {
        showOldestDownloadUnderWay();
    }
    downloadNextFile();
}

void ImporterController::recordLateCopy(const DownloadRequest& request, const QString& localPath,
                                        quint64 localSize) {
    // The destination changed since the copy was asked for: its receipt goes into the record beside
    // it, on its own, and nothing of it into the record now in use.
    if (request.recordDirectory != metadataDirectory()) {
        RecordStore elsewhere(request.recordDirectory);
        if (std::optional<SaveFailure> failure = elsewhere.commitGroup({stagedReceiptFor(request, localPath, localSize)})) {
            showError(saveFailureMessage(*failure));
        }
        return;
    }
    recordVerifiedCopy(request, localPath, localSize);
    // A run under way takes it into its next group; only the flush's answer and the end of a run
    // wait for a group, so that the run is never left waiting for an answer taken in here.
    if (!downloadQueue) {
        commitPendingReceipts();
    }
    updateImportStateOfRow(files.indexOf(request.file));
}

void ImporterController::noteCompanionFailures(const DownloadRequest& request) {
    if (!request.report || request.report->failed.isEmpty()) {
        return;
    }
    companionFailures_.insert(request.file.get());
    const QString reason = QStringLiteral("no se copió su archivo de edición (%1); el original no se borra "
                                          "del iPhone al terminar la importación")
                               .arg(request.report->failed.join(QStringLiteral("; ")));
    noteFailure(fileKey(*request.file, request.device.get()), request.requestedName, QString(), reason);
}

void ImporterController::recordKeeperFlushedGroup(bool recorded) {
    if (!downloadQueue) {
        // No run goes on to take them in: what gathered meanwhile is made durable now, so that no
        // receipt stays in memory only once a flush has answered.
        if (recorded) {
            records_.commitPending();
        }
        return;
    }
    // Folding the journal writes every receipt held in memory: none may still wait for its copy.
    if (!recorded || (records_.journalNeedsFolding() && !records_.commitPending())) {
        waitingForGroup_ = false;
        stopForUnsavedRecord();
        return;
    }
    records_.startGroupIfDue();
    if (std::exchange(waitingForGroup_, false)) {
        downloadNextFile();
    }
}

void ImporterController::recordKeeperTookBack(const QList<PendingReceipt>& taken, TakenBackBecause why) {
    const bool differs = why == TakenBackBecause::CopyDiffers;
    const QString headline =
        differs ? QStringLiteral("No se verificó") : QStringLiteral("No se pudo guardar el registro de importación");
    const QString reason =
        differs ? QStringLiteral("la copia guardada no coincide con lo que envió el iPhone") : QString();
    QSet<const CameraFile*> takenFiles;
    for (const PendingReceipt& pending : taken) {
        noteFailure(pending.staged.key, lastPathComponent(pending.staged.copyPath), headline, reason);
        takenFiles.insert(pending.file.get());
    }
    if (verifiedThisRun) {
        const qsizetype removed = verifiedThisRun->removeIf(
            [&](const CameraFilePtr& file) { return takenFiles.contains(file.get()); });
        successfulCount -= quint64(removed);
        failedCount += quint64(removed);
    }
    // Their rows showed them imported. A copy that differs is gone from the disk; one whose receipt
    // was not saved is still there, and its row asks the disk.
    for (qsizetype row = 0; row < files.size(); ++row) {
        if (!takenFiles.contains(files.at(row).get())) {
            continue;
        }
        if (differs) {
            noteImportState(row, false);
            tableView->reloadCells(int(row), {stateColumn_});
        } else {
            updateImportStateOfRow(row);
        }
    }
    if (differs) {
        refreshUI();
    }
}

void ImporterController::stopForUnsavedRecord() {
    finishImportWithMessage(QStringLiteral("La importación se detuvo: no se pudo guardar el registro. "
                                           "%1 correctos, %2 con error.")
                                .arg(successfulCount)
                                .arg(failedCount));
    // The record cannot be written now: the downloads still under way are not recorded one by one
    // after it, each failing with a sheet of its own. Their copies stay for a later run to adopt.
    endedEarlyGeneration_ = 0;
}

StagedReceipt ImporterController::stagedReceiptFor(const DownloadRequest& request, const QString& localPath,
                                                   quint64 localSize) const {
    Receipt receipt;
    receipt.ruta = localPath;
    receipt.tamano = localSize;
    receipt.importado = QDateTime::currentDateTimeUtc();
    receipt.dispositivo = request.device->name().value_or(QStringLiteral("iPhone"));
    return StagedReceipt{fileKey(*request.file, request.device.get()), std::move(receipt), localPath,
                         request.folder, request.report ? request.report->saved : QStringList()};
}

void ImporterController::recordVerifiedCopy(const DownloadRequest& request, const QString& localPath,
                                            quint64 localSize) {
    records_.stage(stagedReceiptFor(request, localPath, localSize), request.file);
}

void ImporterController::showOldestDownloadUnderWay() {
    if (downloadsInFlight_.isEmpty()) {
        fileUnderWay_.clear();
        return;
    }
    const auto& [file, name] = downloadsInFlight_.constFirst();
    fileUnderWay_ = name;
    fileStartedMs_ = now();
    fileUnderWayBytes_ = reportedBytes(*file);
    if (stopRequested_) {
        showStoppingStatus();
    } else if (!std::exchange(runProgressShown_, true) || toolkit_.namesEveryFile()) {
        statusLabel->setText(copyingStatus());
    }
}

void ImporterController::abandonDownloadsInFlight() {
    if (downloadsInFlight_.isEmpty()) {
        return;
    }
    // Their completions may still come: they keep the right to record whole copies, so that none is
    // made twice, and no more.
    endedEarlyGeneration_ = runGeneration_;
    ++runGeneration_;
    downloadsInFlight_.clear();
}

void ImporterController::finishImportWithMessage(const QString& message) {
    // Files left pending by anything but the user's own stop are a run that did not do its work.
    const bool leftUndone =
        failedCount > 0 || cutShort_ || (downloadQueue && downloadIndex < quint64(downloadQueue->size()) && !stoppedByUser_);
    closeImportRun();
    setBusy(false, message);
    // Each file's row followed its copy as the run went, so the catalogue is not read again: at the
    // end of a long run, looking at every copy on disk would hold the window up.
    refreshUI();
    if (quitAfterRun_) {
        toolkit_.quit();
        return;
    }
    if (leftUndone) {
        showWarning(message, runFailures_.join(QLatin1Char('\n')));
    } else {
        showEndOfImport(message);
    }
    notifyEndOfRun(message);
}

void ImporterController::closeImportRun() {
    abandonDownloadsInFlight();
    settleRecord();
    downloadQueue.reset();
    lastFolderOfRun_.reset();
    downloadIndex = 0;
    requestedIndex_ = 0;
    waitingForGroup_ = false;
    runCamera_.reset();
    stopRequested_ = false;
    endingMessage_ = nullptr;
    progressTimer_.stop();
    fileUnderWay_.clear();
    // The bar stays where the run left it: a bar back at nothing would be the last thing a screen
    // reader says of a finished run.
    summaryStale_ = false;
    progress->setValue(bytesTotal_ > 0 ? double(bytesDone_) : double(downloadIndex));
}

qint64 ImporterController::now() const {
    return environment_.clock ? environment_.clock() : monotonic_.elapsed();
}

void ImporterController::countFinished(const CameraFile& file) {
    bytesDone_ += reportedBytes(file);
    lastFinishedMs_ = now();
    // The bar follows on the timer's next tick.
}

void ImporterController::noteFailure(const QString& key, const QString& name, const QString& headline,
                                     const QString& reason) {
    const QString said = headline.isEmpty() || reason.isEmpty() ? QString(headline + reason)
                                                                : QString(headline + QStringLiteral(": ") + reason);
    failureReasons_.insert(key, said);
    runFailures_.append(QStringLiteral("%1: %2").arg(name, said));
}

QString ImporterController::copyingStatus() const {
    QString text = QStringLiteral("Copiando %1 de %2").arg(downloadIndex + 1).arg(downloadQueue ? downloadQueue->size() : 0);
    if (!fileUnderWay_.isEmpty()) {
        text += QStringLiteral(": ") + fileUnderWay_;
    }
    if (bytesTotal_ == 0) {
        return text;
    }
    text += QStringLiteral(" · %1 de %2")
                .arg(formatFileSize(qint64(bytesDone_)), formatFileSize(qint64(bytesTotal_)));
    const qint64 measuredMs = lastFinishedMs_ - runStartedMs_;
    if (now() - runStartedMs_ < kEstimateAfterMs || bytesDone_ == 0 || measuredMs <= 0) {
        return text;
    }
    // The average over the whole run: steadier than the last file's speed, which varies with its size.
    const double bytesPerSecond = double(bytesDone_) * 1000.0 / double(measuredMs);
    const quint64 arrived = bytesDone_ + estimatedBytesOfFileUnderWay();
    const double secondsLeft = double(bytesTotal_ - std::min(arrived, bytesTotal_)) / bytesPerSecond;
    return text + QStringLiteral(" · %1/s · quedan %2")
                      .arg(formatFileSize(qint64(bytesPerSecond)), timeLeftText(secondsLeft));
}

quint64 ImporterController::estimatedBytesOfFileUnderWay() const {
    const qint64 measuredMs = lastFinishedMs_ - runStartedMs_;
    if (fileUnderWay_.isEmpty() || bytesDone_ == 0 || measuredMs <= 0) {
        return 0;
    }
    // Never more than the file itself: a file slower than the run so far holds the figures still
    // instead of letting them run ahead of what really arrived.
    const double sinceStart = double(std::max<qint64>(0, now() - fileStartedMs_));
    return std::min(fileUnderWayBytes_, quint64(double(bytesDone_) * sinceStart / double(measuredMs)));
}

void ImporterController::showTransferProgress() {
    if (!downloadQueue) {
        // The run ended without its download's answer (the phone went away).
        progressTimer_.stop();
        return;
    }
    if (deletionUnderway_) {
        return;
    }
    if (std::exchange(summaryStale_, false)) {
        refreshUI();
    }
    const quint64 arrived = bytesDone_ + (stopRequested_ ? 0 : estimatedBytesOfFileUnderWay());
    progress->setValue(bytesTotal_ > 0 ? double(arrived) : double(downloadIndex));
    // Between two files (the phone waits for a group of receipts) the counts still move on.
    if (stopRequested_) {
        return;
    }
    statusLabel->setText(copyingStatus());
}

void ImporterController::notifyEndOfRun(const QString& message) {
    if (now() - runStartedMs_ >= kNotifyAfterMs) {
        toolkit_.notifyIfInactive(message);
    }
}

void ImporterController::stopImport() {
    if (copyCheckStop_) {
        copyCheckStop_->store(true);
        statusLabel->setText(QStringLiteral("Deteniendo la comprobación…"));
        return;
    }
    if (!downloadQueue || deletionUnderway_ || stopRequested_) {
        return;
    }
    stopRequested_ = true;
    stoppedByUser_ = true;
    // What the phone has not started is dropped: the stop waits only for what is arriving.
    if (runCamera_) {
        runCamera_->cancelQueuedDownloads();
    }
    stoppingStatus_ = QStringLiteral("Deteniendo la importación…");
    showStoppingStatus();
    refreshUI();
}

void ImporterController::endRunAfterDownloadsUnderWay(std::function<QString()> message) {
    if (!downloadQueue || deletionUnderway_) {
        return;
    }
    endingMessage_ = std::move(message);
    cutShort_ = true;
    if (!stopRequested_) {
        stopRequested_ = true;
        if (runCamera_) {
            runCamera_->cancelQueuedDownloads();
        }
    }
    if (downloadsInFlight_.isEmpty()) {
        downloadNextFile();
        return;
    }
    // A phone that never answers for the file it was sending must not hold the run open: after a
    // while the run ends without it, and its copy, should it still arrive whole, is recorded then.
    QTimer::singleShot(kEndRunGraceMs, this, [this, generation = runGeneration_] {
        if (downloadQueue && generation == runGeneration_ && endingMessage_) {
            finishImportWithMessage(std::exchange(endingMessage_, nullptr)());
        }
    });
}
