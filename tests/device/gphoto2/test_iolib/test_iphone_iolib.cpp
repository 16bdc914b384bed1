// A libgphoto2 port driver (an "iolib", loaded from the folder named by IOLIBS as usb1.so is) that
// presents one USB device, 05ac:12a8, whose bulk and interrupt endpoints answer PTP as an iPhone does.
// libgphoto2's own PTP driver (ptp2.so) claims it as it claims a real iPhone, so every listing, transfer
// and deletion in the tests goes through that driver's real code: its object cache, its root-folder
// rule, its duplicate-name rule, its deletion path.
//
// The phone serves the folder named by QUELMAR_TEST_IPHONE, laid out as the stand-in phone's:
//   DCIM/**/NAME         the phone's files (any depth under DCIM)
//   phone.json           optional: "files" → "DCIM/…/NAME" → "creationDate" (ISO 8601) is the
//                        capture date; otherwise the file's modification time
// PTP shows them as iOS does: one storage, month folders at its root named by capture date
// ("202403__"), every file of that month in its folder (two files of one name in two DCIM folders
// become two objects of one name in one PTP folder).
//
// Settings, one a line in ".iphone", read afresh at every request:
//   serial TEXT            the DeviceInfo serial number
//   automatic              "Transfer to Mac or PC: Automatic": a .HEIC shows as .JPG (the bytes of
//                          .automatic/STEM.JPG when present, else the original's with a quarter added),
//                          a .MOV with a quarter more bytes
//   info-delay MS          each GetObjectInfo answers after MS milliseconds
//   restricted             the "allow access" prompt is unanswered: only the placeholder storage
//                          0xfeedface, empty; object operations answer AccessDenied. Once the line is
//                          gone the phone sends StoreRemoved(feedface) and StoreAdded(00010001).
//   root-parent VALUE      ParentObject of the month folders: 0 (default), 1 (current iOS) or
//                          "storage" (the storage id, as iOS 10 did)
//   no-all-storages        GetObjectHandles for all storages at once (0xffffffff) answers
//                          InvalidStorageID. Whether iOS answers it is not known; libgphoto2 2.5.30's
//                          driver asks it first when it opens and, when answered, takes the root
//                          folders' parent from that listing instead of from ParentObject.
//   refuse-delete NAME [CODE]  DeleteObject of NAME answers CODE (hex, default 200f) and keeps it
//   claim-fails N          the Nth claim of the USB interface in this process fails, as when another
//                          program (the desktop's gvfs) took the phone the moment it was let go
//   unplugged              every transfer fails as a vanished USB device's does
// The phone writes ".iphone-log": one line per operation, "OPCODE PARAM1 PARAM2 PARAM3 -> RESPONSE"
// in hex, so that a test can see what was really sent (the all-objects handle, a lookup before each
// deletion).
//
// Built without sanitizers: libgphoto2 loads it with dlopen.

#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-log.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-port.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The port driver's operations table, as libgphoto2_port 0.12 (2.5.30) lays it out in its
// gphoto2-port-library.h, which Debian does not install.
extern "C" {
typedef struct _GPPortOperations {
    int (*init)(GPPort*);
    int (*exit)(GPPort*);
    int (*open)(GPPort*);
    int (*close)(GPPort*);
    int (*read)(GPPort*, char*, int);
    int (*check_int)(GPPort*, char*, int, int);
    int (*write)(GPPort*, const char*, int);
    int (*update)(GPPort*);
    int (*get_pin)(GPPort*, GPPin, GPLevel*);
    int (*set_pin)(GPPort*, GPPin, GPLevel);
    int (*send_break)(GPPort*, int);
    int (*flush)(GPPort*, int);
    int (*find_device)(GPPort*, int, int);
    int (*find_device_by_class)(GPPort*, int, int, int);
    int (*clear_halt)(GPPort*, int);
    int (*msg_write)(GPPort*, int, int, int, char*, int);
    int (*msg_read)(GPPort*, int, int, int, char*, int);
    int (*msg_interface_write)(GPPort*, int, int, int, char*, int);
    int (*msg_interface_read)(GPPort*, int, int, int, char*, int);
    int (*msg_class_write)(GPPort*, int, int, int, char*, int);
    int (*msg_class_read)(GPPort*, int, int, int, char*, int);
    int (*seek)(GPPort*, int, int);
    int (*send_scsi_cmd)(GPPort*, int, char*, int, char*, int, char*, int);
    int (*reset)(GPPort*);
} GPPortOperations;

GPPortType gp_port_library_type();
int gp_port_library_list(GPPortInfoList* list);
GPPortOperations* gp_port_library_operations();
}

