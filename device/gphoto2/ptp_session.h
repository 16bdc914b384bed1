#pragma once

#include "device/gphoto2/gp_failure.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

typedef struct _GPPort GPPort;
typedef struct _GPPortInfoList GPPortInfoList;

/// One PTP session with a USB phone, spoken by us over libgphoto2's own port layer (gp_port_*, the same
/// USB driver libgphoto2 uses) instead of through libgphoto2's PTP driver. Only the operations the
/// program needs: device and storage ids, object handles and infos, objects and parts of them,
/// deletion. For iPhones whose root folders libgphoto2 2.5.30's driver drops (their ParentObject is 1),
/// which it would list as empty. Not thread-safe: one thread, as a libgphoto2 camera.
class PtpSession {
public:
    static constexpr quint32 allObjects = 0xffffffff;
    static constexpr quint16 associationFormat = 0x3001;

    template <typename T> using Result = std::variant<T, GpFailure>;

    struct DeviceInfo {
        QString manufacturer;
        QString model;
        QString version;
        QString serial;
        std::vector<quint16> operations;
    };
    struct ObjectInfo {
        quint32 storage = 0;
        quint16 format = 0;
        quint64 size = 0;
        quint32 parent = 0;
        QString name;
        QString captureDate;      ///< "YYYYMMDDThhmmss" as the phone wrote it
        QString modificationDate; ///< likewise
        bool isFolder() const { return format == associationFormat; }
    };
    struct Event {
        quint16 code = 0;
        quint32 parameter = 0;
    };

    /// Opens the USB device at `port` ("usb:001,005") with the given ids, claims it and opens a session.
    /// `ports` is libgphoto2's loaded list of port drivers.
    static Result<PtpSession*> open(GPPortInfoList* ports, const QString& port, int vendor, int product);
    /// Closes the session and lets the device go.
    ~PtpSession();
    PtpSession(const PtpSession&) = delete;
    PtpSession& operator=(const PtpSession&) = delete;

    const DeviceInfo& deviceInfo() const { return deviceInfo_; }
    bool supports(quint16 operation) const;

    Result<std::vector<quint32>> storageIds();
    /// The objects of `storage` whose parent is `parent`; `allObjects` asks for the root's.
    Result<std::vector<quint32>> objectHandles(quint32 storage, quint32 parent);
    Result<ObjectInfo> objectInfo(quint32 handle);
    Result<QByteArray> object(quint32 handle);
    Result<QByteArray> partialObject(quint32 handle, quint32 offset, quint32 length);
    /// Deletes one object and answers what the phone answered. Handles that PTP reads as "every
    /// object" (0 and 0xFFFFFFFF) are refused here, never sent.
    std::optional<GpFailure> deleteObject(quint32 handle);
    /// One event of the interrupt endpoint, waiting up to `milliseconds`; absent when none came.
    Result<std::optional<Event>> waitForEvent(int milliseconds);

private:
    explicit PtpSession(GPPort* port) : port_(port) {}

    struct Response {
        quint16 code = 0;
        std::vector<quint32> params;
        QByteArray data;
    };
    Result<Response> transact(quint16 code, const std::vector<quint32>& params, bool expectData);
    Result<QByteArray> readContainer();
    /// The data the phone sends for the operation; a response other than OK as a failure.
    Result<QByteArray> dataOf(quint16 code, const std::vector<quint32>& params);
    /// Likewise, read as an array of 32-bit values.
    Result<std::vector<quint32>> handlesOf(quint16 code, const std::vector<quint32>& params);
    std::optional<GpFailure> readDeviceInfo();

    GPPort* port_ = nullptr;
    quint32 transaction_ = 0;
    bool sessionOpen_ = false;
    DeviceInfo deviceInfo_;
};
