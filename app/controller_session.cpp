#include "app/importer_controller.h"
#include "files/formatting.h"
#include "ledger/file_identity.h"

#include <QLocale>

#include <algorithm>
#include <utility>

void ImporterController::startBrowsing() {
    if (!environment_.browserFactory) {
        return;
    }
    browser = environment_.browserFactory();
    if (!browser) {
        return;
    }
    browser->setDelegate(this);
    browser->setBrowsedDeviceTypeMask(DeviceTypeMask::Camera | DeviceTypeMask::Local);
    browser->start();
}

void ImporterController::deviceBrowserDidAddDevice(DeviceBrowser&, const DevicePtr& device, bool) {
    auto cameraDevice = std::dynamic_pointer_cast<CameraDevice>(device);
    if (camera || !cameraDevice) {
        return;
    }
    camera = cameraDevice;
    resetThumbnails();
    // A new connection starts a new catalogue: earlier failures no longer describe it.
    failureReasons_.clear();
    camera->setDelegate(this);
    if (camera->supportsHEIF()) {
        camera->setMediaPresentation(MediaPresentation::OriginalAssets);
    }
    deviceLabel->setText(QStringLiteral("iPhone: %1").arg(camera->name().value_or(QStringLiteral("detectado"))));
    setBusyUnlessRunning(true, QStringLiteral("Abriendo el iPhone y leyendo su catálogo…"));
    showCatalogueProgress(true);
    camera->requestOpenSession();
}

void ImporterController::deviceBrowserDidRemoveDevice(DeviceBrowser&, const DevicePtr& device, bool) {
    if (camera && device.get() == camera.get()) {
        clearCameraWithStatus(QStringLiteral("iPhone desconectado. Volvé a conectarlo para continuar."));
    }
}

void ImporterController::deviceBrowserIsWaitingForDevice(DeviceBrowser&, const QString& status) {
    // A held phone's own state is what the status line tells.
    if (camera) {
        return;
    }
    setBusy(false, status.isEmpty() ? connectPhoneHint() : status);
}

void ImporterController::didRemoveDevice(CameraDevice& device) {
    if (isHeld(device)) {
        clearCameraWithStatus(QStringLiteral("iPhone desconectado. Volvé a conectarlo para continuar."));
    }
}

void ImporterController::deviceDidOpenSession(CameraDevice& device, const MaybeError& error) {
    // Only the held phone is our delegate's business; a report of another device changes nothing.
    if (!isHeld(device)) {
        return;
    }
    const bool listing = !error && !device.isAccessRestrictedAppleDevice();
    showCatalogueProgress(listing);
    if (error) {
        // The backend's sentence says what happened and what to do; its library's words go to the log.
        if (!error->details.isEmpty()) {
            qWarning("No se pudo abrir el iPhone: %s", qPrintable(error->details));
        }
        setBusyUnlessRunning(false, error->description.isEmpty() ? QStringLiteral("No se pudo abrir el iPhone.")
                                                                 : error->description);
    } else if (!listing) {
        setBusyUnlessRunning(false, device.accessRequest().value_or(QStringLiteral(
                                        "Desbloqueá el iPhone y confirmá que confiás en esta computadora.")));
    } else {
        setBusyUnlessRunning(true, QStringLiteral("Leyendo fotos y videos originales…"));
    }
}

void ImporterController::deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice& device) {
    if (!isHeld(device)) {
        return;
    }
    // Thumbnails refused while the phone was locked or still listing are worth one more request.
    thumbnails_.forgetFailures();
    showCatalogueProgress(false);
    refreshFiles();
    // Ready is not yet true while a large record is still being read: the controls wait for it too.
    setBusyUnlessRunning(false, records_.loading() ? readingRecordStatus() : readyStatus(device));
}

QString ImporterController::readyStatus(const CameraDevice& device) {
    QString status = QStringLiteral("Listo para importar. Los originales se ordenan desde el más antiguo.");
    for (const std::optional<QString>& note : {device.connectionNote(), device.catalogueNote()}) {
        if (note) {
            status += QLatin1Char(' ') + *note;
        }
    }
    return status;
}

QString ImporterController::readingRecordStatus() {
    return QStringLiteral("Leyendo el registro de importación…");
}

void ImporterController::deviceDidCloseSession(CameraDevice&, const MaybeError& error) {
    if (error) {
        showError(error->description);
    }
}

void ImporterController::cameraDeviceDidEnableAccessRestriction(CameraDevice& device) {
    if (!isHeld(device)) {
        return;
    }
    // A locked phone refuses every download: going on would only fail the rest of the run one by one.
    // The run ends once the files arriving are in and recorded, so that its summary counts them.
    if (run_ && !deletionUnderway() && camera == run_->phone()) {
        stoppingStatus_ = QStringLiteral("El iPhone se bloqueó: terminando la importación…");
        showStoppingStatus();
        endRunAfterDownloadsUnderWay([run = std::weak_ptr(run_)]() -> QString {
            const std::shared_ptr<ImportRun> ended = run.lock();
            return QStringLiteral("El iPhone se bloqueó durante la importación: %1 correctos, %2 con error, "
                                  "%3 pendientes. Desbloquealo para continuar.")
                .arg(ended ? ended->tally().verified : 0)
                .arg(ended ? ended->tally().failed : 0)
                .arg(ended ? ended->unfinished() : 0);
        });
        return;
    }
    showCatalogueProgress(false);
    setBusyUnlessRunning(false, QStringLiteral("El iPhone está bloqueado. Desbloquealo para continuar."));
}

