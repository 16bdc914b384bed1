/*
 * Speaks PTP over a libgphoto2 USB port, one exchange at a time: a command container goes out,
 * then an optional data container and a response come back. Queries run through `dataOf`,
 * `transact` and `readContainer`, and `Reader` decodes the structured payloads; events arrive
 * apart, through `waitForEvent`. Port errors and PTP refusals both reach the caller as
 * `GpFailure`. The calls share the port and the transaction counter, so one exchange has to end
 * before the next begins.
 */
#include "device/gphoto2/ptp_session.h"

#include "device/gphoto2/camera_errors.h"

#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>
#include <gphoto2/gphoto2-port.h>

#include <algorithm>

namespace {

// PTP over USB (the still-image class): little-endian containers with a 12-byte header.
constexpr quint16 commandContainer = 1, dataContainer = 2, responseContainer = 3, eventContainer = 4;
// Length (4 bytes), container type (2), code (2) and transaction (4); parameters or data start at
// offset 12.
constexpr int headerSize = 12;
constexpr quint16 responseOk = 0x2001, sessionAlreadyOpen = 0x201e;
constexpr quint16 opGetDeviceInfo = 0x1001, opOpenSession = 0x1002, opCloseSession = 0x1003,
                  opGetStorageIds = 0x1004, opGetObjectHandles = 0x1007, opGetObjectInfo = 0x1008,
                  opGetObject = 0x1009, opDeleteObject = 0x100b, opGetPartialObject = 0x101b;
// Bulk reads are asked in whole packets of the high-speed size; the phone ends a container with a
// short packet.
constexpr int readChunk = 512 * 128;
// Applies to each port call, not to a whole transfer, so a long download may take longer in total.
constexpr int timeoutMs = 20000;

// The bytes are read as unsigned because a plain char of 0x80 or more could be sign-extended and
// spoil the upper bits. Bytes 01 20 give 0x2001.
quint16 le16(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return quint16(b[0] | b[1] << 8);
}
quint32 le32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}
void put16(QByteArray& bytes, quint16 value) {
    bytes.append(char(value & 0xff));
    bytes.append(char(value >> 8));
}
void put32(QByteArray& bytes, quint32 value) {
    put16(bytes, quint16(value & 0xffff));
    put16(bytes, quint16(value >> 16));
}

GpFailure portFailure(int code) {
    return GpFailure{code, QString::fromUtf8(gp_port_result_as_string(code))};
}

GpFailure malformed() {
    return GpFailure{GP_ERROR_CORRUPTED_DATA, QStringLiteral("respuesta PTP mal formada")};
}

/// Reads a PTP dataset front to back; any read past its end marks it broken, never reads outside it.
class Reader {
public:
    // Only a reference is kept, so the byte array must outlive the reader.
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}
    bool broken() const { return broken_; }
    quint16 u16() { return take(2) ? le16(bytes_.constData() + at_ - 2) : 0; }
    quint32 u32() { return take(4) ? le32(bytes_.constData() + at_ - 4) : 0; }
    // The low half is read in its own statement: within one expression the order of the two `u32`
    // calls would not be fixed.
    quint64 u64() {
        const quint64 low = u32();
        return low | quint64(u32()) << 32;
    }
    // A count byte comes first, then that many UTF-16 units, the closing zero included: 02 41 00
    // 00 00 is "A". A count of 0 is an empty string. A read past the end returns 0, which also
    // ends the loop.
    QString string() {
        if (!take(1)) {
            return {};
        }
        const int count = static_cast<unsigned char>(bytes_.at(at_ - 1));
        QString text;
        for (int index = 0; index < count; ++index) {
            const quint16 unit = u16();
            if (unit == 0) {
                break;
            }
            text.append(QChar(unit));
        }
        return text;
    }
    // The count comes from the device, so nothing is reserved for it; a count larger than the data
    // stops at the first failed read. That read still adds a 0, so the values count only if
    // `broken()` is false.
    std::vector<quint16> u16Array() {
        const quint32 count = u32();
        std::vector<quint16> values;
        for (quint32 index = 0; index < count && !broken_; ++index) {
            values.push_back(u16());
        }
        return values;
    }
    std::vector<quint32> u32Array() {
        const quint32 count = u32();
        std::vector<quint32> values;
        for (quint32 index = 0; index < count && !broken_; ++index) {
            values.push_back(u32());
        }
        return values;
    }

