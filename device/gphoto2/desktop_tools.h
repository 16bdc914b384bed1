#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// Programs of the desktop that help with a phone but are never required: libimobiledevice's
// `ideviceinfo` (the name the owner gave the phone) and gio (gvfs mounts that hold the phone). Both run
// on a camera's worker thread, with a time limit, and give up quietly when the program is missing.

/// Asks the phone for the name its owner gave it. Runs on a worker thread; `stop` ends the wait early.
using PhoneNameLookup =
    std::function<std::optional<QString>(const QString& usbSerial, const std::atomic<bool>& stop)>;

/// The lookup through `ideviceinfo -s` (a plain lockdown query: unlike `idevicename`, it never starts a
/// pairing), when it is installed; otherwise it answers nothing at once.
PhoneNameLookup systemPhoneNameLookup();

/// The device id libimobiledevice expects for an iPhone's USB serial number: recent phones report 24
/// hexadecimal digits, written as 8, a dash and 16.
QString udidForUsbSerial(const QString& usbSerial);

/// The gvfs gphoto2 mount among `gio mount -l` output that belongs to the phone at `port` (as
/// "[usb:001,005]", plain or percent-encoded) or with `usbSerial` in its address.
std::optional<QString> findGphoto2Mount(const QString& gioMountList, const QString& port,
                                        const QString& usbSerial);

enum class GvfsOutcome { NoMount, Unmounted, UnmountFailed };

/// Unmounts the gvfs mount of the phone at `port`, when there is one. Blocks its thread for at most a
/// few seconds.
GvfsOutcome unmountGphoto2Mount(const QString& port, const QString& usbSerial);

/// Runs `program` with `arguments`, waiting at most `timeoutMs` (and less when `stop` turns true), and
/// answers its standard output when it exits normally with status 0.
std::optional<QString> runTool(const QString& program, const QStringList& arguments, int timeoutMs,
                               const std::atomic<bool>* stop = nullptr);