void ImporterController::cameraDeviceDidRemoveAccessRestriction(CameraDevice& device) {
    if (isHeld(device)) {
        thumbnails_.forgetFailures();
        showCatalogueProgress(true);
        setBusyUnlessRunning(true, QStringLiteral("iPhone desbloqueado; leyendo el catálogo…"));
    }
}

void ImporterController::cameraDeviceDidAddItems(CameraDevice& device, const QList<CameraItemPtr>& items) {
    if (!isHeld(device)) {
        return;
    }
    mergeAddedFiles(items);
    if (catalogueListing_ && !runUnderway()) {
        statusLabel->setText(QStringLiteral("Leyendo el catálogo: %1 fotos y videos encontrados…")
                                 .arg(displayLocale().toString(qlonglong(catalogue_.size()))));
    }
}

void ImporterController::cameraDeviceDidRemoveItems(CameraDevice& device, const QList<CameraItemPtr>&) {
    if (isHeld(device)) {
        refreshFiles();
    }
}

void ImporterController::cameraDeviceDidRenameItems(CameraDevice& device, const QList<CameraItemPtr>&) {
    if (isHeld(device)) {
        refreshFiles();
    }
}

void ImporterController::cameraDeviceDidChangeCapability(CameraDevice& device) {
    if (isHeld(device)) {
        refreshUI();
    }
}

void ImporterController::cameraDeviceDidReportCatalogueProgress(CameraDevice& device, qsizetype read,
                                                                qsizetype total) {
    // A run's own progress owns the status line; without a total, the files arriving are counted.
    if (!isHeld(device) || runUnderway() || total <= 0) {
        return;
    }
    progress->stopAnimation();
    progress->setIndeterminate(false);
    progress->setMaxValue(double(total));
    progress->setValue(double(read));
    const QLocale locale = displayLocale();
    setBusy(true, QStringLiteral("Leyendo el catálogo: %1 de %2…")
                      .arg(locale.toString(qint64(read)), locale.toString(qint64(total))));
}

void ImporterController::cameraDeviceDidReportDeletionPreparation(CameraDevice& device, const QString& status) {
    if (isHeld(device) && deletionUnderway()) {
        statusLabel->setText(status);
    }
}

void ImporterController::refreshFiles() {
    // The table keeps row numbers across a reload; a row number now names another file, and a
    // deletion confirmed on it would delete a file the user never picked.
    const CameraFileList selected = selectedFiles();
    CameraFileList list;
    if (camera) {
        if (const std::optional<QList<CameraItemPtr>> items = camera->mediaFiles()) {
            list.reserve(items->size());
            for (const CameraItemPtr& item : *items) {
                if (auto file = std::dynamic_pointer_cast<CameraFile>(item)) {
                    list.append(std::move(file));
                }
            }
        }
    }
    catalogue_.reset(std::move(list), [this](const CameraFile& file) { return isFileImported(file); });
    tableView->reloadData();
    selectFilesAfterReload(selected);
    refreshUI();
}

void ImporterController::selectFilesAfterReload(const CameraFileList& selected) {
    const QList<int> rows = catalogue_.rowsOf(selected);
    // Compared element by element: Qt's own comparison hands memcmp a null pointer for empty lists.
    const QList<int> current = tableView->selectedRows();
    if (std::equal(rows.cbegin(), rows.cend(), current.cbegin(), current.cend())) {
        return;
    }
    // The refresh re-evaluates the controls once at its end, not at every change of the selection.
    const bool wasRestoring = std::exchange(restoringSelection_, true);
    if (rows.isEmpty()) {
        tableView->deselectAll();
    } else {
        tableView->selectRows(rows, false);
    }
    restoringSelection_ = wasRestoring;
}

void ImporterController::mergeAddedFiles(const QList<CameraItemPtr>& items) {
    const QList<int> newRows =
        catalogue_.merge(items, [this](const CameraFile& file) { return isFileImported(file); });
    if (newRows.isEmpty()) {
        return;
    }
    tableView->insertRows(newRows);
    refreshUI();
}

void ImporterController::clearCameraWithStatus(const QString& status) {
    if (camera) {
        camera->setDelegate(nullptr);
    }
    camera.reset();
    catalogue_.clear();
    resetThumbnails();
    // The run under way (import or deletion) is abandoned: its phone is gone. An import ends as a
    // lock ends it, without waiting: the record is settled, so that no receipt stays in memory only
    // while the window may offer to delete what it vouches for.
    if (run_ && !deletionUnderway()) {
        finishImportWithMessage(QStringLiteral("El iPhone se desconectó durante la importación."));
    }
    closeImportRun();
    deletion_.reset();
    busy = false;
    deviceLabel->setText(QStringLiteral("iPhone: no conectado"));
    tableView->deselectAll();
    tableView->reloadData();
    showCatalogueProgress(false);
    setBusy(false, status);
    refreshUI();
}

void ImporterController::showCatalogueProgress(bool listing) {
    catalogueListing_ = listing;
    if (runUnderway()) {
        return;
    }
    if (listing) {
        progress->setIndeterminate(true);
        progress->startAnimation();
    } else {
        progress->stopAnimation();
        progress->setIndeterminate(false);
        progress->setValue(0);
    }
}