private:
    // Compares with the bytes left instead of adding to the position, which can't overflow. Once
    // broken, every later read fails too, so callers can decode a whole dataset and check
    // `broken()` once at the end.
    bool take(int count) {
        if (broken_ || count > bytes_.size() - at_) {
            broken_ = true;
            return false;
        }
        at_ += count;
        return true;
    }
    const QByteArray& bytes_;
    int at_ = 0;
    bool broken_ = false;
};

} // namespace

// The caller owns the returned session. Until the session object exists, a failure has to free the
// port here; afterwards the destructor does it.
PtpSession::Result<PtpSession*> PtpSession::open(GPPortInfoList* ports, const QString& portPath, int vendor,
                                                 int product) {
    const int index = gp_port_info_list_lookup_path(ports, portPath.toUtf8().constData());
    if (index < GP_OK) {
        return portFailure(index);
    }
    GPPortInfo info;
    int result = gp_port_info_list_get_info(ports, index, &info);
    GPPort* port = nullptr;
    if (result >= GP_OK) {
        result = gp_port_new(&port);
    }
    if (result < GP_OK) {
        return portFailure(result);
    }
    result = gp_port_set_info(port, info);
    if (result >= GP_OK) {
        result = gp_port_usb_find_device(port, vendor, product);
    }
    if (result >= GP_OK) {
        result = gp_port_open(port);
    }
    if (result < GP_OK) {
        gp_port_free(port);
        return portFailure(result);
    }
    gp_port_set_timeout(port, timeoutMs);
    auto* session = new PtpSession(port);
    // PTP allows GetDeviceInfo before a session is open, so the operations list is known from the
    // start.
    std::optional<GpFailure> failure = session->readDeviceInfo();
    if (!failure) {
        const Result<Response> opened = session->transact(opOpenSession, {1}, false);
        if (const auto* error = std::get_if<GpFailure>(&opened)) {
            // A session the device already holds open is accepted as ours, and is therefore also
            // closed by the destructor.
            failure = *error;
        } else if (const quint16 code = std::get<Response>(opened).code;
                   code != responseOk && code != sessionAlreadyOpen) {
            failure = CameraErrors::ptpFailure(code);
        } else {
            session->sessionOpen_ = true;
        }
    }
    if (failure) {
        // `sessionOpen_` is still false on this path, so the destructor closes the port without
        // sending CloseSession.
        delete session;
        return *failure;
    }
    return session;
}

// CloseSession needs the port, so it goes first; its result is ignored because the port is
// released either way.
PtpSession::~PtpSession() {
    if (sessionOpen_) {
        transact(opCloseSession, {}, false);
    }
    gp_port_close(port_);
    gp_port_free(port_);
}

bool PtpSession::supports(quint16 operation) const {
    return std::find(deviceInfo_.operations.begin(), deviceInfo_.operations.end(), operation) !=
           deviceInfo_.operations.end();
}

// The fields have no tags, only their order, so those that aren't kept must still be read to reach
// the next one.
std::optional<GpFailure> PtpSession::readDeviceInfo() {
    const Result<QByteArray> data = dataOf(opGetDeviceInfo, {});
    if (const auto* failure = std::get_if<GpFailure>(&data)) {
        return *failure;
    }
    Reader r(std::get<QByteArray>(data));
    r.u16(); // standard version
    r.u32(); // vendor extension
    r.u16();
    r.string();
    r.u16(); // functional mode
    deviceInfo_.operations = r.u16Array();
    r.u16Array(); // events
    r.u16Array(); // properties
    r.u16Array(); // capture formats
    r.u16Array(); // image formats
    deviceInfo_.manufacturer = r.string();
    deviceInfo_.model = r.string();
    deviceInfo_.version = r.string();
    deviceInfo_.serial = r.string();
    if (r.broken()) {
        return malformed();
    }
    return std::nullopt;
}