namespace {

// The one port this bus has, as usb1.so names a device it found.
const char* const portPath = "usb:002,042";

constexpr quint32 realStorage = 0x00010001;
constexpr quint32 placeholderStorage = 0xfeedface;
constexpr quint32 allObjects = 0xffffffff;
// Object handles start well above 1: a month folder whose ParentObject is 1 must point at nothing.
constexpr quint32 firstHandle = 0x00000100;

namespace op {
constexpr quint16 GetDeviceInfo = 0x1001, OpenSession = 0x1002, CloseSession = 0x1003,
                  GetStorageIDs = 0x1004, GetStorageInfo = 0x1005, GetNumObjects = 0x1006,
                  GetObjectHandles = 0x1007, GetObjectInfo = 0x1008, GetObject = 0x1009, GetThumb = 0x100a,
                  DeleteObject = 0x100b, GetPartialObject = 0x101b;
} // namespace op

namespace rc {
constexpr quint16 OK = 0x2001, GeneralError = 0x2002, SessionNotOpen = 0x2003, OperationNotSupported = 0x2005,
                  InvalidStorageId = 0x2008, InvalidObjectHandle = 0x2009, AccessDenied = 0x200f,
                  NoThumbnailPresent = 0x2010, SessionAlreadyOpen = 0x201e, InvalidParameter = 0x201d;
} // namespace rc

namespace ev {
constexpr quint16 StoreAdded = 0x4004, StoreRemoved = 0x4005;
}

constexpr quint16 containerCommand = 1, containerData = 2, containerResponse = 3, containerEvent = 4;
constexpr quint16 formatUndefined = 0x3000, formatAssociation = 0x3001, formatQuickTime = 0x300d,
                  formatJpeg = 0x3801, formatPng = 0x380b;

struct Settings {
    QString serial = QStringLiteral("00008120001A45813E9B401E");
    bool automatic = false;
    int infoDelayMs = 0;
    bool restricted = false;
    bool noAllStorages = false;
    QString rootParent = QStringLiteral("0");
    QMap<QString, quint16> refused;
    bool unplugged = false;
    int failingClaim = 0;
};

Settings readSettings(const QString& root) {
    Settings settings;
    QFile file(root + QStringLiteral("/.iphone"));
    if (!file.open(QIODevice::ReadOnly)) {
        return settings;
    }
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QStringList words = QString::fromUtf8(rawLine).simplified().split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) {
            continue;
        }
        const QString& key = words.first();
        const QString value = words.value(1);
        if (key == QLatin1String("serial")) {
            settings.serial = value;
        } else if (key == QLatin1String("automatic")) {
            settings.automatic = true;
        } else if (key == QLatin1String("info-delay")) {
            settings.infoDelayMs = value.toInt();
        } else if (key == QLatin1String("restricted")) {
            settings.restricted = true;
        } else if (key == QLatin1String("no-all-storages")) {
            settings.noAllStorages = true;
        } else if (key == QLatin1String("root-parent")) {
            settings.rootParent = value;
        } else if (key == QLatin1String("refuse-delete")) {
            settings.refused.insert(value, words.size() > 2 ? quint16(words[2].toUInt(nullptr, 16)) : rc::AccessDenied);
        } else if (key == QLatin1String("claim-fails")) {
            settings.failingClaim = value.toInt();
        } else if (key == QLatin1String("unplugged")) {
            settings.unplugged = true;
        }
    }
    return settings;
}

// One object as the phone shows it over PTP.
struct Object {
    quint32 handle = 0;
    quint32 parent = 0; // the month folder's handle; 0 for a month folder itself
    bool folder = false;
    QString name;         // as PTP shows it
    QString path;      // the file in the served folder; empty for a month folder
    QDateTime captured; // UTC
    // What "Automatic" serves instead: this file's bytes, or the original's padded by a quarter.
    QString convertedPath;
    bool padded = false;
    qint64 size = 0;
};

