/*
 * Opens a session with one phone through libimobiledevice and serves folder listings, file details
 * and file contents over it. AfcLink::open goes from device to lockdown handshake to file service,
 * and the resulting handles are shared by the later requests of that link. Short requests go
 * through retried, which repeats them from the start after a lost connection; readFile has its own
 * loop, because it must resume without handing the sink the same bytes twice.
 * AfcErrors::connectionLost decides in both cases whether opening again is worthwhile. Failures
 * leave as AFC or lockdown codes, which the AfcErrors functions turn into messages.
 */
#include "device/imobiledevice/afc_link.h"
#include "device/phone_errors.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <usbmuxd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* clientLabel = "quelmar-importer";
// Large enough that the delay of a request is paid rarely beside the transfer (4 MiB take about 0.1 s at
// a phone's 35 MB/s), small enough for a buffer on each connection's thread.
constexpr uint32_t largestRead = 4 << 20;

struct IdeviceDeleter {
    void operator()(idevice_private* device) const { idevice_free(device); }
};
using DeviceHandle = std::unique_ptr<idevice_private, IdeviceDeleter>;

struct LockdownDeleter {
    void operator()(lockdownd_client_private* client) const { lockdownd_client_free(client); }
};
using LockdownHandle = std::unique_ptr<lockdownd_client_private, LockdownDeleter>;

// Null when usbmuxd does not list the phone or the lookup fails; both callers report that as
// LOCKDOWN_E_MUX_ERROR. Only the usbmux lookup is requested, so a phone reachable just over the
// network is not found.
DeviceHandle deviceFor(const QString& udid) {
    // With the session's TLS, libimobiledevice writes through OpenSSL with write(2): a phone that leaves
    // in the middle of a request must fail that request (EPIPE), not end the program with SIGPIPE.
    static const bool ignoresBrokenPipes = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignoresBrokenPipes;
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, udid.toUtf8().constData(), IDEVICE_LOOKUP_USBMUX) !=
        IDEVICE_E_SUCCESS)
        return nullptr;
    return DeviceHandle(device);
}

// Asks in lockdown's global domain, which the null second argument selects. A refused request, a
// missing value and a value that is not a string all give nullopt, so callers cannot tell them
// apart.
std::optional<QString> stringValue(lockdownd_client_t client, const char* key) {
    plist_t value = nullptr;
    if (lockdownd_get_value(client, nullptr, key, &value) != LOCKDOWN_E_SUCCESS || !value)
        return std::nullopt;
    std::optional<QString> result;
    if (plist_get_node_type(value) == PLIST_STRING) {
        // plist_get_string_val allocates a copy, which needs its own free; plist_free below
        // releases only the node.
        char* text = nullptr;
        plist_get_string_val(value, &text);
        if (text)
            result = QString::fromUtf8(text);
        std::free(text);
    }
    plist_free(value);
    return result;
}

// Used for the handshake and for starting the service alike, since a phone can be locked between
// the two. A code without a case here counts as Failed.
PhoneAccess accessFor(lockdownd_error_t code) {
    switch (code) {
    case LOCKDOWN_E_SUCCESS:
        return PhoneAccess::Open;
    case LOCKDOWN_E_PASSWORD_PROTECTED:
        return PhoneAccess::Locked;
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
    // A phone that forgot this computer refuses the stored pairing, by its host id or in the TLS
    // handshake, while usbmuxd shows the "Trust" prompt again and pairs by itself once it is tapped.
    case LOCKDOWN_E_INVALID_HOST_ID:
    case LOCKDOWN_E_SSL_ERROR:
        return PhoneAccess::TrustPending;
    case LOCKDOWN_E_USER_DENIED_PAIRING:
        return PhoneAccess::TrustRefused;
    default:
        return PhoneAccess::Failed;
    }
}

// Null or text without leading digits gives 0, the value AfcEntry also starts with. Nanosecond
// times such as 1700000000000000000 fit, as the limit is about 9.22e18.
qint64 numberOf(const char* text) {
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

} // namespace

