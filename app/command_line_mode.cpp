/*
 * Runs the importer without a window, from the arguments to an exit code. `runCommandLineMode`
 * answers help, version and the copy check at once; otherwise it builds a console toolkit, a
 * controller and a `CommandLineSession`, and enters the toolkit's loop. The session is a small
 * state machine: changes reported by the toolkit, its timers and signals make it look at the
 * controller again and move from waiting to importing, deleting or the end. Signals reach it
 * through a socket pair, and a wrapper around the phone browser collects the phones for the
 * listing.
 */
#include "app/command_line_mode.h"

#include "app/command_line.h"
#include "app/importer_controller.h"
#include "device/phone_backends.h"
#include "files/folders.h"
#include "ledger/copy_check.h"
#include "ledger/file_identity.h"
#include "ledger/record_store.h"
#include "ui/console/console_toolkit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

/// How long the command waits for a phone before it asks for one to be connected.
constexpr int kConnectHintAfterMs = 1000;

/// How long a second Ctrl+C waits for the phone to give up the files it is sending.
constexpr int kAbandonGraceMs = 3000;

// The handler writes to the second and the session reads from the first. They are global because a
// signal handler receives nothing but the signal's number; -1 means not open.
int signalSockets[2] = {-1, -1};

/// Whether two descriptors lead to the same file, pipe or socket (`2>&1`, a service's journal).
bool sameFile(int first, int second) {
    // An inode number is unique only within its device, so both must match. A descriptor that
    // cannot be examined counts as different.
    struct stat a = {};
    struct stat b = {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The signal's number travels as the byte itself, so the reader can tell SIGINT (2) from SIGTERM
// (15).
extern "C" void forwardSignal(int signal) {
    const char byte = char(signal);
    // Nothing else is safe in a signal handler; the main thread reads the byte.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[1], &byte, 1);
}

using FoundPhones = QList<std::weak_ptr<CameraDevice>>;

/// Passes a browser's reports on to the controller and keeps the phones it reported: the controller
/// holds only the first, a listing names them all.
class WatchedBrowser final : public DeviceBrowser, public DeviceBrowserDelegate {
public:
    WatchedBrowser(std::unique_ptr<DeviceBrowser> browser, std::shared_ptr<FoundPhones> found)
        : browser_(std::move(browser)), found_(std::move(found)) {}

    // The wrapped browser reports to this object, which reports to `delegate`. Passing null
    // detaches both levels.
    void setDelegate(DeviceBrowserDelegate* delegate) override {
        delegate_ = delegate;
        browser_->setDelegate(delegate ? this : nullptr);
    }
    void setBrowsedDeviceTypeMask(unsigned mask) override { browser_->setBrowsedDeviceTypeMask(mask); }
    void start() override { browser_->start(); }
    void stop() override { browser_->stop(); }

    void deviceBrowserDidAddDevice(DeviceBrowser&, const DevicePtr& device, bool moreComing) override {
        // Noted before the report goes on, so the list already has the phone when the delegate
        // reacts. Devices that are not cameras are passed on but not kept.
        if (auto camera = std::dynamic_pointer_cast<CameraDevice>(device)) {
            found_->append(camera);
        }
        if (delegate_) {
            delegate_->deviceBrowserDidAddDevice(*this, device, moreComing);
        }
    }
    void deviceBrowserDidRemoveDevice(DeviceBrowser&, const DevicePtr& device, bool moreGoing) override {
        // Entries whose phone is already gone lock to null and do not match `device`;
        // `otherPhones` skips them when it reads the list.
        found_->removeIf([&](const std::weak_ptr<CameraDevice>& phone) { return phone.lock() == device; });
        if (delegate_) {
            delegate_->deviceBrowserDidRemoveDevice(*this, device, moreGoing);
        }
    }
    void deviceBrowserIsWaitingForDevice(DeviceBrowser&, const QString& status) override {
        if (delegate_) {
            delegate_->deviceBrowserIsWaitingForDevice(*this, status);
        }
    }

private:
    std::unique_ptr<DeviceBrowser> browser_;
    std::shared_ptr<FoundPhones> found_;
    DeviceBrowserDelegate* delegate_ = nullptr;
};

/// Follows the controller from start-up to the end of what was asked, and decides the exit code.
class CommandLineSession {
public:
    // The controller and the toolkit are held by reference and must outlive the session. The
    // handler, the timers and the signals are all set up here, before the event loop runs, so no
    // change is missed.
    CommandLineSession(ImporterController& controller, ConsoleToolkit& toolkit, CommandLineRequest request,
                       std::shared_ptr<const FoundPhones> found)
        : controller_(controller), toolkit_(toolkit), request_(std::move(request)), found_(std::move(found)) {
        toolkit_.setChangeHandler([this] { scheduleEvaluation(); });
        deadline_.setSingleShot(true);
        QObject::connect(&deadline_, &QTimer::timeout, &context_, [this] {
            deadlinePassed_ = true;
            evaluate();
        });
        deadline_.start(request_.waitSeconds * 1000);
        // Asked to connect the phone only when it is not there at once.
        QTimer::singleShot(kConnectHintAfterMs, &context_, [this] {
            if (stage_ == Stage::WaitingForPhone && !controller_.heldPhone()) {
                toolkit_.printText(toolkit_.statusText());
            }
        });
        listenForSignals();
    }

    // The order matters: the default signal actions return before the sockets close, so
    // `forwardSignal` cannot write to a closed descriptor, and the notifier goes before the
    // descriptor it watches.
    ~CommandLineSession() {
        toolkit_.setChangeHandler({});
        for (int signal : {SIGINT, SIGTERM}) {
            std::signal(signal, SIG_DFL);
        }
        notifier_.reset();
        for (int& socket : signalSockets) {
            if (socket >= 0) {
                ::close(socket);
                socket = -1;
            }
        }
    }

private:
    // Stages only move forward and may be skipped: a listing goes from waiting straight to `Done`,
    // and a deletion without an import never passes through `Importing`. Nothing leaves `Done`.
    enum class Stage { WaitingForPhone, Importing, Deleting, Done };

    void listenForSignals() {
        // Without the pair no handler is installed, and the signals keep the handling they had.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) {
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(signalSockets[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_, [this] {
            char byte = 0;
            // One byte is one signal. A second one that arrived meanwhile stays in the socket and
            // activates the notifier again.
            if (::read(signalSockets[0], &byte, 1) == 1) {
                interrupt(int(byte));
            }
        });
        struct sigaction action = {};
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        // System calls interrupted by the signal are resumed where possible, instead of failing
        // with EINTR in the middle of a copy.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        // A reader that goes away (`| head`) must not end an import in the middle of a file.
        std::signal(SIGPIPE, SIG_IGN);
    }

    void interrupt(int signal) {
        if (stage_ == Stage::Done) {
            return;
        }
        const bool first = !interruptedBy_;
        // The latest signal decides the exit code, by the shell's custom of 128 plus its number:
        // 130 for SIGINT, 143 for SIGTERM. Ctrl+C followed by SIGTERM therefore ends with 143.
        interruptedBy_ = signal;
        if (stage_ == Stage::WaitingForPhone) {
            finish(128 + signal, QString());
        } else if (first && stage_ == Stage::Importing) {
            toolkit_.printAlert(QStringLiteral("Deteniendo después del archivo en curso… (Ctrl+C otra vez "
                                               "para descartarlo)"));
            // The stage stays `Importing`: `followImport` notices the end of the run, and
            // `afterImport` then turns the interruption into the exit code.
            controller_.stopImport();
        } else if (stage_ == Stage::Importing) {
            // The user does not want to wait: what is arriving is dropped, nothing of it stays on disk,
            // and a phone that does not answer does not hold the program.
            toolkit_.printAlert(QStringLiteral("Descartando los archivos en camino…"));
            controller_.abandonImport();
            // If the run ends within the grace time, `followImport` has already finished the
            // session and the stage test makes this timer do nothing. That also covers further
            // presses, each of which starts a timer of its own.
            QTimer::singleShot(kAbandonGraceMs, &context_, [this] {
                if (stage_ != Stage::Done) {
                    finish(128 + interruptedBy_, QString());
                }
            });
        } else if (first && stage_ == Stage::Deleting) {
            // Only a notice: the deletion is not called back. `followDeletion` still waits for it
            // to end and then returns the signal's code.
            toolkit_.printAlert(QStringLiteral("El borrado ya se pidió al iPhone; esperando su respuesta…"));
        }
    }

    /// The toolkit reports from inside the controller's own calls: the state is read once they return.
    void scheduleEvaluation() {
        // Several changes within one turn of the event loop lead to a single evaluation.
        if (evaluationQueued_) {
            return;
        }
        evaluationQueued_ = true;
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                // Cleared before evaluating, so that a change caused by the evaluation itself can
                // queue the next one.
                evaluationQueued_ = false;
                evaluate();
            },
            Qt::QueuedConnection);
    }

    void evaluate() {
        switch (stage_) {
        case Stage::WaitingForPhone:
            return waitForPhone();
        case Stage::Importing:
            return followImport();
        case Stage::Deleting:
            return followDeletion();
        case Stage::Done:
            return;
        }
    }

    // Called again at each change until the phone is ready. Before the deadline an unready phone
    // just means waiting; after it, the same call picks the reason to give up.
    void waitForPhone() {
        const CameraDevicePtr& camera = controller_.heldPhone();
        const bool locked = camera && camera->isAccessRestrictedAppleDevice();
        // Ready means four things at once: a phone is held, it is not locked, the controller is
        // idle and the media files are there.
        if (camera && !locked && !controller_.isBusy() && camera->mediaFiles()) {
            if (!controller_.recordReady()) {
                // A large record is still being read; nothing else will say when it is there.
                QTimer::singleShot(50, &context_, [this] { scheduleEvaluation(); });
                return;
            }
            // The deadline limits only the wait for the phone, not the import or deletion that
            // follows.
            deadline_.stop();
            return act();
        }
        if (!deadlinePassed_) {
            return;
        }
        // From here on the deadline has passed. The missing phone is tested before the locked one
        // because `locked` is also false when there is no phone.
        if (!camera) {
            return finish(int(ExitCode::NoPhone),
                          QStringLiteral("No se encontró ningún iPhone en %1 s.").arg(request_.waitSeconds));
        }
        if (locked) {
            return finish(int(ExitCode::PhoneLocked),
                          QStringLiteral("El iPhone está bloqueado o no confía en esta computadora."));
        }
        // Still opening or reading its catalogue: that takes as long as the phone needs.
        if (!controller_.isBusy()) {
            finish(int(ExitCode::NoPhone), QStringLiteral("No se pudo abrir el iPhone."));
        }
    }

    // Runs once, when the phone is ready. A listing wins over the other requests, and with neither
    // listing nor import what remains is a deletion on its own.
    void act() {
        if (request_.list) {
            request_.json ? printJsonListing() : printListing();
            return finish(int(ExitCode::Done), QString());
        }
        if (request_.import != CommandLineRequest::Import::None) {
            return startImport();
        }
        startDeletion();
    }

    void startImport() {
        // Tried before the controller is asked for anything, so a destination that cannot be
        // written ends the command with no run started.
        if (std::optional<QString> problem = destinationProblem()) {
            return finish(int(ExitCode::DestinationNotWritable),
                          QStringLiteral("No se puede escribir en el destino: %1").arg(*problem));
        }
        // The toolkit's errors are only compared by number: with 2 before and 3 after, the new one
        // belongs to this import, while older ones do not count against it.
        errorsBefore_ = toolkit_.errors().size();
        switch (request_.import) {
        case CommandLineRequest::Import::Batch:
            controller_.importBatch(request_.batchSize);
            break;
        case CommandLineRequest::Import::Pending:
            controller_.importAllRemaining();
            break;
        case CommandLineRequest::Import::Named: {
            const std::optional<CameraFileList> named = namedFiles();
            if (!named) {
                // `namedFiles` has already finished the session with its own message and code.
                return;
            }
            if (!controller_.importFiles(*named)) {
                toolkit_.printAlert(QStringLiteral("No hay archivos pendientes de importar."));
                // Nothing to copy is no failure; a deletion asked for along with the import still
                // takes place.
                return afterImport();
            }
            break;
        }
        case CommandLineRequest::Import::None:
            break;
        }
        if (const ImportRun* run = controller_.importRun()) {
            // Set after the controller's call returns. Changes reported during that call are only
            // queued, so their evaluation already finds the new stage.
            stage_ = Stage::Importing;
            // Kept apart because `followImport` needs the list once `importRun()` no longer
            // returns a run.
            runFiles_ = run->queue();
        } else if (toolkit_.errors().size() > errorsBefore_) {
            finish(int(ExitCode::DestinationNotWritable), QString());
        } else {
            afterImport();
        }
    }

    /// The catalogue's files with the given names; none when the command ends here, at a name the
    /// phone does not have.
    std::optional<CameraFileList> namedFiles() {
        CameraFileList named;
        for (const QString& name : request_.names) {
            bool found = false;
            // The search does not stop at the first match: a phone can hold several files with the
            // same name, and all of them are taken.
            for (const CameraFilePtr& file : controller_.catalogue()) {
                if (controller_.fileNameForFile(*file) == name) {
                    found = true;
                    named.append(file);
                }
            }
            if (!found) {
                finish(int(ExitCode::WrongUsage),
                       QStringLiteral("El iPhone no tiene ningún archivo %1.").arg(name));
                return std::nullopt;
            }
        }
        return named;
    }

    // Works out how the run ended, gravest reason first. A lost phone and a new error end the
    // command here, so no deletion can follow them; failed copies only mark the outcome and go on.
    void followImport() {
        if (controller_.importRun()) {
            return;
        }
        if (!controller_.heldPhone()) {
            return finish(int(ExitCode::NoPhone), QString());
        }
        if (toolkit_.errors().size() > errorsBefore_) {
            // The record could not be saved: the copies are there, but nothing else may rely on them.
            return finish(int(ExitCode::DestinationNotWritable), QString());
        }
        if (controller_.runTally().failed > 0) {
            outcome_ = ExitCode::SomeFilesFailed;
        }
        // A run that ended with files of it still pending, and not because the user stopped it, is
        // never "all done": the phone locked, or something else cut it short.
        if (!interruptedBy_) {
            if (controller_.heldPhone()->isAccessRestrictedAppleDevice()) {
                return finish(int(ExitCode::PhoneLocked), QString());
            }
            // The tally alone would miss these: with 10 files queued, 7 imported and none failed,
            // 3 are still pending and the outcome becomes `SomeFilesFailed`.
            const bool anyPending = std::any_of(runFiles_.cbegin(), runFiles_.cend(), [&](const CameraFilePtr& file) {
                return !controller_.isFileImported(*file);
            });
            if (anyPending) {
                outcome_ = ExitCode::SomeFilesFailed;
            }
        }
        afterImport();
    }

    void afterImport() {
        // Tested before the deletion, so an interrupted import never goes on to delete originals,
        // even when that was requested.
        if (interruptedBy_) {
            // The run's own summary has said what was copied and what stays pending.
            return finish(128 + interruptedBy_, QString());
        }
        if (request_.deleteImported) {
            return startDeletion();
        }
        finish(int(outcome_), QString());
    }

    void startDeletion() {
        // Taken before the deletion starts: `followDeletion` compares this list with what the
        // catalogue still holds afterwards.
        deletionList_ = controller_.currentlyImportedItems();
        // Only verified copies let their originals go; deleting everything is not offered from here.
        const qsizetype errorsBefore = toolkit_.errors().size();
        const bool started = controller_.deleteVerified();
        if (!started && toolkit_.errors().size() > errorsBefore) {
            // The receipts of the last copies could not be written: nothing may rely on them.
            return finish(int(ExitCode::DestinationNotWritable), QString());
        }
        if (!started && !deletionList_.isEmpty() && !controller_.deviceAllowsDeletion()) {
            return finish(int(ExitCode::PhoneLocked), QString());
        }
        if (!started) {
            // With nothing to delete, the outcome of the import stands. With candidates of which
            // none could go, the request was not fulfilled, and that is `SomeFilesFailed`.
            return finish(deletionList_.isEmpty() ? int(outcome_) : int(ExitCode::SomeFilesFailed), QString());
        }
        stage_ = Stage::Deleting;
    }

    void followDeletion() {
        // Changes are also reported while the deletion is under way; only an idle controller has a
        // final catalogue to compare.
        if (controller_.isBusy()) {
            return;
        }
        if (!controller_.heldPhone()) {
            return finish(int(ExitCode::NoPhone), QString());
        }
        for (const CameraFilePtr& file : deletionList_) {
            // A file still in the catalogue was not deleted. If 2 of 5 remain, the outcome is
            // `SomeFilesFailed`; an earlier failure from the import is kept as well.
            if (controller_.catalogue().contains(file)) {
                outcome_ = ExitCode::SomeFilesFailed;
            }
        }
        finish(interruptedBy_ ? 128 + interruptedBy_ : int(outcome_), QString());
    }

    /// Why nothing could be written under the destination root; absent when a file can be made there.
    std::optional<QString> destinationProblem() const {
        // The folders made here stay. The check then creates a real file, which tells more than
        // the folder's permissions would; `QTemporaryFile` removes it when `probe` goes out of
        // scope.
        if (std::optional<Error> error = createFolderWithParents(controller_.destination())) {
            return error->description;
        }
        QTemporaryFile probe(controller_.destination() + QStringLiteral("/.quelmar-prueba-XXXXXX"));
        if (!probe.open()) {
            return probe.errorString();
        }
        return std::nullopt;
    }

    /// The phones found besides the one the controller holds.
    QList<CameraDevicePtr> otherPhones() const {
        QList<CameraDevicePtr> others;
        for (const std::weak_ptr<CameraDevice>& found : *found_) {
            // The list holds weak references, so a phone that has gone locks to null and is left
            // out.
            if (CameraDevicePtr phone = found.lock(); phone && phone != controller_.heldPhone()) {
                others.append(phone);
            }
        }
        return others;
    }

    void printListing() {
        for (const CameraDevicePtr& phone : otherPhones()) {
            toolkit_.printText(QStringLiteral("También conectado, sin abrir: %1")
                                   .arg(phone->name().value_or(QStringLiteral("iPhone sin nombre"))));
        }
        const QStringList columns{QStringLiteral("name"), QStringLiteral("date"), QStringLiteral("size"),
                                  QStringLiteral("state")};
        // The headings are the first row, so they count towards the column widths like any other
        // cell.
        QList<QStringList> rows{{QStringLiteral("Nombre"), QStringLiteral("Fecha"), QStringLiteral("Tamaño"),
                                 QStringLiteral("Estado")}};
        for (int row = 0; row < controller_.catalogue().size(); ++row) {
            QStringList cells;
            for (const QString& column : columns) {
                cells.append(controller_.cellForColumn(column, row).value_or(TableCell()).text);
            }
            rows.append(cells);
        }
        // Each width is that of the longest cell: `Nombre` (6) above `IMG_0001.HEIC` (13) gives
        // 13.
        QList<qsizetype> widths(columns.size(), 0);
        for (const QStringList& cells : rows) {
            for (qsizetype i = 0; i < cells.size(); ++i) {
                widths[i] = std::max(widths[i], cells.at(i).size());
            }
        }
        for (const QStringList& cells : rows) {
            QString line;
            for (qsizetype i = 0; i < cells.size(); ++i) {
                // Sizes line up on the right, like numbers.
                const bool last = i + 1 == cells.size();
                // Index 2 is the size, so this depends on the order of `columns`. The last column
                // is not padded, which keeps trailing spaces out of the output.
                line += i == 2 ? cells.at(i).rightJustified(widths[i])
                        : last ? cells.at(i)
                               : cells.at(i).leftJustified(widths[i]);
                if (!last) {
                    line += QStringLiteral("  ");
                }
            }
            toolkit_.printText(line);
        }
        toolkit_.printText(toolkit_.summaryText());
    }

    // One compact object per line, so a reader can take them one at a time: the open phone, then
    // the others, then the files. `tipo` tells the two kinds apart.
    void printJsonListing() {
        // A default `QJsonValue` is null, so a missing text keeps its key in the object instead of
        // dropping it.
        const auto orNull = [](const std::optional<QString>& text) {
            return text ? QJsonValue(*text) : QJsonValue();
        };
        const auto phoneObject = [&](const CameraDevice& phone, bool open) {
            return QJsonObject{{QStringLiteral("tipo"), QStringLiteral("iphone")},
                               {QStringLiteral("nombre"), orNull(phone.name())},
                               {QStringLiteral("id"), orNull(phone.persistentIDString())},
                               {QStringLiteral("serie"), orNull(phone.serialNumberString())},
                               {QStringLiteral("abierto"), open}};
        };
        QJsonObject held = phoneObject(*controller_.heldPhone(), true);
        // null: the connection does not tell.
        const ICloudPhotos iCloud = controller_.heldPhone()->iCloudPhotosEnabled();
        held.insert(QStringLiteral("fotosEnICloud"),
                    iCloud == ICloudPhotos::Unknown ? QJsonValue() : QJsonValue(iCloud == ICloudPhotos::On));
        held.insert(QStringLiteral("archivos"), controller_.catalogue().size());
        held.insert(QStringLiteral("pendientes"), controller_.remainingFiles().size());
        printJson(held);
        for (const CameraDevicePtr& phone : otherPhones()) {
            printJson(phoneObject(*phone, false));
        }
        for (const CameraFilePtr& file : controller_.catalogue()) {
            // Dates are written in UTC, or null when there is none, and a negative size becomes 0.
            const std::optional<QDateTime> date = controller_.dateForFile(*file);
            printJson(
                {{QStringLiteral("tipo"), QStringLiteral("archivo")},
                 {QStringLiteral("nombre"), controller_.fileNameForFile(*file)},
                 {QStringLiteral("fecha"),
                  date ? QJsonValue(date->toUTC().toString(Qt::ISODate)) : QJsonValue()},
                 {QStringLiteral("tamano"), std::max<qint64>(file->fileSize(), 0)},
                 {QStringLiteral("estado"), controller_.isFileImported(*file) ? QStringLiteral("importado")
                                                                              : QStringLiteral("pendiente")},
                 {QStringLiteral("clave"), controller_.keyForFile(*file)}});
        }
    }

    static void printJson(const QJsonObject& object) {
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputc('\n', stdout);
        // Flushed line by line, since output into a pipe is otherwise buffered and would reach the
        // reader late.
        std::fflush(stdout);
    }

    // The single way into `Done`. The stage changes before the toolkit is told to quit, so
    // evaluations and signals still queued find nothing left to do.
    void finish(int code, const QString& message) {
        if (!message.isEmpty()) {
            toolkit_.printAlert(message);
        }
        stage_ = Stage::Done;
        deadline_.stop();
        toolkit_.quitWithCode(code);
    }

    ImporterController& controller_;
    ConsoleToolkit& toolkit_;
    CommandLineRequest request_;
    std::shared_ptr<const FoundPhones> found_;
    // Receiver of the timers and queued calls that capture `this`; when it is destroyed with the
    // session, Qt drops those still pending.
    QObject context_;
    QTimer deadline_;
    std::unique_ptr<QSocketNotifier> notifier_;
    Stage stage_ = Stage::WaitingForPhone;
    bool deadlinePassed_ = false;
    bool evaluationQueued_ = false;
    // The number of the last signal received; 0 means none, which is why it also serves as a
    // condition.
    int interruptedBy_ = 0;
    /// The files the import run was asked to copy.
    CameraFileList runFiles_;
    // Only ever changes from `Done` to `SomeFilesFailed`; graver endings pass their code straight
    // to `finish`.
    ExitCode outcome_ = ExitCode::Done;
    qsizetype errorsBefore_ = 0;
    CameraFileList deletionList_;
};

} // namespace

