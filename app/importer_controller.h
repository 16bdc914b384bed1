#pragma once

#include "app/catalogue_view.h"
#include "deletion/confirmations.h"
#include "deletion/deletion_run.h"
#include "device/camera_service.h"
#include "import/import_run.h"
#include "ledger/copy_check.h"
#include "ledger/import_record.h"
#include "ledger/record_keeper.h"
#include "ledger/record_store.h"
#include "preview/thumbnail_cache.h"
#include "ui/toolkit.h"

#include <QCache>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QString>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <variant>

/// A run shorter than this ends in front of the user; a longer one may end behind other windows.
inline constexpr qint64 kNotifyAfterMs = 5000;

/// How long a run whose phone locked waits for the downloads under way before it ends without them.
inline constexpr int kEndRunGraceMs = 5000;

/// The setting that holds the destination root's absolute path.
inline const QString kDestinationRootKey = QStringLiteral("DestinationRoot");
/// The batch size last chosen in the pop-up.
inline const QString kBatchSizeKey = QStringLiteral("BatchSize");
/// The main window's place and size when the program last ended, as the toolkit gives them.
inline const QString kWindowGeometryKey = QStringLiteral("WindowGeometry");

/// The destination root: the one given for this run, else the saved setting, else "Fotos y Videos"
/// in the user's pictures folder.
QString chosenDestinationRoot(const std::optional<QString>& override, QSettings* settings);

/// The disk that holds a folder: what it is called and how many bytes it has free (-1: unknown).
struct DiskSpace {
    QString name;
    qint64 available = -1;
};

/// The disk of `path` as the system reports it.
DiskSpace diskSpaceOf(const QString& path);

/// Where the controller's collaborators come from; the executable and the tests wire them.
struct ControllerEnvironment {
    Toolkit* toolkit = nullptr;          ///< not owned; outlives the controller
    QSettings* settings = nullptr;       ///< not owned; holds DestinationRoot and the window's choices
    DeviceBrowserFactory browserFactory; ///< may be empty: no phone is ever found
    /// A destination for this run only; the saved setting is neither read nor written for it.
    std::optional<QString> destinationOverride;
    /// Milliseconds from any fixed point, never going back; empty: the system's monotonic clock.
    std::function<qint64()> clock = {};
    /// Runs a group's flush away from the main thread; empty: the controller's own writer thread.
    std::function<void(std::function<void()>)> recordWriter = {};
    /// The disk of a folder; empty: diskSpaceOf().
    std::function<DiskSpace(const QString&)> diskSpace = {};
};

