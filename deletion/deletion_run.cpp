#include "app/importer_controller.h"
#include "deletion/photo_assets.h"
#include "ledger/copy_check.h"

#include <QThreadPool>

#include <functional>
#include <memory>

#include <utility>

void ImporterController::deleteItems(const CameraFileList& items, const QString& reason) {
    // What was imported is not known before the record is read.
    if (items.isEmpty() || !camera || records_.loading()) {
        return;
    }
    // Whatever led here, a receipt still in memory never lets an original go.
    if (!receiptsDurableForDeletion()) {
        if (run_) {
            finishImportWithMessage(QStringLiteral("Importación terminada: %1 correctos, %2 con error.")
                                        .arg(run_->tally().verified)
                                        .arg(run_->tally().failed));
        }
        return;
    }
    ++runGeneration_;
    const quint64 generation = runGeneration_;
    // A deletion that closes an import run belongs to it: the run's time counts from the import.
    if (!run_) {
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
            QStringList reasons;
            for (const DeleteFailure& failure : failures) {
                if (!failure.error.description.isEmpty()) {
                    reasons.append(failure.error.description);
                }
            }
            runOnMainThread(controller, [generation, count = failures.size(), reasons](ImporterController& self) {
                if (count > 0 && generation == self.runGeneration_) {
                    self.statusLabel->setText(QStringLiteral("%1 archivo(s) no pudieron borrarse.").arg(count));
                    // The alert at the end says why each one stayed on the phone.
                    self.addDeletionDetails(reasons);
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
                const bool incomplete = error || failed > 0;
                if (generation != self.runGeneration_) {
                    // A later run owns the window now; the outcome is still worth knowing.
                    incomplete ? self.showWarning(message) : self.showInfo(message);
                    return;
                }
                // The import run this deletion closes, if any, ends with it.
                self.closeImportRun();
                self.progress->stopAnimation();
                self.progress->setIndeterminate(false);
                self.progress->setValue(0);
                self.deletionUnderway_ = false;
                self.setBusy(false, message);
                self.refreshFiles();
                const QString details = std::exchange(self.failuresForDeletionAlert_, QString());
                incomplete || !details.isEmpty() ? self.showWarning(message, details)
                                                 : self.showInfo(message, details);
                self.notifyEndOfRun(message);
            });
        });
}

namespace {

/// Below this many bytes of copies to read back, the check is quicker than a trip to another thread
/// and back: it runs at once.
constexpr quint64 kCheckAtOnceBytes = 32 * 1024 * 1024;

struct CopyCheckEntry {
    CameraFilePtr file;
    CopyToCheck copy;
    CopyState state = CopyState::Intact;
};

/// Checks every entry's copy, in order; `checked` is told after each.
void checkEntries(const QString& root, QList<CopyCheckEntry>& entries, const std::function<void(qsizetype)>& checked) {
    QList<CopyToCheck> copies;
    for (const CopyCheckEntry& entry : entries) {
        copies.append(entry.copy);
    }
    checkCopies(root, copies, [&](qsizetype i, CopyState state) {
        entries[i].state = state;
        if (checked) {
            checked(i);
        }
        return true;
    });
}

} // namespace