int runCommandLineMode(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The same names as the window's, so that both read the same saved destination.
    QCoreApplication::setOrganizationName(QStringLiteral("Quelmar"));
    QCoreApplication::setApplicationName(QStringLiteral("Quelmar Importer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUELMAR_VERSION));
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTexts);
    }

    QStringList arguments = QCoreApplication::arguments().mid(1);
    // The switch that selects this mode is taken out first, so `parseCommandLine` does not have to
    // know it.
    arguments.removeAll(kCommandLineModeOption);
    const std::variant<CommandLineRequest, QString> parsed = parseCommandLine(arguments);
    if (const QString* problem = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "%s\nProbá «quelmar-importer --sin-ventana --help».\n",
                     problem->toUtf8().constData());
        return int(ExitCode::WrongUsage);
    }
    CommandLineRequest request = std::get<CommandLineRequest>(parsed);
    if (request.help || request.version) {
        const QString text = request.help ? commandLineHelpText()
                                          : QCoreApplication::applicationName() + QLatin1Char(' ') +
                                                QCoreApplication::applicationVersion() + QLatin1Char('\n');
        std::fputs(text.toUtf8().constData(), stdout);
        return int(ExitCode::Done);
    }

    // Returns before a toolkit, a controller or a phone backend exists; the application names it
    // needs for the settings are already set.
    if (request.checkCopies) {
        return checkCopiesFromCommandLine(request);
    }
    ConsoleStreams streams;
    // A listing meant for a program keeps standard output to itself.
    streams.texts = request.json ? stderr : stdout;
    streams.textsOnTerminal = ::isatty(::fileno(streams.texts)) == 1;
    streams.alertsOnTerminal = ::isatty(::fileno(streams.alerts)) == 1;
    // True when both streams show on a terminal or lead to the same file, as with `2>&1`.
    streams.readTogether = (streams.textsOnTerminal && streams.alertsOnTerminal) ||
                           sameFile(::fileno(streams.texts), ::fileno(streams.alerts));
    ConsoleToolkit toolkit(streams);

    const auto absolute = [](const std::optional<QString>& path) -> std::optional<QString> {
        return path ? std::optional(QDir(*path).absolutePath()) : std::nullopt;
    };
    const DeviceBrowserFactory backend = phoneBackends(
        PhoneBackendChoice{absolute(request.simulatedPhone), request.cameraModel, request.cameraPort});
    auto found = std::make_shared<FoundPhones>();
    // The list is captured as a shared pointer, so the browsers made here and the session work on
    // the same one. A null browser from the backend is passed on as null, not wrapped.
    const DeviceBrowserFactory browserFactory = [backend, found]() -> std::unique_ptr<DeviceBrowser> {
        std::unique_ptr<DeviceBrowser> browser = backend();
        return browser ? std::make_unique<WatchedBrowser>(std::move(browser), found) : nullptr;
    };
    QSettings settings;
    ImporterController controller(
        ControllerEnvironment{&toolkit, &settings, browserFactory, absolute(request.destination)});
    // Declared last so that it is destroyed first: its destructor still uses the toolkit. For the
    // same reason the toolkit and the settings come before the controller that receives their
    // addresses.
    CommandLineSession session(controller, toolkit, request, found);
    return toolkit.run(controller);
}