// The phone's objects, keyed by what they stand for, so that a handle stays the same for as long as
// the process lives, across sessions, as long as its file is there.
struct Device {
    std::mutex mutex;
    QString root;
    std::map<QString, quint32> handles; // "month:202403__" or "file:DCIM/100APPLE/IMG_0001.JPG"
    quint32 nextHandle = firstHandle;
    bool claimed = false;
    int claims = 0;
    bool sessionOpen = false;
    bool announcedRestricted = false;
    std::deque<QByteArray> events;

    quint32 handleFor(const QString& key) {
        auto found = handles.find(key);
        if (found == handles.end()) {
            found = handles.emplace(key, nextHandle++).first;
        }
        return found->second;
    }
};

std::mutex devicesMutex;
std::map<QString, std::unique_ptr<Device>>& devices() {
    static auto* all = new std::map<QString, std::unique_ptr<Device>>; // never freed: ports outlive exit
    return *all;
}

Device& deviceAt(const QString& root) {
    const std::lock_guard lock(devicesMutex);
    std::unique_ptr<Device>& device = devices()[root];
    if (!device) {
        device = std::make_unique<Device>();
        device->root = root;
    }
    return *device;
}

QString servedFolder() {
    return QString::fromLocal8Bit(qgetenv("QUELMAR_TEST_IPHONE"));
}

QDateTime captureDate(const QString& root, const QString& relative, const QJsonObject& files) {
    const QString iso = files.value(relative).toObject().value(QStringLiteral("creationDate")).toString();
    QDateTime date = QDateTime::fromString(iso, Qt::ISODate);
    if (!date.isValid()) {
        date = QFileInfo(root + u'/' + relative).lastModified();
    }
    return date.toUTC();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The objects as the phone shows them now, month folders first.
std::vector<Object> objectsOf(Device& device, const Settings& settings) {
    const QString& root = device.root;
    const QJsonObject files = QJsonDocument::fromJson(readAll(root + QStringLiteral("/phone.json")))
                                  .object()
                                  .value(QStringLiteral("files"))
                                  .toObject();
    QStringList relatives;
    QDirIterator walk(root + QStringLiteral("/DCIM"), QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        relatives.append(QDir(root).relativeFilePath(walk.next()));
    }
    relatives.sort();
    std::vector<Object> months;
    std::vector<Object> media;
    std::map<QString, quint32> monthHandles;
    for (const QString& relative : relatives) {
        Object object;
        object.path = root + u'/' + relative;
        object.captured = captureDate(root, relative, files);
        const QString month = object.captured.toString(QStringLiteral("yyyyMM")) + QStringLiteral("__");
        auto known = monthHandles.find(month);
        if (known == monthHandles.end()) {
            Object folder;
            folder.folder = true;
            folder.name = month;
            folder.captured = object.captured;
            folder.handle = device.handleFor(QStringLiteral("month:") + month);
            known = monthHandles.emplace(month, folder.handle).first;
            months.push_back(folder);
        }
        object.parent = known->second;
        object.handle = device.handleFor(QStringLiteral("file:") + relative);
        object.name = QFileInfo(relative).fileName();
        const QString suffix = QFileInfo(relative).suffix().toUpper();
        object.size = QFileInfo(object.path).size();
        if (settings.automatic && (suffix == QLatin1String("HEIC") || suffix == QLatin1String("MOV"))) {
            if (suffix == QLatin1String("HEIC")) {
                object.name = QFileInfo(relative).completeBaseName() + QStringLiteral(".JPG");
                const QFileInfo supplied(root + QStringLiteral("/.automatic/") + object.name);
                if (supplied.exists()) {
                    object.convertedPath = supplied.filePath();
                    object.size = supplied.size();
                }
            }
            if (object.convertedPath.isEmpty()) {
                object.padded = true;
                object.size += object.size / 4 + 1;
            }
        }
        media.push_back(object);
    }
    months.insert(months.end(), media.begin(), media.end());
    return months;
}

// --- PTP datasets ----------------------------------------------------------------------------------

struct Writer {
    QByteArray bytes;
    void u8(quint8 value) { bytes.append(char(value)); }
    void u16(quint16 value) {
        u8(quint8(value));
        u8(quint8(value >> 8));
    }
    void u32(quint32 value) {
        u16(quint16(value));
        u16(quint16(value >> 16));
    }
    void u64(quint64 value) {
        u32(quint32(value));
        u32(quint32(value >> 32));
    }
    void string(const QString& text) {
        if (text.isEmpty()) {
            u8(0);
            return;
        }
        u8(quint8(text.size() + 1));
        for (const QChar c : text) {
            u16(c.unicode());
        }
        u16(0);
    }
    void u16Array(const std::vector<quint16>& values) {
        u32(quint32(values.size()));
        for (const quint16 value : values) {
            u16(value);
        }
    }
};

quint16 formatOf(const Object& object) {
    if (object.folder) {
        return formatAssociation;
    }
    const QString suffix = QFileInfo(object.name).suffix().toUpper();
    if (suffix == QLatin1String("JPG") || suffix == QLatin1String("JPEG")) {
        return formatJpeg;
    }
    if (suffix == QLatin1String("PNG")) {
        return formatPng;
    }
    if (suffix == QLatin1String("MOV")) {
        return formatQuickTime;
    }
    return formatUndefined; // HEIC and AAE: PTP has no code of its own for them
}

QByteArray contentOf(const Object& object) {
    QByteArray bytes = readAll(object.convertedPath.isEmpty() ? object.path : object.convertedPath);
    if (object.padded) {
        bytes.append(QByteArray(bytes.size() / 4 + 1, '\0'));
    }
    return bytes;
}

QByteArray deviceInfo(const Settings& settings) {
    Writer w;
    w.u16(100);  // PTP 1.0
    w.u32(0);    // no vendor extension
    w.u16(0);
    w.string({});
    w.u16(0);
    w.u16Array({op::GetDeviceInfo, op::OpenSession, op::CloseSession, op::GetStorageIDs, op::GetStorageInfo,
                op::GetNumObjects, op::GetObjectHandles, op::GetObjectInfo, op::GetObject, op::GetThumb,
                op::DeleteObject, op::GetPartialObject});
    w.u16Array({0x4002, 0x4003, ev::StoreAdded, ev::StoreRemoved, 0x4008});
    w.u16Array({});
    w.u16Array({});
    w.u16Array({formatUndefined, formatAssociation, formatQuickTime, formatJpeg, formatPng});
    w.string(QStringLiteral("Apple Inc."));
    w.string(QStringLiteral("iPhone"));
    w.string(QStringLiteral("17.5.1"));
    w.string(settings.serial);
    return w.bytes;
}

QByteArray storageInfo(bool placeholder) {
    Writer w;
    w.u16(placeholder ? 0x0000 : 0x0003); // fixed RAM
    w.u16(0x0002);                        // generic hierarchical
    w.u16(0x0001);                        // read-only with object deletion
    w.u64(placeholder ? 0 : 128ull << 30);
    w.u64(placeholder ? 0 : 40ull << 30);
    w.u32(0xffffffff);
    w.string(placeholder ? QString() : QStringLiteral("iPhone"));
    w.string({});
    return w.bytes;
}

QString ptpDate(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("yyyyMMdd'T'hhmmss"));
}

