// The import run as the window and the command line start it: the controller asks the phone for the
// run's files, measures and records each copy, and ends the run; the run's own state is an ImportRun.

#include "app/importer_controller.h"
#include "device/main_thread.h"
#include "files/file_names.h"
#include "files/folders.h"
#include "ledger/file_identity.h"
#include "ledger/record_store.h"

#include <QFileInfo>

/// What a download carries from its request to its completion.
struct ImporterController::DownloadRequest {
    QString requestedName;
    /// The day folder, held open: the copy is looked for and flushed there, not through its path.
    std::shared_ptr<OpenFolder> folder;
    CameraFilePtr file;
    /// The phone the file came from: the receipt is keyed with it even when the completion arrives
    /// after the phone went away, so that the copy is recognised when the phone comes back.
    CameraDevicePtr device;
    /// The run that asked for it; the answer advances that run only while it is the one running.
    std::shared_ptr<ImportRun> run;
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
    run_ = std::make_shared<ImportRun>(list, camera, now());
    runStartedMs_ = now();
    waitingForGroup_ = false;
    progress->stopAnimation();
    progress->setIndeterminate(false);
    progress->setMaxValue(run_->barMaximum());
    progress->setValue(0);
    setBusy(true, QStringLiteral("Preparando %1 archivo(s)…").arg(list.size()));
    downloadNextFile();
}