// What one open connection owns. The udid is kept so that reopen can find the same phone without
// asking the caller.
struct AfcLink::Handles {
    QString udid;
    DeviceHandle device;
    afc_client_t afc = nullptr;
    // The body of a destructor runs before the members are destroyed, so the AFC client is freed
    // while its device still exists. Keep it that way: the client was created on that device.
    ~Handles() {
        if (afc)
            afc_client_free(afc);
    }
};

// Uses lockdownd_client_new, which does no handshake, so it neither pairs nor raises the trust
// prompt. A value the phone withholds becomes nullopt in the result, while an Error means that
// lockdown itself was not reached.
std::variant<PhoneIdentity, Error> readPhoneIdentity(const QString& udid) {
    const DeviceHandle device = deviceFor(udid);
    lockdownd_client_t client = nullptr;
    const lockdownd_error_t code =
        device ? lockdownd_client_new(device.get(), &client, clientLabel) : LOCKDOWN_E_MUX_ERROR;
    if (code != LOCKDOWN_E_SUCCESS)
        return AfcErrors::connectionFailed(code);
    // Declared after the device, so it is destroyed first: the client must go before the device it
    // talks through.
    const LockdownHandle lockdown(client);
    return PhoneIdentity{stringValue(client, "DeviceName"), stringValue(client, "SerialNumber")};
}

bool usbmuxdReachable() {
    usbmuxd_device_info_t* list = nullptr;
    const int count = usbmuxd_get_device_list(&list);
    if (list)
        usbmuxd_device_list_free(&list);
    // The count is negative only on failure. With usbmuxd running and no phone attached it is 0,
    // which still means reachable.
    return count >= 0;
}

// Each early return releases what was opened so far through the handles' destructors. The link is
// set only on the last return, and reopen relies on that to recognise success.
AfcLink::Opening AfcLink::open(const QString& udid) {
    DeviceHandle device = deviceFor(udid);
    if (!device)
        return {PhoneAccess::Failed, nullptr, AfcErrors::connectionFailed(LOCKDOWN_E_MUX_ERROR)};
    lockdownd_client_t client = nullptr;
    // Unlike the plain client used for the identity, this one pairs if necessary and starts a
    // session, without which the file service would not be started.
    lockdownd_error_t code = lockdownd_client_new_with_handshake(device.get(), &client, clientLabel);
    if (code != LOCKDOWN_E_SUCCESS)
        return {accessFor(code), nullptr, AfcErrors::connectionFailed(code)};
    const LockdownHandle lockdown(client);
    lockdownd_service_descriptor_t service = nullptr;
    code = lockdownd_start_service(client, AFC_SERVICE_NAME, &service);
    if (code != LOCKDOWN_E_SUCCESS)
        return {accessFor(code), nullptr, AfcErrors::connectionFailed(code)};
    auto handles = std::make_unique<Handles>();
    const afc_error_t afcCode = afc_client_new(device.get(), service, &handles->afc);
    // The descriptor only tells how to reach the service, so it is freed before the result is
    // examined, which covers success and failure at once.
    lockdownd_service_descriptor_free(service);
    if (afcCode != AFC_E_SUCCESS)
        return {PhoneAccess::Failed, nullptr, AfcErrors::connectionFailed(LOCKDOWN_E_MUX_ERROR)};
    handles->udid = udid;
    // Moving the handle keeps the same device pointer, so the AFC client created on it above stays
    // valid. From here the link owns both.
    handles->device = std::move(device);
    return {PhoneAccess::Open, std::unique_ptr<AfcLink>(new AfcLink(std::move(handles))), Error{}};
}