QByteArray objectInfo(const Object& object, quint32 storage, const Settings& settings) {
    Writer w;
    w.u32(storage);
    w.u16(formatOf(object));
    w.u16(0);
    w.u32(object.folder ? 0 : quint32(std::min<qint64>(object.size, 0xffffffffLL)));
    w.u16(0); // no thumbnail format
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(0);
    quint32 parent = object.parent;
    if (object.folder) {
        parent = settings.rootParent == QLatin1String("storage") ? storage : settings.rootParent.toUInt(nullptr, 0);
    }
    w.u32(parent);
    w.u16(object.folder ? 0x0001 : 0); // generic folder
    w.u32(0);
    w.u32(0);
    w.string(object.name);
    w.string(ptpDate(object.captured));
    w.string(ptpDate(object.captured));
    w.string({});
    return w.bytes;
}

// --- the USB side ----------------------------------------------------------------------------------

QByteArray container(quint16 type, quint16 code, quint32 transaction, const QByteArray& payload) {
    Writer w;
    w.u32(quint32(12 + payload.size()));
    w.u16(type);
    w.u16(code);
    w.u32(transaction);
    w.bytes.append(payload);
    return w.bytes;
}

quint32 le32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}
quint16 le16(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return quint16(b[0] | b[1] << 8);
}