void ImporterController::downloadNextFile() {
    // A run already ended (a full disk or a stop ended it from inside an answer) goes no further.
    if (!run_) {
        return;
    }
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
        if (!camera || camera != run_->phone()) {
            finishImportWithMessage(QStringLiteral("El iPhone se desconectó durante la importación."));
            return;
        }
        // Checked before the end of the queue: a stop asked for during the last file still deletes nothing.
        if (run_->stopRequested()) {
            if (!run_->arriving().isEmpty()) {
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
            const std::function<QString()> ending = run_->takeEndingMessage();
            finishImportWithMessage(ending ? ending()
                                           : QStringLiteral("Importación detenida: %1 correctos, %2 con error, %3 pendientes.")
                                                 .arg(run_->tally().verified)
                                                 .arg(run_->tally().failed)
                                                 .arg(run_->unfinished()));
            return;
        }
        const CameraFilePtr file = run_->nextToAsk();
        if (!file) {
            if (!run_->arriving().isEmpty()) {
                showFailedRows();
                return;
            }
            break;
        }
        if (!run_->mayAskForAnother()) {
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
        std::variant<std::shared_ptr<OpenFolder>, Error> opened = openFolderForFile(*file);
        if (const Error* folderError = std::get_if<Error>(&opened)) {
            noteFailure(fileKey(*file, camera.get()), fileNameForFile(*file),
                        QStringLiteral("No se pudo crear la carpeta"), folderError->description);
            run_->skipped(file, now());
            failedRowsToShow = true;
            folderFailure = QStringLiteral("Error creando carpeta: %1").arg(folderError->description);
            continue;
        }
        DownloadRequest request{fileNameForDisk(fileNameForFile(*file)),
                                std::get<std::shared_ptr<OpenFolder>>(std::move(opened)),
                                file,
                                camera,
                                run_,
                                metadataDirectory(),
                                std::make_shared<DownloadReport>()};
        if (run_->asked(file, request.requestedName)) {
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
                postToMainThread(controller, [request, savedName = std::move(savedName),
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
    if (deleteAfterImportCheckbox->isOn() && !run_->verified().isEmpty()) {
        // Only copies that are still there, whole, let their original go.
        CameraFileList stillVerified;
        for (const CameraFilePtr& file : run_->verified()) {
            // Deleting a photo whose edits were not copied would lose the edits.
            if (isCopyIntact(*file) && !run_->companionFailed(*file)) {
                stillVerified.append(file);
            }
        }
        if (!stillVerified.isEmpty()) {
            checkCopiesThenDelete(stillVerified,
                                  QStringLiteral("Borrando del iPhone únicamente las copias verificadas…"), run_->failures());
            return;
        }
    }
    finishImportWithMessage(QStringLiteral("Importación terminada: %1 correctos, %2 con error.")
                                .arg(run_->tally().verified)
                                .arg(run_->tally().failed));
}

void ImporterController::completeDownload(const DownloadRequest& request, const QString& savedName,
                                          const MaybeError& error) {
    const bool ofThisRun = run_ && request.run == run_;
    // A completion of an abandoned run (its phone went away and a new run has started since) must
    // neither advance the new run nor record anything in its name. One of a run that ended early
    // (the phone locked) still records a whole copy, so that it is not made twice.
    if (!ofThisRun && !request.run->recordsLateCopies()) {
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
    const bool wasOldest = run_->answered(request.file);
    // A request the phone dropped before starting it (a stop) is neither done nor failed: the file
    // stays pending, and the run counts it so.
    // A copy that found the disk full is no fault of the file: it stays pending with the rest, and
    // the run stops once instead of failing every file after it for the same reason.
    const bool noSpace = error && isNoSpaceError(*error);
    if (error && (isCancelledDownload(*error) || noSpace)) {
        if (wasOldest || run_->stopRequested()) {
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
        run_->countVerified(request.file, now());
        noteCompanionFailures(request);
        records_.startGroupIfDue();
    } else {
        run_->countFailed(request.file, now());
        // A download the phone did not complete was never copied; a copy of the wrong size was.
        const QString headline =
            error ? QStringLiteral("No se pudo copiar") : QStringLiteral("No se verificó");
        const QString reason = error ? error->description : sizeMismatchReason(localSize, reportedSize);
        statusLabel->setText(QStringLiteral("%1 %2: %3").arg(headline, request.requestedName, reason));
        noteFailure(fileKey(*request.file, request.device.get()), request.requestedName, headline, reason);
        run_->lastFolder.reset();
    }
    // Only this file's row can have changed: its state, with the summary's counts, or why it failed.
    const qsizetype row = catalogue_.rowOf(request.file);
    if (verified) {
        // The summary's counts follow on the timer's next tick.
        if (catalogue_.noteImported(row, true)) {
            tableView->reloadCells(int(row), {stateColumn_});
            run_->markSummaryStale();
        }
    } else if (row >= 0) {
        tableView->reloadCells(int(row), {stateColumn_});
    }
    if (wasOldest || run_->stopRequested()) {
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
    if (!run_) {
        commitPendingReceipts();
    }
    updateImportStateOfRow(catalogue_.rowOf(request.file));
}

void ImporterController::noteCompanionFailures(const DownloadRequest& request) {
    if (!request.report || request.report->failed.isEmpty()) {
        return;
    }
    if (request.run) {
        request.run->noteCompanionFailure(*request.file);
    }
    const QString reason = QStringLiteral("no se copió su archivo de edición (%1); el original no se borra "
                                          "del iPhone al terminar la importación")
                               .arg(request.report->failed.join(QStringLiteral("; ")));
    noteFailure(fileKey(*request.file, request.device.get()), request.requestedName, QString(), reason);
}

void ImporterController::recordKeeperFlushedGroup(bool recorded) {
    if (!run_) {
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
    // A copy that differs or is gone has nothing on the disk that vouches for it.
    const bool differs = why != TakenBackBecause::NotSaved;
    const QString headline =
        differs ? QStringLiteral("No se verificó") : QStringLiteral("No se pudo guardar el registro de importación");
    QString reason;
    if (why == TakenBackBecause::CopyDiffers) {
        reason = QStringLiteral("la copia guardada no coincide con lo que envió el iPhone");
    } else if (why == TakenBackBecause::CopyGone) {
        reason = QStringLiteral("la copia ya no está en el destino");
    }
    QSet<const CameraFile*> takenFiles;
    for (const PendingReceipt& pending : taken) {
        noteFailure(pending.staged.key, lastPathComponent(pending.staged.copyPath), headline, reason);
        takenFiles.insert(pending.file.get());
    }
    if (run_) {
        run_->takeBack(takenFiles);
    }
    // Their rows showed them imported. A copy that differs, or went, is gone from the disk; one whose
    // receipt was not saved is still there, and its row asks the disk.
    for (qsizetype row = 0; row < catalogue_.size(); ++row) {
        if (!takenFiles.contains(catalogue_.at(row).get())) {
            continue;
        }
        if (differs) {
            catalogue_.noteImported(row, false);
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
    const std::shared_ptr<ImportRun> run = run_;
    finishImportWithMessage(QStringLiteral("La importación se detuvo: no se pudo guardar el registro. "
                                           "%1 correctos, %2 con error.")
                                .arg(run->tally().verified)
                                .arg(run->tally().failed));
    // The record cannot be written now: the downloads still under way are not recorded one by one
    // after it, each failing with a sheet of its own. Their copies stay for a later run to adopt.
    run->forbidLateCopies();
}

StagedReceipt ImporterController::stagedReceiptFor(const DownloadRequest& request, const QString& localPath,
                                                   quint64 localSize) const {
    Receipt receipt;
    receipt.ruta = localPath;
    receipt.tamano = localSize;
    receipt.importado = QDateTime::currentDateTimeUtc();
    receipt.dispositivo = request.device->name().value_or(QStringLiteral("iPhone"));
    // What the disk gives back is checked against the bytes as they arrived, not as they are in
    // memory at the flush: a copy changed in between must not vouch for itself.
    if (request.report && !request.report->digest.isEmpty()) {
        receipt.huella = request.report->digest;
    }
    return StagedReceipt{fileKey(*request.file, request.device.get()), std::move(receipt), localPath,
                         request.folder, request.report ? request.report->saved : QStringList()};
}

void ImporterController::recordVerifiedCopy(const DownloadRequest& request, const QString& localPath,
                                            quint64 localSize) {
    records_.stage(stagedReceiptFor(request, localPath, localSize), request.file);
}

void ImporterController::showOldestDownloadUnderWay() {
    run_->followOldestArriving(now());
    if (run_->fileUnderWay().isEmpty()) {
        return;
    }
    if (run_->stopRequested()) {
        showStoppingStatus();
    } else if (run_->firstProgressShown() || toolkit_.namesEveryFile()) {
        statusLabel->setText(run_->copyingStatus(now()));
    }
}

void ImporterController::finishImportWithMessage(const QString& message) {
    // The run's failures and copies are still said once it is closed.
    const std::shared_ptr<ImportRun> run = run_;
    const bool leftUndone = run->leftUndone();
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
        showWarning(message, run->failures().join(QLatin1Char('\n')));
    } else {
        showEndOfImport(*run, message);
    }
    notifyEndOfRun(message);
}

void ImporterController::closeImportRun() {
    if (!run_) {
        return;
    }
    // Downloads still arriving may record whole copies when they come, so that none is made twice.
    run_->abandonArriving();
    settleRecord();
    waitingForGroup_ = false;
    progressTimer_.stop();
    // The bar stays where the run left it: a bar back at nothing would be the last thing a screen
    // reader says of a finished run.
    progress->setValue(run_->barValue(now(), false));
    lastTally_ = run_->tally();
    run_.reset();
}

qint64 ImporterController::now() const {
    return environment_.clock ? environment_.clock() : monotonic_.elapsed();
}

void ImporterController::noteFailure(const QString& key, const QString& name, const QString& headline,
                                     const QString& reason) {
    const QString said = headline.isEmpty() || reason.isEmpty() ? QString(headline + reason)
                                                                : QString(headline + QStringLiteral(": ") + reason);
    failureReasons_.insert(key, said);
    if (run_) {
        run_->noteFailure(QStringLiteral("%1: %2").arg(name, said));
    }
}

void ImporterController::showTransferProgress() {
    if (!run_) {
        // The run ended without its download's answer (the phone went away).
        progressTimer_.stop();
        return;
    }
    if (deletionUnderway()) {
        return;
    }
    if (run_->takeSummaryStale()) {
        refreshUI();
    }
    progress->setValue(run_->barValue(now(), !run_->stopRequested()));
    // Between two files (the phone waits for a group of receipts) the counts still move on.
    if (run_->stopRequested()) {
        return;
    }
    statusLabel->setText(run_->copyingStatus(now()));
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
    if (!run_ || deletionUnderway() || run_->stopRequested()) {
        return;
    }
    run_->requestStop(true);
    // What the phone has not started is dropped: the stop waits only for what is arriving.
    if (run_->phone()) {
        run_->phone()->cancelQueuedDownloads();
    }
    stoppingStatus_ = QStringLiteral("Deteniendo la importación…");
    showStoppingStatus();
    refreshUI();
}

void ImporterController::endRunAfterDownloadsUnderWay(std::function<QString()> message) {
    if (!run_ || deletionUnderway()) {
        return;
    }
    const bool stopping = run_->stopRequested();
    run_->cutShort(std::move(message));
    if (!stopping && run_->phone()) {
        run_->phone()->cancelQueuedDownloads();
    }
    if (run_->arriving().isEmpty()) {
        downloadNextFile();
        return;
    }
    // A phone that never answers for the file it was sending must not hold the run open: after a
    // while the run ends without it, and its copy, should it still arrive whole, is recorded then.
    QTimer::singleShot(kEndRunGraceMs, this, [this, run = std::weak_ptr(run_)] {
        if (run_ && run_ == run.lock() && run_->hasEndingMessage()) {
            finishImportWithMessage(run_->takeEndingMessage()());
        }
    });
}