AfcLink::AfcLink(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

// Defined here because Handles is incomplete in the header, and unique_ptr needs the full type to
// delete it.
AfcLink::~AfcLink() = default;

// The new connection is complete before the old handles are replaced and thereby freed. When
// opening fails the old ones stay, so handles_ is never null, though the connection may be dead.
bool AfcLink::reopen() {
    Opening opening = open(handles_->udid);
    if (!opening.link)
        return false;
    handles_ = std::move(opening.link->handles_);
    return true;
}

// The request may run twice, so it must reset whatever it filled the first time. If opening again
// fails, the code of the first attempt is returned. A second loss is returned too, without a third
// attempt.
template <typename Request> int AfcLink::retried(const Request& request) {
    const int code = request(handles_->afc);
    if (!AfcErrors::connectionLost(code) || !reopen())
        return code;
    // handles_->afc is read anew, because reopen has freed the client the first attempt used.
    return request(handles_->afc);
}

std::variant<QStringList, Error> AfcLink::folderNames(const QString& path) {
    const QByteArray encoded = path.toUtf8();
    QStringList names;
    const int code = retried([&](afc_client_t afc) {
        char** list = nullptr;
        const afc_error_t answer = afc_read_directory(afc, encoded.constData(), &list);
        // Drops names left by an earlier attempt, so that a repeated request cannot list an entry
        // twice.
        names.clear();
        for (char** name = list; answer == AFC_E_SUCCESS && name && *name; ++name) {
            const QString entryName = QString::fromUtf8(*name);
            if (entryName != QLatin1String(".") && entryName != QLatin1String(".."))
                names.append(entryName);
        }
        if (list)
            afc_dictionary_free(list);
        return int(answer);
    });
    if (code != AFC_E_SUCCESS)
        return AfcErrors::readFailed(path, code);
    return names;
}

std::optional<AfcEntry> AfcLink::describe(const QString& folder, const QString& name) {
    // Avoids a double slash: "/DCIM/" and "/DCIM" both give "/DCIM/100APPLE" for the name
    // "100APPLE".
    const QByteArray encoded = (folder.endsWith(QLatin1Char('/')) ? QString(folder + name)
                                                                  : QString(folder + QLatin1Char('/') + name))
                                   .toUtf8();
    AfcEntry entry;
    entry.name = name;
    const int code = retried([&](afc_client_t afc) {
        char** info = nullptr;
        const afc_error_t answer = afc_get_file_info(afc, encoded.constData(), &info);
        // The answer is a flat, null-terminated list in which keys and values alternate, hence the
        // step of 2. Keys not handled here are skipped, and a key the phone leaves out keeps the
        // default of AfcEntry.
        for (char** pair = info; answer == AFC_E_SUCCESS && pair && pair[0] && pair[1]; pair += 2) {
            const QLatin1String key(pair[0]);
            if (key == QLatin1String("st_size"))
                entry.size = numberOf(pair[1]);
            else if (key == QLatin1String("st_ifmt"))
                entry.folder = QLatin1String(pair[1]) == QLatin1String("S_IFDIR");
            else if (key == QLatin1String("st_birthtime"))
                entry.birthTimeNs = numberOf(pair[1]);
            else if (key == QLatin1String("st_mtime"))
                entry.modificationTimeNs = numberOf(pair[1]);
        }
        if (info)
            afc_dictionary_free(info);
        return int(answer);
    });
    if (code != AFC_E_SUCCESS)
        return std::nullopt;
    return entry;
}

// An empty result is not a failure: it comes from a length of 0 or an offset at or past the end of
// the file. A failure part way gives nullopt, not the bytes read so far.
std::optional<QByteArray> AfcLink::readRange(const QString& path, qint64 offset, qint64 length) {
    if (offset < 0 || length < 0)
        return std::nullopt;
    const QByteArray encoded = path.toUtf8();
    QByteArray data;
    const int code = retried([&](afc_client_t afc) {
        // A repeated request starts again at offset, so bytes from the lost attempt must go.
        data.clear();
        uint64_t handle = 0;
        afc_error_t answer = afc_file_open(afc, encoded.constData(), AFC_FOPEN_RDONLY, &handle);
        if (answer != AFC_E_SUCCESS)
            return int(answer);
        if (offset > 0)
            answer = afc_file_seek(afc, handle, offset, SEEK_SET);
        while (answer == AFC_E_SUCCESS && data.size() < length) {
            const qsizetype had = data.size();
            // A range of 10 MiB is read as 4, 4 and 2 MiB. The minimum is taken in 64 bits, so the
            // cast cannot cut off a large length.
            const uint32_t wanted = static_cast<uint32_t>(std::min<qint64>(largestRead, length - had));
            data.resize(had + wanted);
            uint32_t got = 0;
            answer = afc_file_read(afc, handle, data.data() + had, wanted, &got);
            // The buffer was grown for the whole request; this trims it to what arrived, or back
            // to its earlier size when the read failed.
            data.resize(had + (answer == AFC_E_SUCCESS ? qsizetype(got) : 0));
            // A successful read of no bytes is the end of the file; without this the loop would
            // never finish on a range that reaches past it.
            if (got == 0)
                break;
        }
        // A lost connection has no file to close; closing there would only wait for it again.
        if (!AfcErrors::connectionLost(answer))
            afc_file_close(afc, handle);
        return int(answer);
    });
    if (code != AFC_E_SUCCESS)
        return std::nullopt;
    return data;
}

// One attempt at the file over the current connection. delivered belongs to the caller and
// outlives the attempt, so the next one can seek to it. A stop request or a sink error can leave
// the code at AFC_E_SUCCESS, so the caller must check those two first.
int AfcLink::streamFrom(const QString& path, qint64& delivered, qint64 expectedSize,
                        const std::function<MaybeError(const char*, qint64)>& sink,
                        const std::atomic<bool>& stop, MaybeError& sinkError) {
    uint64_t handle = 0;
    afc_error_t code = afc_file_open(handles_->afc, path.toUtf8().constData(), AFC_FOPEN_RDONLY, &handle);
    if (code != AFC_E_SUCCESS)
        return code;
    if (delivered > 0)
        code = afc_file_seek(handles_->afc, handle, delivered, SEEK_SET);
    // One buffer per thread: a fresh one per file would cost more than a small file's copy. Left
    // uninitialised, so that a thread copying small files never touches most of it.
    thread_local const std::unique_ptr<char[]> buffer(new char[largestRead]);
    while (code == AFC_E_SUCCESS && !stop) {
        // One byte more than what is left: a file of the expected size ends with a short read, and
        // one that grew meanwhile is read on to its real end.
        const qint64 left = expectedSize - delivered;
        // With 10 MiB expected, the reads ask for 4 MiB, 4 MiB and 2 MiB + 1 byte. The last brings
        // 2 MiB, fewer than asked, and ends the loop. Once a grown file passes expectedSize, left
        // is negative and full buffers are asked for.
        const uint32_t wanted =
            static_cast<uint32_t>(left >= 0 ? std::min<qint64>(largestRead, left + 1) : largestRead);
        uint32_t got = 0;
        code = afc_file_read(handles_->afc, handle, buffer.get(), wanted, &got);
        if (code != AFC_E_SUCCESS || got == 0)
            break;
        if ((sinkError = sink(buffer.get(), got)))
            break;
        // Counted only after the sink accepted the bytes, so delivered is exactly the offset to
        // resume at.
        delivered += got;
        if (got < wanted && delivered == expectedSize)
            break;
    }
    if (!AfcErrors::connectionLost(code))
        afc_file_close(handles_->afc, handle);
    return code;
}

MaybeError AfcLink::readFile(const QString& path, qint64 expectedSize,
                             const std::function<MaybeError(const char*, qint64)>& sink,
                             const std::atomic<bool>& stop) {
    const QString fileName = path.section(QLatin1Char('/'), -1);
    qint64 delivered = 0;
    // Set once and not cleared by progress: each file gets a single new connection, however much
    // was delivered in between.
    bool reopened = false;
    for (;;) {
        MaybeError sinkError;
        // If the connection drops after 8 MiB reached the sink, the second round seeks to 8 MiB
        // and continues there, so the sink sees one unbroken stream.
        const int code = streamFrom(path, delivered, expectedSize, sink, stop, sinkError);
        if (sinkError)
            return sinkError;
        // Comes before the success check, because a stopped stream also returns AFC_E_SUCCESS and
        // would pass for a complete file.
        if (stop)
            return AfcErrors::disconnected();
        if (code == AFC_E_SUCCESS)
            return std::nullopt;
        if (!AfcErrors::connectionLost(code))
            return AfcErrors::readFailed(fileName, code);
        if (reopened)
            return AfcErrors::stoppedAnswering(fileName, code);
        reopened = true;
        if (!reopen())
            return AfcErrors::disconnected();
    }
}

namespace AfcErrors {

Error trustRefused() {
    return Error{
        domain, LOCKDOWN_E_USER_DENIED_PAIRING,
        QStringLiteral("Volvé a conectar el iPhone, desbloquealo y tocá “Confiar”: antes se tocó “No "
                       "confiar”.")};
}

Error connectionFailed(int lockdownCode) {
    return Error{
        domain, lockdownCode,
        QStringLiteral("Desconectá el iPhone y volvé a conectarlo: no se pudo establecer la conexión."),
        QStringLiteral("lockdown: %1")
            .arg(QString::fromUtf8(lockdownd_strerror(static_cast<lockdownd_error_t>(lockdownCode))))};
}

// The iCloud hint is added for three codes only, and worded as a possibility because they can have
// other causes. The code itself is kept in the error.
Error readFailed(const QString& fileName, int afcCode) {
    // What a phone answers for an original kept only in iCloud: opening it fails with 1 or 20, or
    // reading it with 20 (4 is the read error AFC names).
    const QString reason =
        afcCode == AFC_E_UNKNOWN_ERROR || afcCode == AFC_E_READ_ERROR || afcCode == AFC_E_IO_ERROR
            ? QStringLiteral(" Puede que el original esté solo en iCloud: abrilo en el "
                             "iPhone para que se descargue y volvé a intentarlo.")
            : QString();
    return Error{domain, afcCode, QStringLiteral("El iPhone no entregó «%1».").arg(fileName) + reason,
                 QStringLiteral("AFC %1").arg(afcCode)};
}

Error stoppedAnswering(const QString& fileName, int afcCode) {
    return Error{domain, afcCode,
                 QStringLiteral("El iPhone dejó de responder mientras entregaba «%1», también después de "
                                "volver a abrir la conexión. Revisá el cable y volvé a intentarlo.")
                     .arg(fileName)};
}

// After these codes the request and answer streams can no longer be matched, so the file handle is
// not closed and a new connection is needed. Any other code is the phone's own answer, and asking
// again would not help.
bool connectionLost(int afcCode) {
    return afcCode == AFC_E_MUX_ERROR || afcCode == AFC_E_OP_HEADER_INVALID ||
           afcCode == AFC_E_NOT_ENOUGH_DATA;
}

Error disconnected() {
    return Error{domain, AFC_E_MUX_ERROR, PhoneErrors::disconnectedText()};
}

Error notOpen() {
    return Error{domain, AFC_E_SERVICE_NOT_CONNECTED,
                 PhoneErrors::notOpenText()};
}

Error deletionWithoutPtp() {
    return Error{
        domain, AFC_E_OP_NOT_SUPPORTED,
        QStringLiteral("No se puede borrar: el iPhone no ofrece su conexión de cámara, la única que borra "
                       "sin dañar su fototeca. Desconectalo y volvé a conectarlo."),
        QStringLiteral("sin dispositivo PTP")};
}

Error notMatchedOverPtp(const QString& reason) {
    return Error{domain, AFC_E_OBJECT_NOT_FOUND, reason};
}

} // namespace AfcErrors
