#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

/// A phone at the socket level: it speaks usbmuxd's protocol on a Unix socket, lockdown with the session's
/// TLS on as every phone does (services, as the file service, plain), and the file service (AFC) serving a
/// folder as the phone's root. The real
/// libimobiledevice talks to it when USBMUXD_SOCKET_ADDRESS=UNIX:<socket> is set. Its trust, lock, plug
/// and read faults are scripted through the setters, which are safe from any thread.
class StandInPhone {
public:
    enum class Trust { Trusted, Pending, Refused };

    struct Identity {
        std::string udid = "00008110-000A1B2C3D4E5F60";
        std::string name = "iPhone de prueba";
        std::string serialNumber = "F2LXK0TEST01";
        std::string productVersion = "17.4";
    };

    StandInPhone(std::string folder, std::string socketPath, Identity identity);
    StandInPhone(std::string folder, std::string socketPath)
        : StandInPhone(std::move(folder), std::move(socketPath), Identity{}) {}
    ~StandInPhone();
    StandInPhone(const StandInPhone&) = delete;
    StandInPhone& operator=(const StandInPhone&) = delete;

    /// How usbmuxd runs around the phone. By default it is there from start() to stop() and announces the
    /// phone at once. `startedAtPlugIn` is Debian's way: udev starts usbmuxd when the phone is plugged in
    /// and runs `usbmuxd -x` at the last unplug, which ends it (its socket file stays, refusing
    /// connections, until the next start replaces it). `preflight` is how long usbmuxd keeps a newly
    /// plugged phone to itself before it announces it. Set before start().
    struct Usbmuxd {
        bool startedAtPlugIn = false;
        std::chrono::milliseconds preflight{0};
    };
    void setUsbmuxd(Usbmuxd usbmuxd) { usbmuxd_ = usbmuxd; }

    /// Binds the socket and serves it on a thread of its own (with `startedAtPlugIn`, only while the
    /// phone is plugged in); false (with errno's text) when it cannot.
    bool start(std::string* error = nullptr);
    /// Closes every connection and the socket.
    void stop();

    const Identity& identity() const { return identity_; }
    const std::string& socketPath() const { return socketPath_; }

    /// The answer to the "Trust" prompt. "Trust" tapped after the phone forgot this computer is also
    /// usbmuxd's own pairing: it is saved, and usbmuxd tells its listeners "Paired".
    void setTrust(Trust trust);
    /// The phone forgets this computer (its pairing was reset, or another computer took its place) while
    /// the computer still holds its pair record, and usbmuxd shows the "Trust" prompt again. The phone then
    /// refuses the session with "InvalidHostID", or, with `FailsHandshake`, starts it and refuses the
    /// computer's certificate in the session's TLS handshake.
    enum class Forget { RefusesSession, FailsHandshake };
    void forgetThisComputer(Forget how = Forget::RefusesSession);
    /// A phone's lock as lockdown tells it (libimobiledevice issues 1078 and 1273, usbmuxd PR 65): locked,
    /// it refuses to pair; locked and not unlocked since it started, it refuses the session itself; locked
    /// after a first unlock, a paired computer's session and file service go on working.
    enum class Lock { Unlocked, Locked, LockedSinceStart };
    void setLock(Lock lock) { lock_ = lock; }
    void setLocked(bool locked) { lock_ = locked ? Lock::Locked : Lock::Unlocked; }
    /// Lockdown refuses to start the file service ("ServiceProhibited"), as a managed phone may.
    void setFileServiceProhibited(bool prohibited) { fileServiceProhibited_ = prohibited; }
    /// The phone leaves usbmuxd: listeners hear "Detached", open connections to it drop; a usbmuxd started
    /// at plug-in then ends, closing every connection.
    void unplug();
    /// The phone comes (back): usbmuxd is started if it follows the plug, and announces the phone after
    /// its preflight. False when usbmuxd could not be started.
    bool plug(std::string* error = nullptr);
    /// The link as a phone's cable makes it: each file-service and lockdown request is answered this long
    /// after it arrived, and the answers of all connections share one cable of this many bytes per second
    /// (0: no limit).
    void setRequestDelay(std::chrono::microseconds delay) { requestDelayUs_ = delay.count(); }
    void setRate(double bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }

    /// What goes wrong with one file where a real phone makes it go wrong.
    enum class Fault {
        OpenUnknownError, ///< opening it answers AFC status 1, as for an original kept only in iCloud
        OpenIoError,      ///< opening it answers AFC status 20, likewise
        ReadIoError,      ///< it opens, and its reads answer status 20 (I/O error), likewise
        Stall,            ///< a read's answer is held past libimobiledevice's 30 s wait, then sent late
        Reset,            ///< the connection drops at a read, the phone still plugged in
    };
    /// `times` requests meet the fault, then the file is served again; a negative count is for ever. Reads
    /// meet it from the file position `fromOffset` on.
    void setFault(const std::string& path, Fault fault, int times = -1, long long fromOffset = 0);
    /// Unplugs the phone once this many more file bytes have been served.
    void unplugAfterServing(long long bytes) { unplugAfterBytes_ = bytes; }
    /// The creation time (Unix seconds) reported for a path instead of the file's own.
    void setBirthTime(const std::string& path, long long unixSeconds);
    /// Drops every pairing, as "Reset Location & Privacy" does on a phone.
    void forgetPairings();

    /// How many files were opened through AFC so far, and how many removal requests arrived.
    int fileOpens() const { return fileOpens_; }
    int removeRequests() const { return removeRequests_; }
    int pairRequests() const { return pairRequests_; }
    int sessionRequests() const { return sessionRequests_; }

private:
    struct Connection;

    void acceptLoop(int listenFd);
    /// usbmuxd's start and end: the socket bound and served, then closed with every connection.
    bool listenOnSocket(std::string* error);
    void closeSocket();
    /// Announces the phone once the preflight that began at plug-in `plugCount` has passed.
    void announceAfterPreflight(int plugCount);
    void serve(int fd);
    bool serveMux(int fd);
    void serveLockdown(int fd);
    /// Whether `der` is the root certificate of a computer this phone is paired with.
    bool knowsComputerCertificate(const std::string& der) const;
    /// Pairs with the computer of this host id and root certificate (PEM); under mutex_.
    void rememberComputer(const std::string& hostId, const std::string& rootCertificatePem);
    /// Runs the phone's side of the session's TLS handshake on `fd`; null when it fails.
    ssl_st* acceptSessionTls(int fd);
    void serveAfc(int fd);
    void sendAttached(int fd);
    void broadcast(const std::string& messageType);
    void dropDeviceConnections();
    bool track(int fd, bool deviceSide);
    void untrack(int fd);
    std::string resolve(const std::string& afcPath) const;
    /// Whether `path` meets `fault` at this request; counts it down.
    bool meets(const std::string& path, Fault fault, long long position = 0);
    /// Sleeps until the answer to a request that arrived at `received` may leave.
    void waitForAnswer(std::chrono::steady_clock::time_point received) const;
    /// Sleeps while `bytes` cross the cable after whatever other connections sent before them.
    void occupyCable(size_t bytes);

    std::string folder_;
    std::string socketPath_;
    Identity identity_;
    int listenFd_ = -1;
    std::thread acceptThread_;
    std::mutex socketMutex_; ///< orders usbmuxd's start and end
    std::atomic<bool> running_{false};

    std::atomic<Trust> trust_{Trust::Trusted};
    std::atomic<Lock> lock_{Lock::Unlocked};
    std::atomic<bool> fileServiceProhibited_{false};
    std::atomic<bool> plugged_{true};
    Usbmuxd usbmuxd_;
    std::atomic<int> plugCount_{0};
    bool announced_ = true; ///< usbmuxd tells its clients about the phone; under mutex_
    std::atomic<long long> unplugAfterBytes_{-1};
    std::atomic<int> fileOpens_{0};
    std::atomic<int> removeRequests_{0};
    std::atomic<int> pairRequests_{0};
    std::atomic<int> sessionRequests_{0};
    std::atomic<long long> requestDelayUs_{0};
    std::atomic<double> bytesPerSecond_{0};

    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::set<int> openFds_;
    std::set<int> deviceFds_;
    std::set<int> listenerFds_;
    std::map<std::string, std::vector<char>> pairRecords_;
    std::set<std::string> hostIds_;
    std::set<std::string> hostCertificates_; ///< DER of the paired computers' root certificates
    ssl_ctx_st* tls_ = nullptr;
    bool forgotComputer_ = false; ///< under mutex_
    struct ArmedFault {
        Fault fault;
        int times;
        long long fromOffset;
    };
    std::map<std::string, ArmedFault> faults_;
    std::chrono::steady_clock::time_point cableFreeAt_;
    std::map<std::string, long long> birthTimes_;
};
