/*
 * Turns libudev's view of the USB bus into calls on a DeviceMonitorSink. start() keeps the sink,
 * opens a netlink monitor whose descriptor a QSocketNotifier watches, then walks the devices
 * already present; later events come in through readEvents(). Both paths build their report with
 * describe() and drop a device that yields no port. stop() releases the monitor and forgets the
 * sink, while the udev context lives as long as the object.
 */
#include "device/gphoto2/udev_device_monitor.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <libudev.h>

namespace {

QString property(udev_device* device, const char* name) {
    const char* value = udev_device_get_property_value(device, name);
    return value ? QString::fromUtf8(value) : QString();
}

// udev's *_ENC properties escape bytes as \xHH; they keep the spaces that ID_MODEL turns into "_".
QString decodeUdevText(const QString& encoded) {
    // Collected as bytes and decoded only at the end, because one character outside ASCII is
    // spread over several escapes.
    QByteArray bytes;
    const QByteArray raw = encoded.toUtf8();
    for (qsizetype index = 0; index < raw.size(); ++index) {
        // In "My\x20Phone" the backslash is at 2, the digits at 4 and 5; the index moves to 5 and
        // the loop's increment to 6, the "P". An escape cut short or without valid hex digits is
        // copied as it stands.
        if (raw[index] == '\\' && index + 3 < raw.size() && raw[index + 1] == 'x') {
            bool ok = false;
            const int value = raw.mid(index + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(static_cast<char>(value));
                index += 3;
                continue;
            }
        }
        bytes.append(raw[index]);
    }
    return QString::fromUtf8(bytes).trimmed();
}

QString portOf(udev_device* device) {
    const int bus = property(device, "BUSNUM").toInt();
    const int address = property(device, "DEVNUM").toInt();
    // A missing property reads as 0, so this also catches devices without bus data.
    if (bus <= 0 || address <= 0) {
        return {};
    }
    // Padded to three digits: bus 1 and address 5 give "usb:001,005". Additions and removals must
    // yield the same string, since the sink matches them by it.
    return QStringLiteral("usb:%1,%2")
        .arg(bus, 3, 10, QLatin1Char('0'))
        .arg(address, 3, 10, QLatin1Char('0'));
}

UsbDeviceDescription describe(udev_device* device) {
    UsbDeviceDescription description;
    description.port = portOf(device);
    description.serial = property(device, "ID_SERIAL_SHORT");
    description.vendorId = property(device, "ID_VENDOR_ID").toLower();
    const QString model = decodeUdevText(property(device, "ID_MODEL_ENC"));
    description.model =
        model.isEmpty() ? property(device, "ID_MODEL").replace(QLatin1Char('_'), QLatin1Char(' ')) : model;
    description.cameraTagged = property(device, "ID_GPHOTO2") == QLatin1String("1");
    return description;
}

class UdevDeviceMonitor final : public DeviceMonitor {
public:
    UdevDeviceMonitor() : udev_(udev_new()) {}
    ~UdevDeviceMonitor() override {
        stop();
        if (udev_) {
            udev_unref(udev_);
        }
    }
    UdevDeviceMonitor(const UdevDeviceMonitor&) = delete;
    UdevDeviceMonitor& operator=(const UdevDeviceMonitor&) = delete;

    void start(DeviceMonitorSink& sink) override {
        stop();
        if (!udev_) {
            return;
        }
        sink_ = &sink;
        // Listen before enumerating, so that a device plugged in meanwhile is not missed.
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") >= 0 &&
            udev_monitor_enable_receiving(monitor_) >= 0) {
            notifier_ =
                std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
            // The notifier is also the context object, so the connection ends with it and the
            // captured `this` is not used after stop().
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                             [this] { readEvents(); });
        } else if (monitor_) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
        // A device plugged in between the two steps can be reported twice, by its event and by
        // this walk, so the sink has to bear duplicates.
        enumeratePresent();
    }

    void stop() override {
        // Goes before the monitor, whose release closes the descriptor being watched.
        notifier_.reset();
        if (monitor_) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
        sink_ = nullptr;
    }

private:
    void enumeratePresent() {
        udev_enumerate* enumerate = udev_enumerate_new(udev_);
        if (!enumerate) {
            return;
        }
        udev_enumerate_add_match_subsystem(enumerate, "usb");
        udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            // The device may have been unplugged since the scan.
            if (!device) {
                continue;
            }
            const UsbDeviceDescription description = describe(device);
            udev_device_unref(device);
            if (sink_ && !description.port.isEmpty()) {
                sink_->usbDeviceAdded(description);
            }
        }
        udev_enumerate_unref(enumerate);
    }

    void readEvents() {
        // The socket does not block, so this drains all waiting events until none is returned. The
        // condition is read anew each round because stop() clears monitor_.
        while (monitor_) {
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (!device) {
                return;
            }
            const QString action = QString::fromUtf8(udev_device_get_action(device));
            const UsbDeviceDescription description = describe(device);
            udev_device_unref(device);
            if (!sink_ || description.port.isEmpty()) {
                continue;
            }
            // Other actions, such as "change" or "bind", are ignored.
            if (action == QLatin1String("add")) {
                sink_->usbDeviceAdded(description);
            } else if (action == QLatin1String("remove")) {
                sink_->usbDeviceRemoved(description.port);
            }
        }
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    DeviceMonitorSink* sink_ = nullptr;
};

} // namespace

std::unique_ptr<DeviceMonitor> makeUdevDeviceMonitor() {
    return std::make_unique<UdevDeviceMonitor>();
}