void appendLog(const QString& root, const QString& line) {
    QFile log(root + QStringLiteral("/.iphone-log"));
    if (log.open(QIODevice::Append)) {
        log.write(line.toUtf8() + '\n');
    }
}

} // namespace

// The state of one opened port: what the host wrote and has not yet been answered, and the
// transfers waiting on the IN endpoint.
struct _GPPortPrivateLibrary {
    Device* device = nullptr;
    QByteArray pending;
    std::deque<QByteArray> in;
};

namespace {

struct Answer {
    quint16 code = rc::OK;
    QByteArray data;
    bool hasData = false;
    std::vector<quint32> params;
};

// Queues StoreRemoved/StoreAdded once the prompt has been answered, as the phone does.
void noticeAccess(Device& device, const Settings& settings) {
    if (device.announcedRestricted && !settings.restricted) {
        Writer removed;
        removed.u32(placeholderStorage);
        device.events.push_back(container(containerEvent, ev::StoreRemoved, 0, removed.bytes));
        Writer added;
        added.u32(realStorage);
        device.events.push_back(container(containerEvent, ev::StoreAdded, 0, added.bytes));
    }
    device.announcedRestricted = settings.restricted;
}

const Object* findObject(const std::vector<Object>& objects, quint32 handle) {
    for (const Object& object : objects) {
        if (object.handle == handle) {
            return &object;
        }
    }
    return nullptr;
}

Answer answer(Device& device, quint16 code, const std::vector<quint32>& p) {
    const Settings settings = readSettings(device.root);
    noticeAccess(device, settings);
    const quint32 storage = settings.restricted ? placeholderStorage : realStorage;
    auto param = [&p](std::size_t index) { return index < p.size() ? p[index] : 0u; };
    Answer a;
    if (code == op::GetDeviceInfo) {
        a.hasData = true;
        a.data = deviceInfo(settings);
        return a;
    }
    if (code == op::OpenSession) {
        a.code = device.sessionOpen ? rc::SessionAlreadyOpen : rc::OK;
        device.sessionOpen = true;
        return a;
    }
    if (!device.sessionOpen) {
        a.code = rc::SessionNotOpen;
        return a;
    }
    switch (code) {
    case op::CloseSession:
        device.sessionOpen = false;
        return a;
    case op::GetStorageIDs: {
        Writer w;
        w.u32(1);
        w.u32(storage);
        a.hasData = true;
        a.data = w.bytes;
        return a;
    }
    case op::GetStorageInfo:
        if (param(0) != storage) {
            a.code = rc::InvalidStorageId;
            return a;
        }
        a.hasData = true;
        a.data = storageInfo(settings.restricted);
        return a;
    default:
        break;
    }
    if (settings.restricted) {
        if (code == op::GetObjectHandles || code == op::GetNumObjects) {
            Writer w;
            w.u32(0);
            a.hasData = code == op::GetObjectHandles;
            a.data = w.bytes;
            if (code == op::GetNumObjects) {
                a.params = {0};
            }
            return a;
        }
        a.code = rc::AccessDenied;
        return a;
    }
    const std::vector<Object> objects = objectsOf(device, settings);
    switch (code) {
    case op::GetObjectHandles:
    case op::GetNumObjects: {
        if (param(0) != storage && (param(0) != allObjects || settings.noAllStorages)) {
            a.code = rc::InvalidStorageId;
            return a;
        }
        // 0xffffffff: the root's objects; 0: every object; else the folder's children.
        std::vector<quint32> found;
        for (const Object& object : objects) {
            const bool wanted = param(2) == 0 || (param(2) == allObjects ? object.folder : object.parent == param(2) && !object.folder);
            if (wanted) {
                found.push_back(object.handle);
            }
        }
        if (code == op::GetNumObjects) {
            a.params = {quint32(found.size())};
            return a;
        }
        Writer w;
        w.u32(quint32(found.size()));
        for (const quint32 handle : found) {
            w.u32(handle);
        }
        a.hasData = true;
        a.data = w.bytes;
        return a;
    }
    case op::GetObjectInfo: {
        if (settings.infoDelayMs > 0) {
            QThread::msleep(static_cast<unsigned long>(settings.infoDelayMs));
        }
        const Object* object = findObject(objects, param(0));
        if (!object) {
            a.code = rc::InvalidObjectHandle;
            return a;
        }
        a.hasData = true;
        a.data = objectInfo(*object, storage, settings);
        return a;
    }
    case op::GetObject:
    case op::GetPartialObject: {
        const Object* object = findObject(objects, param(0));
        if (!object || object->folder) {
            a.code = rc::InvalidObjectHandle;
            return a;
        }
        QByteArray content = contentOf(*object);
        if (code == op::GetPartialObject) {
            const qint64 offset = std::min<qint64>(param(1), content.size());
            content = content.mid(offset, qint64(param(2)));
            a.params = {quint32(content.size())};
        }
        a.hasData = true;
        a.data = content;
        return a;
    }
    case op::GetThumb:
        a.code = findObject(objects, param(0)) ? rc::NoThumbnailPresent : rc::InvalidObjectHandle;
        return a;
    case op::DeleteObject: {
        if (param(0) == allObjects) {
            // What PTP means by it: every object of the phone.
            for (const Object& object : objects) {
                if (!object.folder) {
                    QFile::remove(object.path);
                }
            }
            return a;
        }
        const Object* object = findObject(objects, param(0));
        if (!object) {
            a.code = rc::InvalidObjectHandle;
            return a;
        }
        if (object->folder) {
            a.code = rc::AccessDenied;
            return a;
        }
        if (settings.refused.contains(object->name)) {
            a.code = settings.refused.value(object->name);
            return a;
        }
        if (!QFile::remove(object->path)) {
            a.code = rc::GeneralError;
        }
        return a;
    }
    default:
        a.code = rc::OperationNotSupported;
        return a;
    }
}

void runCommand(GPPortPrivateLibrary& pl, const QByteArray& command) {
    const quint16 code = le16(command.constData() + 6);
    const quint32 transaction = le32(command.constData() + 8);
    std::vector<quint32> params;
    for (int offset = 12; offset + 4 <= command.size(); offset += 4) {
        params.push_back(le32(command.constData() + offset));
    }
    Device& device = *pl.device;
    const Answer a = answer(device, code, params);
    if (a.hasData && a.code == rc::OK) {
        pl.in.push_back(container(containerData, code, transaction, a.data));
    }
    Writer response;
    for (const quint32 value : a.params) {
        response.u32(value);
    }
    pl.in.push_back(container(containerResponse, a.code, transaction, response.bytes));
    QString line = QString::number(code, 16);
    for (const quint32 value : params) {
        line += u' ' + QString::number(value, 16);
    }
    appendLog(device.root, line + QStringLiteral(" -> ") + QString::number(a.code, 16));
}

bool unplugged(const GPPortPrivateLibrary& pl) {
    return readSettings(pl.device->root).unplugged;
}

int portInit(GPPort* port) {
    port->pl = new GPPortPrivateLibrary;
    return GP_OK;
}

int portExit(GPPort* port) {
    delete port->pl;
    port->pl = nullptr;
    return GP_OK;
}

int portOpen(GPPort* port) {
    const QString root = servedFolder();
    if (root.isEmpty()) {
        return GP_ERROR_IO_USB_FIND;
    }
    Device& device = deviceAt(root);
    const std::lock_guard lock(device.mutex);
    // One claim of the interface at a time, as the kernel allows.
    if (device.claimed || ++device.claims == readSettings(root).failingClaim) {
        return GP_ERROR_IO_USB_CLAIM;
    }
    device.claimed = true;
    port->pl->device = &device;
    port->pl->pending.clear();
    port->pl->in.clear();
    return GP_OK;
}

int portClose(GPPort* port) {
    if (Device* device = port->pl->device) {
        const std::lock_guard lock(device->mutex);
        device->claimed = false;
        // The phone ends the session when its USB interface is let go.
        device->sessionOpen = false;
    }
    port->pl->device = nullptr;
    return GP_OK;
}

int portWrite(GPPort* port, const char* bytes, int size) {
    GPPortPrivateLibrary& pl = *port->pl;
    if (!pl.device) {
        return GP_ERROR_IO;
    }
    const std::lock_guard lock(pl.device->mutex);
    if (unplugged(pl)) {
        return GP_ERROR_IO_WRITE;
    }
    pl.pending.append(bytes, size);
    while (pl.pending.size() >= 12) {
        const quint32 length = le32(pl.pending.constData());
        if (length < 12 || quint32(pl.pending.size()) < length) {
            break;
        }
        const QByteArray one = pl.pending.left(length);
        pl.pending.remove(0, length);
        if (le16(one.constData() + 4) == containerCommand) {
            runCommand(pl, one);
        }
    }
    return size;
}

int portRead(GPPort* port, char* bytes, int size) {
    GPPortPrivateLibrary& pl = *port->pl;
    if (!pl.device) {
        return GP_ERROR_IO;
    }
    const std::lock_guard lock(pl.device->mutex);
    if (unplugged(pl)) {
        return GP_ERROR_IO_READ;
    }
    if (pl.in.empty()) {
        return GP_ERROR_TIMEOUT;
    }
    // A bulk read ends with the transfer it reads from: the next container comes with the next read.
    QByteArray& front = pl.in.front();
    const int count = std::min<int>(size, int(front.size()));
    std::memcpy(bytes, front.constData(), std::size_t(count));
    front.remove(0, count);
    if (front.isEmpty()) {
        pl.in.pop_front();
    }
    return count;
}

int portCheckInt(GPPort* port, char* bytes, int size, int timeout) {
    GPPortPrivateLibrary& pl = *port->pl;
    if (!pl.device) {
        return GP_ERROR_IO;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (true) {
        {
            const std::lock_guard lock(pl.device->mutex);
            const Settings settings = readSettings(pl.device->root);
            if (settings.unplugged) {
                return GP_ERROR_IO_READ;
            }
            noticeAccess(*pl.device, settings);
            if (!pl.device->events.empty()) {
                const QByteArray event = pl.device->events.front();
                pl.device->events.pop_front();
                const int count = std::min<int>(size, int(event.size()));
                std::memcpy(bytes, event.constData(), std::size_t(count));
                return count;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return GP_ERROR_TIMEOUT;
        }
        QThread::msleep(20);
    }
}

int portFindDevice(GPPort* port, int vendor, int product) {
    if (vendor != 0x05ac || product != 0x12a8 || servedFolder().isEmpty()) {
        return GP_ERROR_IO_USB_FIND;
    }
    // The iPhone's PTP interface: one bulk pair and an interrupt endpoint, high speed.
    port->settings.usb.config = 1;
    port->settings.usb.interface = 0;
    port->settings.usb.altsetting = 0;
    port->settings.usb.inep = 0x81;
    port->settings.usb.outep = 0x02;
    port->settings.usb.intep = 0x83;
    port->settings.usb.maxpacketsize = 512;
    return GP_OK;
}

int portFindByClass(GPPort*, int, int, int) {
    return GP_ERROR_IO_USB_FIND;
}

int portNothing(GPPort*) {
    return GP_OK;
}

int portClearHalt(GPPort*, int) {
    return GP_OK;
}

int portClassMessage(GPPort*, int, int, int, char*, int) {
    return GP_ERROR_NOT_SUPPORTED;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) GPPortType gp_port_library_type() {
    return GP_PORT_USB;
}

__attribute__((visibility("default"))) int gp_port_library_list(GPPortInfoList* list) {
    GPPortInfo info;
    int result = gp_port_info_new(&info);
    if (result < GP_OK) {
        return result;
    }
    gp_port_info_set_type(info, GP_PORT_USB);
    gp_port_info_set_name(info, "Universal Serial Bus");
    gp_port_info_set_path(info, portPath);
    result = gp_port_info_list_append(list, info);
    return result < GP_OK ? result : GP_OK;
}

__attribute__((visibility("default"))) GPPortOperations* gp_port_library_operations() {
    auto* ops = static_cast<GPPortOperations*>(std::calloc(1, sizeof(GPPortOperations)));
    if (!ops) {
        return nullptr;
    }
    ops->init = portInit;
    ops->exit = portExit;
    ops->open = portOpen;
    ops->close = portClose;
    ops->read = portRead;
    ops->write = portWrite;
    ops->check_int = portCheckInt;
    ops->update = portNothing;
    ops->reset = portNothing;
    ops->clear_halt = portClearHalt;
    ops->find_device = portFindDevice;
    ops->find_device_by_class = portFindByClass;
    ops->msg_class_read = portClassMessage;
    ops->msg_class_write = portClassMessage;
    return ops;
}
}