/// The importer: holds every piece of the running application's state and carries every operation.
/// It lives on the main thread; every member is read and written there only. Completions of camera
/// requests reach it through the main thread's event queue and do nothing once it is gone.
class ImporterController final : public QObject,
                                 public ApplicationDelegate,
                                 public DeviceBrowserDelegate,
                                 public CameraDeviceDelegate,
                                 public TableDataSource,
                                 public RecordKeeperDelegate,
                                 private DeletionRunHost {
    Q_OBJECT

public:
    explicit ImporterController(ControllerEnvironment environment, QObject* parent = nullptr);
    ~ImporterController() override;

    /// The destination's import record, as the keeper holds it.
    ImportRecord& receipts() { return records_.record(); }
    const ImportRecord& receipts() const { return records_.record(); }
    /// The phone held open; null when none.
    const CameraDevicePtr& heldPhone() const { return camera; }
    /// The held phone's photos and videos, in the table's order.
    const CameraFileList& catalogue() const { return catalogue_.files(); }
    /// The absolute path of the destination root.
    const QString& destination() const { return destinationRoot; }
    /// Whether a run, or the phone's opening, holds the window: no second run may start.
    bool isBusy() const { return busy; }
    /// The import run under way; null when none runs.
    const ImportRun* importRun() const { return run_.get(); }
    /// What the import run under way, or else the last one, has done.
    ImportTally runTally() const { return run_ ? run_->tally() : lastTally_; }

    // Start-up and shut-down.
    void applicationDidFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
    void applicationWillTerminate() override;
    /// Closing the window in the middle of a run asks first; the window stays until the user confirms.
    bool windowShouldClose() override;
    /// The menu's "Salir": asks first in the middle of a run.
    void terminate();
    void buildMenu();
    void buildWindow();
    /// The status line before any phone: what the user does to connect one.
    static QString connectPhoneHint();
    /// The window is the user's again: copies deleted or changed meanwhile turn pending.
    void windowDidBecomeKey();

    // File identity.
    QString fileNameForFile(const CameraFile& file) const;
    std::optional<QDateTime> dateForFile(const CameraFile& file) const;
    /// The key under which the held phone's file is recorded.
    QString keyForFile(const CameraFile& file) const;
    /// The file's receipt: under its key, or else under the key the phone's other connection wrote for
    /// it. Null when the file was never recorded.
    const Receipt* receiptForFile(const CameraFile& file) const;

    // The import record.
    QString metadataDirectory() const;
    QString receiptsURL() const;
    /// Reads the destination's record: at once when it is small, otherwise on another thread while the
    /// window and the phone go on; nothing is imported or deleted until it is there.
    void loadReceipts();
    /// Whether the record of the destination has been read (a large one is read on another thread).
    bool recordReady() const { return !records_.loading(); }
    /// Answers whether the record was written; a failure has been shown.
    bool saveReceipts();
    /// Why the record cannot take `plannedReceipts` more receipts now (its folder, the file, the
    /// space for it), or nullopt.
    std::optional<QString> recordWriteProblem(qsizetype plannedReceipts);
    bool isFileImported(const CameraFile& file) const;
    /// Whether the file's copy is there, whole, reached from the destination without following a
    /// symbolic link at any level: what a deletion asks before an original may go.
    bool isCopyIntact(const CameraFile& file) const;
    CameraFileList remainingFiles() const;
    /// Looks at every copy on disk again and updates the rows whose state changed.
    void refreshImportStates();

    // Destination folders and names.
    /// The file's day folder, created with its parents. On failure `error` receives the system's
    /// description; the location is answered in every case.
    QString folderForFile(const CameraFile& file, std::optional<Error>& error);
    /// The same, held open: a download goes into the folder that was checked, whatever its path leads
    /// to later. A symbolic link at any level below the destination fails, naming it.
    std::variant<std::shared_ptr<OpenFolder>, Error> openFolderForFile(const CameraFile& file);
    /// Where the file's day folder is, made or not.
    QString dayFolderPath(const CameraFile& file) const;
    void chooseDestination();
    void revealDestination();

    // Device session and catalogue.
    void startBrowsing();
    void refreshFiles();
    void clearCameraWithStatus(const QString& status);
    void deviceBrowserDidAddDevice(DeviceBrowser& browser, const DevicePtr& device, bool moreComing) override;
    void deviceBrowserDidRemoveDevice(DeviceBrowser& browser, const DevicePtr& device,
                                      bool moreGoing) override;
    void deviceBrowserIsWaitingForDevice(DeviceBrowser& browser, const QString& status) override;
    void deviceDidOpenSession(CameraDevice& device, const MaybeError& error) override;
    void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice& device) override;
    void deviceDidCloseSession(CameraDevice& device, const MaybeError& error) override;
    void didRemoveDevice(CameraDevice& device) override;
    void cameraDeviceDidEnableAccessRestriction(CameraDevice& device) override;
    void cameraDeviceDidRemoveAccessRestriction(CameraDevice& device) override;
    void cameraDeviceDidAddItems(CameraDevice& device, const QList<CameraItemPtr>& items) override;
    void cameraDeviceDidRemoveItems(CameraDevice& device, const QList<CameraItemPtr>& items) override;
    void cameraDeviceDidRenameItems(CameraDevice& device, const QList<CameraItemPtr>& items) override;
    void cameraDeviceDidChangeCapability(CameraDevice& device) override;
    void cameraDeviceDidReportCatalogueProgress(CameraDevice& device, qsizetype read,
                                                qsizetype total) override;
    void cameraDeviceDidReportDeletionPreparation(CameraDevice& device, const QString& status) override;

    // Selection and batches.
    CameraFileList selectedFiles() const;
    void selectAllFiles();
    void clearSelection();
    void importSelected();
    /// The batch pop-up's size of the oldest pending files.
    void importNextBatch();
    void importAllRemaining();
    /// Imports the `size` oldest pending files; says so when nothing is pending.
    void importBatch(qsizetype size);
    /// Imports the files of `list` not yet imported; answers false, starting nothing, when none is pending.
    bool importFiles(const CameraFileList& list);

    // The import run.
    void beginImport(const CameraFileList& list);
    void downloadNextFile();
    /// Ends the run with `message` as its summary; downloads still outstanding record their copies
    /// when they arrive.
    void finishImportWithMessage(const QString& message);
    /// Lets the downloads under way finish, verified and recorded as usual, and ends the run after
    /// them: no further file starts, nothing is deleted, and what was not started stays pending.
    void stopImport();
    /// A second stop: the files under way are abandoned too, nothing of them left on disk, and the run
    /// ends as soon as the phone answers (or, for a phone that does not, a few seconds later).
    void abandonImport();
    /// Writes the figures of this moment for the file under way into the status line and the bar; a
    /// timer calls it every second, so that the time left counts down during a long file.
    void showTransferProgress();

    // Deletion.
    bool deviceAllowsDeletion() const;
    CameraFileList currentlyImportedItems() const;
    void deleteCheckboxChanged();
    void confirmDeleteSelection();
    void confirmDeleteImported();
    /// What "Borrar verificados" does once confirmed, asked nothing: deletes from the phone the
    /// originals whose copies are verified, each copy read back first. Answers whether a deletion
    /// started; when none did, what stopped it has been said.
    bool deleteVerified();
    void confirmDeleteAll();
    void deleteItems(const CameraFileList& items, const QString& reason);
    /// Reads back the copy of each item that has a receipt, away from the window's thread, and sends
    /// deleteItems() the items whose copies are still what was imported (and those without a receipt);
    /// an original whose copy is gone or changed stays on the phone, and the end alert says why.
    void checkCopiesThenDelete(const CameraFileList& items, const QString& reason);

    /// "Comprobar copias": reads back every copy the destination's record vouches for, away from the
    /// window's thread, and lists those missing or changed; "Detener" stops it.
    void checkAllCopies();
    /// The words of a copy check's outcome: its title, and the paths found missing or changed.
    static std::pair<QString, QString> copyCheckSummary(const RecordedCopiesCheck& check) {
        return ::copyCheckSummary(check);
    }

    // Previews.
    /// The list's thumbnails, kept, asked for and failed.
    ThumbnailCache& thumbnails() { return thumbnails_; }
    void requestListThumbnailForFile(const CameraFilePtr& file);
    void previewSelected();
    /// Shows the preview of the file `step` rows away from `file` and selects it alone; nothing when
    /// there is no such row.
    void previewNeighbour(const CameraFile& file, int step);

    // The file table.
    int numberOfRows() override;
    std::optional<TableCell> cellForColumn(const QString& columnIdentifier, int row) override;
    void tableSelectionDidChange() override;

    // Status, alerts and controls.
    void setBusy(bool isBusy, const QString& status);
    void showInfo(const QString& message, const QString& details = QString());
    /// The same alert with the warning icon: something went wrong or was left undone.
    void showWarning(const QString& message, const QString& details = QString());
    void showError(const QString& message);
    void refreshUI();

