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
    TrustPending, ///< the "Trust" prompt is on the phone's screen: "PairingDialogResponsePending", or the
                  ///< phone forgot this computer ("InvalidHostID", a failed TLS handshake)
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

/// An open file service on one phone. Not thread-safe: one thread at a time. A request whose connection
/// is lost (no answer within libimobiledevice's 30 s, the connection dropped, an answer out of step) is
/// asked once more on a connection opened again: after a timeout the old one is out of step for good.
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

    /// The names in a folder, "." and ".." left out.
    std::variant<QStringList, Error> folderNames(const QString& path);
    /// What the phone says of one entry of `folder`; nullopt when it describes none.
    std::optional<AfcEntry> describe(const QString& folder, const QString& name);
    /// `length` bytes at `offset` (fewer at the end of the file); nullopt when the read fails.
    std::optional<QByteArray> readRange(const QString& path, qint64 offset, qint64 length);
    /// Streams the whole file to `sink`, in reads of up to 4 MiB sized so that a file of `expectedSize`
    /// bytes ends without a read that finds nothing. A connection lost on the way is opened again and
    /// the file goes on from where it stopped. Stops with an error when `stop` turns true, when the phone
    /// fails the file or stops answering twice, or when `sink` returns an error.
    MaybeError readFile(const QString& path, qint64 expectedSize,
                        const std::function<MaybeError(const char*, qint64)>& sink,
                        const std::atomic<bool>& stop);

private:
    struct Handles;
    explicit AfcLink(std::unique_ptr<Handles> handles);
    /// Drops the connection and opens another; false when the phone cannot be reached.
    bool reopen();
    /// Runs `request` (which answers an AFC code) and, when the connection was lost, once more on a new one.
    template <typename Request> int retried(const Request& request);
    int streamFrom(const QString& path, qint64& delivered, qint64 expectedSize,
                   const std::function<MaybeError(const char*, qint64)>& sink, const std::atomic<bool>& stop,
                   MaybeError& sinkError);
    std::unique_ptr<Handles> handles_;
};

/// The errors of this backend; Spanish where the program explains, with the library's code kept.
namespace AfcErrors {
inline const QString domain = QStringLiteral("imobiledevice");
Error trustRefused();
Error connectionFailed(int lockdownCode);
Error readFailed(const QString& fileName, int afcCode);
/// The phone stopped answering about `fileName`, on the connection opened again as well.
Error stoppedAnswering(const QString& fileName, int afcCode);
/// Whether an AFC code means the connection, not the phone's answer, failed.
bool connectionLost(int afcCode);
Error disconnected();
Error notOpen();
Error deletionWithoutPtp();
/// `reason` names the file and says why no object of the camera connection is surely it.
Error notMatchedOverPtp(const QString& reason);
} // namespace AfcErrors