// Collects reads until the length in the header is reached. -1 marks a length not known yet, which
// no 32-bit length can equal.
PtpSession::Result<QByteArray> PtpSession::readContainer() {
    QByteArray container;
    qint64 expected = -1;
    while (expected < 0 || container.size() < expected) {
        QByteArray chunk(readChunk, Qt::Uninitialized);
        const int read = gp_port_read(port_, chunk.data(), readChunk);
        if (read < 0) {
            return portFailure(read);
        }
        if (read == 0) {
            // The zero-length packet that ends a container of whole packets: nothing to keep.
            if (expected < 0) {
                // A container of exactly 65536 bytes fills one read and ends the loop, leaving its
                // closing empty packet for the next call, which skips it here.
                continue;
            }
            break;
        }
        container.append(chunk.constData(), read);
        if (expected < 0 && container.size() >= headerSize) {
            expected = le32(container.constData());
            // Guarantees a full header, so callers can read the type, code and transaction without
            // checking the size again.
            if (expected < headerSize) {
                return malformed();
            }
        }
    }
    // Catches both a container cut short by an empty packet and one with more bytes than it
    // announced.
    if (container.size() != expected) {
        return malformed();
    }
    return container;
}

// Returns any response code as a success, refusals included; judging it is left to the caller. A
// failure here means the exchange itself went wrong.
PtpSession::Result<PtpSession::Response> PtpSession::transact(quint16 code, const std::vector<quint32>& params,
                                                              bool expectData) {
    // OpenSession carries transaction 0, as PTP requires; the other operations take the next
    // number.
    const quint32 transaction = code == opOpenSession ? 0 : ++transaction_;
    QByteArray command;
    // The length counts the header too: two parameters make 12 + 8 = 20 bytes.
    put32(command, quint32(headerSize + 4 * params.size()));
    put16(command, commandContainer);
    put16(command, code);
    put32(command, transaction);
    for (const quint32 param : params) {
        put32(command, param);
    }
    const int written = gp_port_write(port_, command.data(), int(command.size()));
    if (written != command.size()) {
        return portFailure(written < 0 ? written : GP_ERROR_IO_WRITE);
    }
    Response response;
    Result<QByteArray> container = readContainer();
    if (const auto* failure = std::get_if<GpFailure>(&container)) {
        return *failure;
    }
    // A refused operation sends its response at once with no data before it, so the container type
    // decides whether a second read is due. Reading again regardless would wait for a container
    // that isn't coming.
    if (expectData && le16(std::get<QByteArray>(container).constData() + 4) == dataContainer) {
        response.data = std::get<QByteArray>(container).mid(headerSize);
        container = readContainer();
        if (const auto* failure = std::get_if<GpFailure>(&container)) {
            return *failure;
        }
    }
    const QByteArray& answer = std::get<QByteArray>(container);
    // The transaction ties the response to this command, so a leftover answer to another one is
    // not taken for it.
    if (le16(answer.constData() + 4) != responseContainer || le32(answer.constData() + 8) != transaction) {
        return malformed();
    }
    response.code = le16(answer.constData() + 6);
    // The number of parameters follows from the size: a 20-byte response yields two, a bare
    // 12-byte one none.
    for (int offset = headerSize; offset + 4 <= answer.size(); offset += 4) {
        response.params.push_back(le32(answer.constData() + offset));
    }
    return response;
}

// Data counts only when the response that follows it is OK; otherwise it is dropped and the code
// becomes the failure.
PtpSession::Result<QByteArray> PtpSession::dataOf(quint16 code, const std::vector<quint32>& params) {
    Result<Response> answer = transact(code, params, true);
    if (auto* failure = std::get_if<GpFailure>(&answer)) {
        return *failure;
    }
    Response& response = std::get<Response>(answer);
    if (response.code != responseOk) {
        return CameraErrors::ptpFailure(response.code);
    }
    return std::move(response.data);
}

// A count of 0 gives an empty vector, which is a success and not a failure.
PtpSession::Result<std::vector<quint32>> PtpSession::handlesOf(quint16 code, const std::vector<quint32>& params) {
    const Result<QByteArray> data = dataOf(code, params);
    if (const auto* failure = std::get_if<GpFailure>(&data)) {
        return *failure;
    }
    Reader r(std::get<QByteArray>(data));
    std::vector<quint32> values = r.u32Array();
    if (r.broken()) {
        return malformed();
    }
    return values;
}