private:
    std::unique_ptr<DeviceBrowser> browser;
    CameraDevicePtr camera;
    /// The table's rows: the phone's files and whether each counted as imported when last looked at.
    CatalogueView catalogue_;
    QString destinationRoot; ///< absolute path of the destination root
    bool busy = false;
    // The views: handles owned by the toolkit's main window.
    Label* deviceLabel = nullptr;
    Label* statusLabel = nullptr;
    Label* summaryLabel = nullptr;
    Label* destinationLabel = nullptr;
    Table* tableView = nullptr;
    PopUp* batchPopup = nullptr;
    Checkbox* deleteAfterImportCheckbox = nullptr;
    Control* importBatchButton = nullptr;
    Control* importAllButton = nullptr;
    Control* importSelectionButton = nullptr;
    Control* previewButton = nullptr;
    Control* deleteSelectionButton = nullptr;
    Control* deleteImportedButton = nullptr;
    Control* deleteAllButton = nullptr;
    ProgressBar* progress = nullptr;
    Control* chooseDestinationButton = nullptr;
    Control* stopButton = nullptr;

    struct DownloadRequest;
    void completeDownload(const DownloadRequest& request, const QString& savedName, const MaybeError& error);
    StagedReceipt stagedReceiptFor(const DownloadRequest& request, const QString& localPath,
                                   quint64 localSize) const;
    void recordVerifiedCopy(const DownloadRequest& request, const QString& localPath, quint64 localSize);
    /// Records a whole copy that arrived after its run ended.
    void recordLateCopy(const DownloadRequest& request, const QString& localPath, quint64 localSize);
    /// The file's companions that could not be copied: its row and the run's end alert say so, and
    /// its original is not deleted after the import.
    void noteCompanionFailures(const DownloadRequest& request);
    /// Ends the import run without a word: downloads under way abandoned, the record settled.
    void closeImportRun();
    /// Asks the phone to drop what it has not started and ends the run once the downloads under way
    /// have answered, with `message` built then; a phone that does not answer in time does not hold
    /// the run open.
    void endRunAfterDownloadsUnderWay(std::function<QString()> message);
    /// Makes the receipts still in memory durable before a deletion relies on them; on failure it
    /// says why nothing will be deleted and answers false.
    bool receiptsDurableForDeletion();
    /// Makes every receipt in memory durable now; answers whether all are.
    bool commitPendingReceipts() { return records_.commitPending(); }
    /// Commits what is pending and folds the journal into the record, as at the end of a run.
    void settleRecord() { records_.settle(); }
    /// Makes the oldest outstanding download the one the status line speaks of.
    void showOldestDownloadUnderWay();
    /// The verified files a deletion of what was imported would take: none, having said why, when
    /// their receipts cannot be made durable, there are none, or the phone allows no deletion.
    std::optional<CameraFileList> verifiedForDeletion();
    /// Deletes those of `list` whose copies are still whole; answers whether a deletion started.
    bool deleteVerifiedAmong(const CameraFileList& list);
    /// Asks whether to stop the run under way and quit.
    void confirmQuit();
    void stopRunAndQuit();
    qint64 now() const;
    /// The file recorded under `key` failed in this run: its row and the run's end alert say why.
    /// `headline` says what failed ("No se pudo copiar"), `reason` why; either may be empty.
    void noteFailure(const QString& key, const QString& name, const QString& headline, const QString& reason);
    /// Writes the stop under way and what is still arriving into the status line.
    void showStoppingStatus();
    /// What is missing on the destination's disk for `list`, said to the user; nullopt when it fits.
    std::optional<QString> missingSpaceFor(const CameraFileList& list) const;
    DiskSpace destinationDisk() const;
    /// A copy that found the disk full: the run stops once, saying so, and the rest stays pending.
    void stopForFullDisk();
    /// The folder holding every copy this run made; empty when it made none.
    QString folderFilledByRun(const ImportRun& run) const;
    /// The end alert of an import run: its summary, its failures, and the folder it filled.
    void showEndOfImport(const ImportRun& run, const QString& message);
    /// The table, when it has no rows, says why.
    void showWhyTableIsEmpty();
    /// The bar spins while the phone lists its catalogue, unless a run owns it.
    void showCatalogueProgress(bool listing);
    /// The end of a long run reaches a user who is looking at another window.
    void notifyEndOfRun(const QString& message);
    /// A phone report that wants to set the busy state: while an import or deletion run is under way
    /// the run keeps the window busy, so that no second run can start on top of it.
    void setBusyUnlessRunning(bool isBusy, const QString& status);
    bool runUnderway() const;
    bool isHeld(const CameraDevice& device) const { return camera.get() == &device; }
    /// Selects the rows where `selected` stand in the rebuilt catalogue, and no other.
    void selectFilesAfterReload(const CameraFileList& selected);
    /// Forgets every thumbnail, kept, asked for or failed: the held phone changed.
    void resetThumbnails() { thumbnails_.clear(); }
    ThumbnailCache thumbnails_;
    /// Hands work to the main thread, to run only while the controller still exists; any thread.
    std::function<void(std::function<void()>)> mainThreadHop();
    /// Adds the files a phone reports as new to `files` where their dates put them, and tells the
    /// table which rows are new, instead of sorting and reloading the whole catalogue.
    void mergeAddedFiles(const QList<CameraItemPtr>& items);
    /// Asks the disk about the file of one row; when its state changed, the row and the counts follow.
    void updateImportStateOfRow(qsizetype row);
    /// The same, for a row whose state is already known (its copy was just measured).
    void showImportStateOfRow(qsizetype row, bool imported);

    ControllerEnvironment environment_;
    Toolkit& toolkit_;
    /// The deletion run that last took the window. One that ended by an unplug still owns it until
    /// another begins: its answer ends it and says so; an earlier run's answer leaves the window alone.
    std::weak_ptr<const DeletionRun> windowOwner_;
    /// The import run under way; null when none runs. Downloads hold it too, until they answer.
    std::shared_ptr<ImportRun> run_;
    /// What the last import run did, once it has ended.
    ImportTally lastTally_;
    /// The destination's record, the receipts on their way to it, and its writer thread.
    RecordKeeper records_;
    void recordKeeperDidLoad(const RecordReadResult& read, bool readInBackground) override;
    void recordKeeperCouldNotSave(const SaveFailure& failure) override;
    void recordKeeperTookBack(const QList<PendingReceipt>& receipts, TakenBackBecause why) override;
    void recordKeeperFlushedGroup(bool recorded) override;
    /// Ends the run because its receipts could not be written.
    void stopForUnsavedRecord();
    /// The run asks the phone for nothing more until the group in flight is durable.
    bool waitingForGroup_ = false;
    bool restoringSelection_ = false;
    /// What the status line says while a stop waits for the files arriving.
    QString stoppingStatus_;
    /// What the status line said before a preview took it, given back when the preview is there.
    QString statusBeforePreview_;
    /// Set while a copy check runs; "Detener" sets what it points to.
    std::shared_ptr<std::atomic<bool>> copyCheckStop_;
    bool quitAfterRun_ = false;
    bool quitQuestionOpen_ = false;
    QElapsedTimer monotonic_;
    /// When the current or last run (import, or a deletion on its own) began.
    qint64 runStartedMs_ = 0;
    /// The levels of the file's day folder below the destination.
    QStringList dayFolderComponents(const CameraFile& file) const;
    QTimer progressTimer_;
    /// The phone is listing its catalogue.
    bool catalogueListing_ = false;
    /// What the status line says once `device` has listed its catalogue.
    static QString readyStatus(const CameraDevice& device);
    static QString readingRecordStatus();
    /// Why each file that failed since the phone was connected failed, by key; a verified copy
    /// clears its entry.
    QHash<QString, QString> failureReasons_;

    // The deletion run.
    /// The deletion under way, from the check of its copies to the phone's answer; null otherwise.
    std::shared_ptr<DeletionRun> deletion_;
    bool deletionUnderway() const { return deletion_ != nullptr; }
    DeletionRunHost& deletionHost() { return *this; }
    /// The same as the public one, with lines an import run hands to the end alert of the deletion
    /// that closes it.
    void checkCopiesThenDelete(const CameraFileList& items, const QString& reason, const QStringList& carriedDetails);
    /// Deletes `items` in `run` (a run whose copies were checked), or in a run of its own when null.
    void deleteInRun(const CameraFileList& items, const QString& reason, std::shared_ptr<DeletionRun> run);
    /// iCloud Photos as the held phone reports it; nullopt without a phone.
    std::optional<ICloudPhotos> iCloudPhotos() const;
    /// What a deletion question adds for `list`: the check of its copies (when `withCopyCheck`) and
    /// what the phone's connection says of how it deletes.
    QString deletionNotes(const CameraFileList& list, bool withCopyCheck) const;
    QString nameOfFile(const CameraFile& file) const override;
    const Receipt* receiptOfFile(const CameraFile& file) const override;
    bool copyOfFileIntact(const CameraFile& file) const override;
    const CameraFileList& listedFiles() const override { return catalogue_.files(); }
    bool holdsPhone(const CameraDevicePtr& phone) const override;
    bool deletionOwnsWindow(const DeletionRun& run) const override;
    void deletionCheckBegan(qsizetype total) override;
    void deletionCheckProgressed(qsizetype checked, const QString& status) override;
    void deletionCopiesChecked(DeletionRun& run, const CameraFileList& remaining) override;
    void deletionKeptEverything(DeletionRun& run, const QString& message) override;
    void deletionReportedFailures(const QString& status) override;
    void deletionEnded(DeletionRun& run, const QString& message, const QString& details, bool incomplete,
                       bool ownsWindow) override;
    /// The place of the "state" column in the table built by buildWindow().
    int stateColumn_ = -1;
};

