/*
 * Lists, reads and deletes a camera's files through libgphoto2, or through a PTP session of its
 * own when the driver shows an empty storage on a USB device of one vendor. After open(),
 * operations go to direct_ if it is set and to camera_ otherwise; the two are never set together.
 * Driver calls clear lastErrorText_ first, the library's error callback fills it, and failure()
 * turns it into the answer. Names that listFiles() found to be shared by several files are
 * remembered, and deleteFile() refuses them.
 */
#include "device/gphoto2/camera_connection.h"

#include "device/gphoto2/ptp_direct.h"

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-context.h>
#include <gphoto2/gphoto2-file.h>
#include <gphoto2/gphoto2-filesys.h>
#include <gphoto2/gphoto2-list.h>
#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-log.h>
#include <gphoto2/gphoto2-result.h>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// Callers take constData() of the returned temporary inside the call's own arguments, which keeps
// it alive until that call returns; a pointer stored for later would dangle.
QByteArray encoded(const QString& text) {
    return text.toUtf8();
}

QString decoded(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// The text of one of libgphoto2's fixed-size, possibly unterminated character arrays.
template <std::size_t Size> QString fixedText(const char (&buffer)[Size]) {
    // qstrnlen stops at the first NUL or at the array's end, so a completely filled array is read
    // without running past it.
    return QString::fromUtf8(buffer, static_cast<qsizetype>(qstrnlen(buffer, Size)));
}

// The library calls this while it works, and the flag is atomic because another thread may set it.
// Cancelling therefore takes effect at the library's next poll, not at once.
GPContextFeedback cancelFeedback(GPContext*, void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? GP_CONTEXT_FEEDBACK_CANCEL
                                                               : GP_CONTEXT_FEEDBACK_OK;
}

// Owns a CameraList for the length of one call.
struct ListHolder {
    CameraList* list = nullptr;
    ListHolder() { gp_list_new(&list); }
    ~ListHolder() { gp_list_free(list); }
    QStringList names() const {
        QStringList result;
        const int count = gp_list_count(list);
        for (int index = 0; index < count; ++index) {
            const char* name = nullptr;
            // The library keeps ownership of the name, so it is copied before the holder frees the
            // list.
            if (gp_list_get_name(list, index, &name) == GP_OK && name) {
                result.append(QString::fromUtf8(name));
            }
        }
        return result;
    }
};

// Files are released with gp_file_unref: the library may still hold a reference (cached previews).
struct FileHolder {
    CameraFile* file = nullptr;
    ~FileHolder() {
        if (file) {
            gp_file_unref(file);
        }
    }
};

// Drivers and port modules are loaded through libltdl, whose state is process-wide: one open at a time,
// and the lists (0.3–0.4 s each to load) are loaded once for the whole process.
struct DriverLists {
    std::mutex openLock;
    CameraAbilitiesList* abilities = nullptr;
    GPPortInfoList* ports = nullptr;
    int abilitiesResult = GP_OK;
    int portsResult = GP_OK;

    /// Call with openLock held.
    void loadOnce(GPContext* context) {
        // The pointer tells whether loading was tried and the stored result how it went. A failed
        // load is not repeated: later opens get the same error code from portsResult or
        // abilitiesResult.
        if (!ports) {
            gp_port_info_list_new(&ports);
            portsResult = gp_port_info_list_load(ports);
        }
        if (!abilities) {
            gp_abilities_list_new(&abilities);
            abilitiesResult = gp_abilities_list_load(abilities, context);
        }
    }
};

DriverLists& driverLists() {
    static DriverLists* lists = new DriverLists; // never freed: workers may still open during exit
    return *lists;
}

// libgphoto2's log reaches the thread that logs; a deletion listens only on its own thread.
thread_local QStringList* capturedErrors = nullptr;

// Registered once for the whole process but run on whichever thread logs. A thread without a
// LibraryErrorLog has a null pointer here, and its lines are dropped.
void captureError(GPLogLevel, const char* domain, const char* text, void*) {
    if (capturedErrors) {
        capturedErrors->append(decoded(domain) + QStringLiteral(": ") + decoded(text));
    }
}

void listenToLibraryErrors() {
    static std::once_flag once;
    // A second registration would make the library call captureError() twice for each message, and
    // each line would be collected twice.
    std::call_once(once, [] { gp_log_add_func(GP_LOG_ERROR, &captureError, nullptr); });
}

/// What libgphoto2 logs at error level on this thread while it lives: the only word some of the PTP
/// driver's answers get.
class LibraryErrorLog {
public:
    LibraryErrorLog() {
        listenToLibraryErrors();
        capturedErrors = &lines_;
    }
    // Resets to null rather than to an earlier log, so a thread may have only one LibraryErrorLog
    // alive at a time.
    ~LibraryErrorLog() { capturedErrors = nullptr; }
    LibraryErrorLog(const LibraryErrorLog&) = delete;
    LibraryErrorLog& operator=(const LibraryErrorLog&) = delete;
    const QStringList& lines() const { return lines_; }

private:
    QStringList lines_;
};

/// The PTP response other than OK (0x2001) that a logged line names, as ptp2 writes it: "... (0x200f)".
quint16 loggedPtpRefusal(const QStringList& lines) {
    static const QRegularExpression response(QStringLiteral("\\(0x(2[0-9a-fA-F]{3})\\)"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = response.match(line);
        if (match.hasMatch()) {
            const auto code = static_cast<quint16>(match.captured(1).toUInt(nullptr, 16));
            // "(0x2001)" is passed over and the search goes on with the next line, while
            // "(0x200f)" ends it with 0x200f. Zero means that no refusal was logged.
            if (code != 0x2001) {
                return code;
            }
        }
    }
    return 0;
}

} // namespace

CameraConnection::CameraConnection(const std::atomic<bool>& cancelled) : cancelled_(cancelled) {
    context_ = gp_context_new();
    // The context keeps this pointer and the address of the cancel flag, so the connection must
    // stay where it is and the flag must outlive it.
    gp_context_set_error_func(context_, &CameraConnection::onError, this);
    gp_context_set_cancel_func(context_, &cancelFeedback, const_cast<std::atomic<bool>*>(&cancelled_));
}

CameraConnection::~CameraConnection() {
    // Closing comes first because leaving the camera still uses the context.
    close();
    gp_context_unref(context_);
}

void CameraConnection::onError(GPContext*, const char* text, void* self) {
    static_cast<CameraConnection*>(self)->lastErrorText_ = decoded(text).trimmed();
}

// Prefers the message the library reported during the current call and falls back to its general
// text for the code. This is why lastErrorText_ is cleared before a library call: otherwise an
// older message would be attached to a new error.
GpFailure CameraConnection::failure(int code) const {
    QString text = lastErrorText_;
    if (text.isEmpty()) {
        text = decoded(gp_result_as_string(code));
    }
    return GpFailure{code, text};
}

std::optional<GpFailure> CameraConnection::open(const QString& model, const QString& port) {
    // A phone served by our own session before is served so again (after a deletion's new session).
    const bool ownSessionBefore = road_ == Road::OwnSession && model == model_ && port == port_;
    // The comparison above needs the model, port and road of the previous connection, so it has to
    // run before these lines replace them.
    close();
    model_ = model;
    port_ = port;
    road_ = Road::Driver;
    // Allows one new attempt at our own session for this connection.
    rootAskedOfPhone_ = false;
    std::optional<GpFailure> failed = openDriver();
    if (!failed && ownSessionBefore) {
        tryOwnSession();
    }
    return failed;
}

// Works on a local Camera and stores it in camera_ only after every step succeeded; a failure
// frees it and leaves camera_ as it was. The lock is held to the end because initialising the
// camera loads its driver.
std::optional<GpFailure> CameraConnection::openDriver() {
    const QString& model = model_;
    const QString& port = port_;
    lastErrorText_.clear();
    DriverLists& lists = driverLists();
    const std::lock_guard lock(lists.openLock);
    lists.loadOnce(context_);
    Camera* camera = nullptr;
    int result = gp_camera_new(&camera);
    if (result < GP_OK) {
        return failure(result);
    }
    // With an empty model no abilities are set, and libgphoto2 detects the driver itself during
    // initialisation.
    if (!model.isEmpty()) {
        result = lists.abilitiesResult;
        // Error codes are negative and list positions start at 0, so one number carries either. A
        // failed load of the list passes through as a negative index and ends up in result; the
        // port lookup below works the same way.
        const int index = result < GP_OK
                              ? result
                              : gp_abilities_list_lookup_model(lists.abilities, encoded(model).constData());
        CameraAbilities abilities;
        if (index >= GP_OK) {
            result = gp_abilities_list_get_abilities(lists.abilities, index, &abilities);
            if (result >= GP_OK) {
                result = gp_camera_set_abilities(camera, abilities);
            }
        } else {
            result = index;
        }
        if (result < GP_OK) {
            gp_camera_free(camera);
            return failure(result);
        }
    }
    result = lists.portsResult;
    const int portIndex =
        result < GP_OK ? result : gp_port_info_list_lookup_path(lists.ports, encoded(port).constData());
    if (portIndex >= GP_OK) {
        GPPortInfo info;
        result = gp_port_info_list_get_info(lists.ports, portIndex, &info);
        if (result >= GP_OK) {
            result = gp_camera_set_port_info(camera, info);
        }
    } else {
        result = portIndex;
    }
    if (result >= GP_OK) {
        result = gp_camera_init(camera, context_);
    }
    if (result < GP_OK) {
        gp_camera_free(camera);
        return failure(result);
    }
    camera_ = camera;
    return std::nullopt;
}

// Ends whichever connection is open; a second call finds none and reports no failure. For the
// driver, the camera is freed and forgotten even when leaving it fails, so a returned failure does
// not mean that the connection is still open.
std::optional<GpFailure> CameraConnection::close() {
    if (direct_) {
        direct_.reset();
        return std::nullopt;
    }
    if (!camera_) {
        return std::nullopt;
    }
    lastErrorText_.clear();
    const int result = gp_camera_exit(camera_, context_);
    gp_camera_free(camera_);
    camera_ = nullptr;
    if (result < GP_OK) {
        return failure(result);
    }
    return std::nullopt;
}

GpResult<QStringList> CameraConnection::listFolders(const QString& folder) {
    if (direct_) {
        return direct_->listFolders(folder);
    }
    lastErrorText_.clear();
    ListHolder holder;
    const int result =
        gp_camera_folder_list_folders(camera_, encoded(folder).constData(), holder.list, context_);
    if (result < GP_OK) {
        return failure(result);
    }
    const QStringList names = holder.names();
    // An empty storage folder is taken as a hint that the driver cannot see the content. The first
    // such answer tries our own session and, if that takes over, lists the folder again through
    // it; a later one is returned as it is.
    if (names.isEmpty() && !rootAskedOfPhone_ && DirectPtpConnection::isRealStorageFolder(folder)) {
        tryOwnSession();
        if (direct_) {
            return direct_->listFolders(folder);
        }
    }
    return names;
}

void CameraConnection::tryOwnSession() {
    // Set before the checks, so that a camera which does not qualify is not examined again at
    // every empty listing. Only open() clears it.
    rootAskedOfPhone_ = true;
    CameraAbilities abilities{};
    if (!camera_ || gp_camera_get_abilities(camera_, &abilities) < GP_OK || abilities.usb_vendor != 0x05ac ||
        !port_.startsWith(QLatin1String("usb:"))) {
        return;
    }
    // Our session needs the USB interface the driver holds: the driver lets it go first.
    gp_camera_exit(camera_, context_);
    gp_camera_free(camera_);
    camera_ = nullptr;
    std::unique_ptr<DirectPtpConnection> own;
    {
        // The lock lives only in this block. openDriver() further down takes the same mutex, which
        // is not recursive, so holding it until then would block this thread forever.
        DriverLists& lists = driverLists();
        const std::lock_guard lock(lists.openLock);
        lists.loadOnce(context_);
        PtpSession::Result<PtpSession*> session =
            PtpSession::open(lists.ports, port_, abilities.usb_vendor, abilities.usb_product);
        if (PtpSession** opened = std::get_if<PtpSession*>(&session)) {
            own = std::make_unique<DirectPtpConnection>(std::unique_ptr<PtpSession>(*opened), cancelled_);
        }
    }
    // A session that opens but shows nothing is no gain over the driver, so it is given up again.
    if (own && own->showsAnything()) {
        direct_ = std::move(own);
        road_ = Road::OwnSession;
        return;
    }
    const bool opened = own != nullptr;
    // Our session must end before the driver is opened, since both need the same USB interface.
    own.reset();
    // Back to the driver, which then answers as before; the phone is not asked again on this connection.
    openDriver();
    // Tells two empty outcomes apart: our session opened but showed nothing either (Driver), or it
    // could not be opened at all (EmptyNoRoad).
    road_ = opened ? Road::Driver : Road::EmptyNoRoad;
}

GpResult<QStringList> CameraConnection::listFiles(const QString& folder, int* unlisted) {
    if (direct_) {
        return direct_->listFiles(folder, unlisted);
    }
    lastErrorText_.clear();
    // Must exist before the listing call, as only lines logged during its lifetime are collected.
    const LibraryErrorLog logged;
    ListHolder holder;
    const int result =
        gp_camera_folder_list_files(camera_, encoded(folder).constData(), holder.list, context_);
    if (unlisted) {
        // The driver's own log line, which is never translated: the only word of the dropped file.
        // It lists a folder twice when its object list grew meanwhile, as on the first listing, and
        // logs each dropped file each time: a dropped name counts once.
        static const QRegularExpression duplicate(QStringLiteral("Duplicate filename '(.*)' in folder '"));
        QSet<QString> dropped;
        for (const QString& line : logged.lines()) {
            // The capture is greedy up to "' in folder '", so a name that holds an apostrophe
            // itself, such as O'A.JPG, is taken whole.
            const QRegularExpressionMatch match = duplicate.match(line);
            if (match.hasMatch()) {
                dropped.insert(match.captured(1));
            }
        }
        *unlisted = int(dropped.size());
        // deleteFile() relies on this set. A failed listing leaves the folder's earlier set in
        // place, and a successful one replaces it, so names no longer shared become deletable
        // again.
        if (result >= GP_OK) {
            sharedNames_[folder] = dropped;
        }
    }
    if (result < GP_OK) {
        return failure(result);
    }
    return holder.names();
}

GpResult<CameraConnection::FileInfo> CameraConnection::fileInfo(const QString& folder, const QString& name) {
    if (direct_) {
        return direct_->fileInfo(folder, name);
    }
    lastErrorText_.clear();
    CameraFileInfo info{};
    const int result = gp_camera_file_get_info(camera_, encoded(folder).constData(),
                                               encoded(name).constData(), &info, context_);
    if (result < GP_OK) {
        return failure(result);
    }
    FileInfo answer;
    // The bits in fields tell which members the driver filled in. A value without its bit is not
    // copied, and the answer keeps its default.
    if (info.file.fields & GP_FILE_INFO_SIZE) {
        // Signed as the importer expects sizes; a size beyond qint64 is not a real file anyway.
        answer.size = static_cast<qint64>(info.file.size);
    }
    if (info.file.fields & GP_FILE_INFO_MTIME) {
        answer.mtime = static_cast<qint64>(info.file.mtime);
    }
    if (info.file.fields & GP_FILE_INFO_TYPE) {
        answer.mimeType = fixedText(info.file.type);
    }
    return answer;
}

std::optional<GpFailure> CameraConnection::downloadToDescriptor(const QString& folder, const QString& name,
                                                                int fd) {
    if (direct_) {
        return direct_->downloadToDescriptor(folder, name, fd);
    }
    lastErrorText_.clear();
    // libgphoto2 closes the descriptor it is given when the file is released.
    const int ownDescriptor = ::dup(fd);
    // The duplicate shares its file offset with `fd`: writing starts where the caller's descriptor
    // stands and moves it along, while closing the duplicate leaves `fd` open.
    if (ownDescriptor < 0) {
        return GpFailure{GP_ERROR_IO, QString::fromLocal8Bit(std::strerror(errno))};
    }
    FileHolder holder;
    int result = gp_file_new_from_fd(&holder.file, ownDescriptor);
    // Until this call succeeds the duplicate is still ours to close; afterwards the holder's
    // release closes it, and closing it here too would be a double close.
    if (result < GP_OK) {
        ::close(ownDescriptor);
        return failure(result);
    }
    result = gp_camera_file_get(camera_, encoded(folder).constData(), encoded(name).constData(),
                                GP_FILE_TYPE_NORMAL, holder.file, context_);
    // A transfer that failed or was cancelled may already have written part of the file, so the
    // caller must not keep what `fd` holds.
    if (result < GP_OK) {
        return failure(result);
    }
    return std::nullopt;
}

GpResult<QByteArray> CameraConnection::downloadToMemory(const QString& folder, const QString& name,
                                                        bool preview) {
    if (direct_) {
        return direct_->downloadToMemory(folder, name, preview);
    }
    lastErrorText_.clear();
    FileHolder holder;
    int result = gp_file_new(&holder.file);
    if (result < GP_OK) {
        return failure(result);
    }
    result = gp_camera_file_get(camera_, encoded(folder).constData(), encoded(name).constData(),
                                preview ? GP_FILE_TYPE_PREVIEW : GP_FILE_TYPE_NORMAL, holder.file, context_);
    if (result < GP_OK) {
        return failure(result);
    }
    const char* data = nullptr;
    unsigned long size = 0;
    result = gp_file_get_data_and_size(holder.file, &data, &size);
    if (result < GP_OK) {
        return failure(result);
    }
    // The data belongs to the library's file object, which the holder releases on return, so the
    // bytes are copied here.
    return QByteArray(data, static_cast<qsizetype>(size));
}

std::optional<GpFailure> CameraConnection::deleteFile(const QString& folder, const QString& name) {
    if (direct_) {
        return direct_->deleteFile(folder, name);
    }
    // The driver would delete whichever of the two it finds first.
    if (sharedNames_[folder].contains(name)) {
        return DirectPtpConnection::sharedNameFailure(name);
    }
    lastErrorText_.clear();
    const LibraryErrorLog logged;
    const int result =
        gp_camera_file_delete(camera_, encoded(folder).constData(), encoded(name).constData(), context_);
    const quint16 refusal = loggedPtpRefusal(logged.lines());
    // The driver can report success although the phone refused. GP_OK with a logged "(0x200f)"
    // becomes GP_ERROR with ptpResponse 0x200f; a failing result without a logged code keeps its
    // own code and a ptpResponse of 0.
    if (result < GP_OK || refusal != 0) {
        GpFailure answer = failure(result < GP_OK ? result : GP_ERROR);
        answer.ptpResponse = refusal;
        return answer;
    }
    return std::nullopt;
}

GpResult<QByteArray> CameraConnection::readPart(const QString& folder, const QString& name, qint64 offset,
                                                qint64 length) {
    if (direct_) {
        return direct_->readPart(folder, name, offset, length);
    }
    lastErrorText_.clear();
    // Checked before the conversions to unsigned below, where -1 would turn into an enormous
    // offset or length.
    if (offset < 0 || length < 0) {
        return GpFailure{GP_ERROR_BAD_PARAMETERS, decoded(gp_result_as_string(GP_ERROR_BAD_PARAMETERS))};
    }
    QByteArray bytes(length, Qt::Uninitialized);
    // Goes in as the room in the buffer and comes back as the number of bytes read.
    auto size = static_cast<uint64_t>(length);
    const int result = gp_camera_file_read(camera_, encoded(folder).constData(), encoded(name).constData(),
                                           GP_FILE_TYPE_NORMAL, static_cast<uint64_t>(offset), bytes.data(),
                                           &size, context_);
    if (result < GP_OK) {
        return failure(result);
    }
    // Asked for 65536 bytes with only 1000 left in the file, the array shrinks to 1000; without
    // this its tail would be uninitialised memory. The minimum keeps the result within the buffer
    // whatever size is reported.
    bytes.truncate(static_cast<qsizetype>(std::min<uint64_t>(size, static_cast<uint64_t>(length))));
    return bytes;
}

GpResult<QStringList> CameraConnection::storages() {
    if (direct_) {
        return direct_->storages();
    }
    lastErrorText_.clear();
    CameraStorageInformation* storages = nullptr;
    int count = 0;
    const int result = gp_camera_get_storageinfo(camera_, &storages, &count, context_);
    if (result < GP_OK) {
        // The array is allocated by the library and is ours to free, also after a failure; a
        // pointer that is still null does no harm.
        std::free(storages);
        return failure(result);
    }
    QStringList folders;
    for (int index = 0; index < count; ++index) {
        // Entries without a base folder are skipped, so the result can be shorter than count.
        if (storages[index].fields & GP_STORAGEINFO_BASE) {
            folders.append(fixedText(storages[index].basedir));
        }
    }
    std::free(storages);
    return folders;
}

bool CameraConnection::answers() {
    const GpResult<QStringList> current = storages();
    const auto* failure = std::get_if<GpFailure>(&current);
    // A driver that cannot report storages says nothing about the connection, so "not supported"
    // counts as an answer too. Other failures do not.
    return !failure || failure->isNotSupported();
}

void CameraConnection::forgetListings() {
    if (direct_) {
        direct_->forgetListings();
    } else if (camera_) {
        // Drops the folders and file details libgphoto2 has cached, so the next listing asks the
        // camera again.
        gp_filesystem_reset(camera_->fs);
    }
}

QString CameraConnection::summary() {
    if (direct_) {
        return direct_->summary();
    }
    lastErrorText_.clear();
    CameraText text;
    // A failure gives an empty text, and its reason is not passed on.
    if (gp_camera_get_summary(camera_, &text, context_) < GP_OK) {
        return {};
    }
    return fixedText(text.text);
}

CameraConnection::Event CameraConnection::waitForEvent(int milliseconds) {
    if (direct_) {
        return direct_->waitForEvent(milliseconds);
    }
    lastErrorText_.clear();
    CameraEventType type = GP_EVENT_UNKNOWN;
    void* data = nullptr;
    const int result = gp_camera_wait_for_event(camera_, milliseconds, &type, &data, context_);
    Event event;
    if (result == GP_ERROR_NOT_SUPPORTED) {
        event.kind = Event::Kind::Unsupported;
    } else if (result < GP_OK) {
        event.kind = Event::Kind::Failed;
        event.text = failure(result).text;
    } else {
        switch (type) {
        case GP_EVENT_FILE_ADDED:
        case GP_EVENT_FOLDER_ADDED:
        case GP_EVENT_FILE_CHANGED: {
            // What data points to depends on the event type: a path for these three, a string for
            // GP_EVENT_UNKNOWN below. Reading it as the wrong type would misread the memory.
            const auto* path = static_cast<const CameraFilePath*>(data);
            event.kind = type == GP_EVENT_FILE_ADDED     ? Event::Kind::FileAdded
                         : type == GP_EVENT_FOLDER_ADDED ? Event::Kind::FolderAdded
                                                         : Event::Kind::FileChanged;
            if (path) {
                event.folder = fixedText(path->folder);
                event.name = fixedText(path->name);
            }
            break;
        }
        case GP_EVENT_UNKNOWN:
            event.kind = Event::Kind::Text;
            event.text = decoded(static_cast<const char*>(data));
            break;
        default:
            // Besides a real timeout, this takes in event types without a case of their own, so a
            // Timeout can arrive before the requested time is over.
            event.kind = Event::Kind::Timeout;
            break;
        }
    }
    // The library allocates data for the caller, so it is freed here once the event holds its own
    // copies of the texts.
    std::free(data);
    return event;
}