PtpSession::Result<std::vector<quint32>> PtpSession::storageIds() {
    return handlesOf(opGetStorageIds, {});
}

PtpSession::Result<std::vector<quint32>> PtpSession::objectHandles(quint32 storage, quint32 parent) {
    // The middle 0 sets no format filter, so folders and files of every format are listed.
    return handlesOf(opGetObjectHandles, {storage, 0, parent});
}

PtpSession::Result<PtpSession::ObjectInfo> PtpSession::objectInfo(quint32 handle) {
    const Result<QByteArray> data = dataOf(opGetObjectInfo, {handle});
    if (const auto* failure = std::get_if<GpFailure>(&data)) {
        return *failure;
    }
    Reader r(std::get<QByteArray>(data));
    // The numeric fields fill a fixed 52 bytes, with the parent at offset 38 and the name right
    // after them. Dropping or resizing one of the skipped reads would shift everything behind it.
    ObjectInfo info;
    info.storage = r.u32();
    info.format = r.u16();
    r.u16(); // protection
    info.size = r.u32();
    r.u16(); // thumbnail format, size, width, height
    r.u32();
    r.u32();
    r.u32();
    r.u32(); // image width, height, depth
    r.u32();
    r.u32();
    info.parent = r.u32();
    r.u16(); // association type, description, sequence number
    r.u32();
    r.u32();
    info.name = r.string();
    info.captureDate = r.string();
    info.modificationDate = r.string();
    if (r.broken()) {
        return malformed();
    }
    return info;
}

PtpSession::Result<QByteArray> PtpSession::object(quint32 handle) {
    return dataOf(opGetObject, {handle});
}

PtpSession::Result<QByteArray> PtpSession::partialObject(quint32 handle, quint32 offset, quint32 length) {
    Result<QByteArray> data = dataOf(opGetPartialObject, {handle, offset, length});
    // Fewer bytes than asked are passed on, as happens near the end of a file; more would overrun
    // the range the caller counts on.
    if (const auto* bytes = std::get_if<QByteArray>(&data); bytes && bytes->size() > qint64(length)) {
        return malformed();
    }
    return data;
}

std::optional<GpFailure> PtpSession::deleteObject(quint32 handle) {
    // Checked before anything is written to the port, so no caller can turn a single deletion into
    // a wider one. An empty result means the phone answered OK.
    if (handle == 0 || handle == allObjects) {
        return GpFailure{GP_ERROR_BAD_PARAMETERS, QStringLiteral("identificador de objeto inválido")};
    }
    const Result<Response> answer = transact(opDeleteObject, {handle, 0}, false);
    if (const auto* failure = std::get_if<GpFailure>(&answer)) {
        return *failure;
    }
    const quint16 code = std::get<Response>(answer).code;
    if (code != responseOk) {
        return CameraErrors::ptpFailure(code);
    }
    return std::nullopt;
}

// Reads the interrupt endpoint, so events don't mix with the bulk containers. No event in time is
// an empty optional, not a failure.
PtpSession::Result<std::optional<PtpSession::Event>> PtpSession::waitForEvent(int milliseconds) {
    char buffer[64] = {};
    int saved = 0;
    gp_port_get_timeout(port_, &saved);
    gp_port_set_timeout(port_, milliseconds);
    const int read = gp_port_check_int(port_, buffer, int(sizeof(buffer)));
    // Restored before the result is looked at, so every return path leaves the bulk transfers
    // their long timeout.
    gp_port_set_timeout(port_, saved);
    if (read == GP_ERROR_TIMEOUT || read == 0) {
        return std::optional<Event>();
    }
    if (read < 0) {
        return portFailure(read);
    }
    if (read < headerSize || le16(buffer + 4) != eventContainer) {
        return std::optional<Event>();
    }
    Event event;
    event.code = le16(buffer + 6);
    // The parameter is optional: 16 bytes carry one, while a 12-byte event keeps the default. Any
    // further parameters are ignored.
    if (read >= headerSize + 4) {
        event.parameter = le32(buffer + headerSize);
    }
    return std::optional<Event>(event);
}
