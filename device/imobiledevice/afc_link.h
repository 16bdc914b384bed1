#pragma once

#include "device/camera_service.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <variant>

// The phone's lockdown and file service (AFC) through libimobiledevice. Every call blocks on the phone:
// call them on the phone's own thread only, never on the window's.

/// What lockdown says of this computer's access to the phone.
enum class PhoneAccess {
    Open,
    Locked,       ///< "PasswordProtected"
    TrustPending, ///< "PairingDialogResponsePending": the "Trust" prompt is on the phone's screen
    TrustRefused, ///< "UserDeniedPairing"
    Failed,       ///< anything else: usbmuxd, the cable, an unexpected answer
};

/// What the phone tells without being paired.
struct PhoneIdentity {
    std::optional<QString> name;
    std::optional<QString> serialNumber;
};

/// One entry of a folder, as the file service describes it.
struct AfcEntry {
    QString name;
    bool folder = false;
    qint64 size = 0;
    qint64 birthTimeNs = 0;        ///< 0 when the phone gave none
    qint64 modificationTimeNs = 0; ///< 0 when the phone gave none
};

/// Reads the owner's name and the serial number from lockdown without pairing.
std::variant<PhoneIdentity, Error> readPhoneIdentity(const QString& udid);

/// Whether a usbmuxd answers on its socket (the system's, or USBMUXD_SOCKET_ADDRESS).
bool usbmuxdReachable();

/// An open file service on one phone. Not thread-safe: one thread at a time.
class AfcLink {
public:
    struct Opening {
        PhoneAccess access = PhoneAccess::Failed;
        std::unique_ptr<AfcLink> link; ///< set when access is Open
        Error error;                   ///< what failed, when access is Failed
    };
    /// Pairs when needed (the phone shows its "Trust" prompt), starts a session and the file service.
    static Opening open(const QString& udid);
    ~AfcLink();
    AfcLink(const AfcLink&) = delete;
    AfcLink& operator=(const AfcLink&) = delete;

    /// The entries of a folder, "." and ".." left out; each with its size, kind and dates.
    std::variant<QList<AfcEntry>, Error> listFolder(const QString& path);
    /// `length` bytes at `offset` (fewer at the end of the file); nullopt when the read fails.
    std::optional<QByteArray> readRange(const QString& path, qint64 offset, qint64 length);
    /// Streams the whole file to `sink` in 1 MiB reads. Stops with an error when `stop` turns true, when
    /// the phone stops answering, or when `sink` returns an error.
    MaybeError readFile(const QString& path, const std::function<MaybeError(const char*, qint64)>& sink,
                        const std::atomic<bool>& stop);

private:
    struct Handles;
    explicit AfcLink(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

/// The errors of this backend; Spanish where the program explains, with the library's code kept.
namespace AfcErrors {
inline const QString domain = QStringLiteral("imobiledevice");
Error trustRefused();
Error connectionFailed(int lockdownCode);
Error readFailed(const QString& fileName, int afcCode);
Error disconnected();
Error notOpen();
Error deletionWithoutPtp();
Error notFoundOverPtp(const QString& fileName);
} // namespace AfcErrors