void ImporterController::checkCopiesThenDelete(const CameraFileList& requested, const QString& reason) {
    if (requested.isEmpty() || !camera || records_.loading()) {
        return;
    }
    if (!receiptsDurableForDeletion()) {
        return;
    }
    // A photo's Live Photo video and edited version leave the phone with it: with it here when their
    // copies are verified too, or not at all.
    const auto nameOf = [this](const CameraFile& file) { return fileNameForFile(file); };
    const AssetDeletion whole =
        withWholeAssets(requested, files, [this](const CameraFile& file) { return isCopyIntact(file); }, nameOf);
    const CameraFileList& items = whole.toDelete;
    addDeletionDetails(whole.reasons);
    // The originals whose copies vouch for them: each copy is read back before its original goes.
    auto entries = std::make_shared<QList<CopyCheckEntry>>();
    quint64 bytes = 0;
    for (const CameraFilePtr& file : items) {
        const Receipt* receipt = receiptForFile(*file);
        if (receipt && receipt->ruta) {
            entries->append({file, CopyToCheck{*receipt->ruta, receipt->tamano.value_or(0), receipt->huella}});
            bytes += receipt->tamano.value_or(0);
        }
    }
    const quint64 generation = ++runGeneration_;
    const auto conclude = [entries, generation, items, reason, phone = camera](ImporterController& self) {
        if (generation != self.runGeneration_) {
            return;
        }
        self.deletionUnderway_ = false;
        QSet<const CameraFile*> kept;
        QStringList why;
        for (const CopyCheckEntry& entry : *entries) {
            if (entry.state != CopyState::Intact) {
                kept.insert(entry.file.get());
                why.append(QStringLiteral("%1: %2; el original queda en el iPhone")
                               .arg(self.fileNameForFile(*entry.file), copyStateReason(entry.state)));
            }
        }
        CameraFileList checked;
        for (const CameraFilePtr& file : items) {
            if (!kept.contains(file.get())) {
                checked.append(file);
            }
        }
        self.addDeletionDetails(why);
        // A file kept for its copy keeps the other files of its photo too.
        const AssetDeletion together = withWholeAssets(
            checked, self.files, [](const CameraFile&) { return false; },
            [&self](const CameraFile& file) { return self.fileNameForFile(file); });
        self.addDeletionDetails(together.reasons);
        const CameraFileList& remaining = together.toDelete;
        if (!remaining.isEmpty() && self.camera == phone) {
            self.deleteItems(remaining, reason);
            return;
        }
        if (self.run_) {
            self.run_->noteFailure(std::exchange(self.failuresForDeletionAlert_, QString()));
            self.finishImportWithMessage(QStringLiteral("Importación terminada: %1 correctos, %2 con error.")
                                             .arg(self.run_->tally().verified)
                                             .arg(self.run_->tally().failed));
            return;
        }
        const QString message =
            why.isEmpty() ? QStringLiteral("No se borró nada: ninguno de estos archivos puede dejar el iPhone sin "
                                           "los demás de su foto.")
                          : QStringLiteral("No se borró nada: ninguna copia coincide con la que se importó.");
        self.progress->setValue(0);
        self.setBusy(false, message);
        self.showInfo(message, std::exchange(self.failuresForDeletionAlert_, QString()));
    };
    if (bytes < kCheckAtOnceBytes) {
        checkEntries(destinationRoot, *entries, {});
        conclude(*this);
        return;
    }
    deletionUnderway_ = true;
    setBusy(true, QStringLiteral("Comprobando las copias antes de borrar…"));
    progress->setIndeterminate(false);
    progress->stopAnimation();
    progress->setMaxValue(double(entries->size()));
    progress->setValue(0);
    QThreadPool::globalInstance()->start([controller = QPointer(this), entries, root = destinationRoot, generation,
                                          conclude] {
        QElapsedTimer sinceReport;
        sinceReport.start();
        checkEntries(root, *entries, [&](qsizetype i) {
            if (sinceReport.elapsed() >= 250) {
                sinceReport.restart();
                runOnMainThread(controller, [checked = i + 1, total = entries->size(), generation](ImporterController& self) {
                    if (generation == self.runGeneration_) {
                        self.progress->setValue(double(checked));
                        self.statusLabel->setText(QStringLiteral("Comprobando las copias antes de borrar: %1 de %2…")
                                                      .arg(checked)
                                                      .arg(total));
                    }
                });
            }
        });
        runOnMainThread(controller, conclude);
    });
}

void ImporterController::addDeletionDetails(const QStringList& lines) {
    if (lines.isEmpty()) {
        return;
    }
    if (!failuresForDeletionAlert_.isEmpty()) {
        failuresForDeletionAlert_ += QLatin1Char('\n');
    }
    failuresForDeletionAlert_ += lines.join(QLatin1Char('\n'));
}

std::pair<QString, QString> ImporterController::copyCheckSummary(const RecordedCopiesCheck& check) {
    QString title = QStringLiteral("Copias comprobadas: %1 (%2 por su contenido, %3 solo por su tamaño). "
                                   "Faltan %4 y cambiaron %5.")
                        .arg(check.checked)
                        .arg(check.byContent)
                        .arg(check.checked - check.byContent)
                        .arg(check.missing.size())
                        .arg(check.changed.size());
    if (check.stopped) {
        title = QStringLiteral("Comprobación detenida. ") + title;
    }
    QStringList details;
    for (const QString& path : check.missing) {
        details.append(QStringLiteral("Falta: %1").arg(path));
    }
    for (const QString& path : check.changed) {
        details.append(QStringLiteral("Cambió: %1").arg(path));
    }
    return {title, details.join(QLatin1Char('\n'))};
}

void ImporterController::checkAllCopies() {
    if (busy || records_.loading() || copyCheckStop_) {
        return;
    }
    if (!receiptsDurableForDeletion()) {
        return;
    }
    copyCheckStop_ = std::make_shared<std::atomic<bool>>(false);
    setBusy(true, QStringLiteral("Comprobando las copias…"));
    refreshUI();
    progress->setIndeterminate(false);
    progress->stopAnimation();
    progress->setMaxValue(double(std::max<qsizetype>(1, receipts().size())));
    progress->setValue(0);
    QThreadPool::globalInstance()->start([controller = QPointer(this), record = receipts(), root = destinationRoot,
                                          stop = copyCheckStop_] {
        QElapsedTimer sinceReport;
        sinceReport.start();
        const RecordedCopiesCheck check =
            checkRecordedCopies(root, record, [&](qsizetype done, qsizetype total) {
                if (sinceReport.elapsed() >= 250) {
                    sinceReport.restart();
                    runOnMainThread(controller, [done, total](ImporterController& self) {
                        self.progress->setValue(double(done));
                        self.statusLabel->setText(
                            QStringLiteral("Comprobando las copias: %1 de %2…").arg(done).arg(total));
                    });
                }
                return !stop->load();
            });
        runOnMainThread(controller, [check](ImporterController& self) {
            self.copyCheckStop_.reset();
            const auto [title, details] = copyCheckSummary(check);
            self.progress->setValue(0);
            self.setBusy(false, title);
            // Copies found gone or changed no longer count as imported.
            self.refreshImportStates();
            self.showInfo(title, details);
        });
    });
}
