#include "app/importer_controller.h"

#include <utility>

void ImporterController::deleteItems(const CameraFileList& items, const QString& reason) {
    // What was imported is not known before the record is read.
    if (items.isEmpty() || !camera || recordLoading_) {
        return;
    }
    // Whatever led here, a receipt still in memory never lets an original go.
    if (!receiptsDurableForDeletion()) {
        if (downloadQueue) {
            finishImportWithMessage(QStringLiteral("Importación terminada: %1 correctos, %2 con error.")
                                        .arg(successfulCount)
                                        .arg(failedCount));
        }
        return;
    }
    ++runGeneration_;
    const quint64 generation = runGeneration_;
    // A deletion that closes an import run belongs to it: the run's time counts from the import.
    if (!downloadQueue) {
        runStartedMs_ = now();
    }
    deletionUnderway_ = true;
    setBusy(true, reason);
    progress->setIndeterminate(true);
    progress->startAnimation();
    const QPointer controller(this);
    camera->requestDeleteFiles(
        items,
        [controller, generation](QList<DeleteFailure> failures) {
            runOnMainThread(controller, [generation, count = failures.size()](ImporterController& self) {
                if (count > 0 && generation == self.runGeneration_) {
                    self.statusLabel->setText(QStringLiteral("%1 archivo(s) no pudieron borrarse.").arg(count));
                }
            });
        },
        [controller, generation](DeleteResult result, MaybeError error) {
            runOnMainThread(controller, [generation, result = std::move(result),
                                         error = std::move(error)](ImporterController& self) {
                const qsizetype deleted = result.deleted ? result.deleted->size() : 0;
                const qsizetype failed = result.failed ? result.failed->size() : 0;
                const QString message =
                    error ? QStringLiteral("Borrado incompleto: %1").arg(error->description)
                          : QStringLiteral("Borrado terminado: %1 correctos, %2 con error.").arg(deleted).arg(failed);
                if (generation != self.runGeneration_) {
                    // A later run owns the window now; the outcome is still worth knowing.
                    self.showInfo(message);
                    return;
                }
                self.progress->stopAnimation();
                self.progress->setIndeterminate(false);
                self.progress->setValue(0);
                self.downloadQueue.reset();
                self.deletionUnderway_ = false;
                self.runCamera_.reset();
                self.setBusy(false, message);
                self.refreshFiles();
                self.showInfo(message, std::exchange(self.failuresForDeletionAlert_, QString()));
                self.notifyEndOfRun(message);
            });
        });
}
