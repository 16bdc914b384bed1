#include "device/imobiledevice/afc_browser.h"

#include "device/imobiledevice/afc_camera_device.h"
#include "device/imobiledevice/afc_link.h"
#include "device/main_thread.h"
#include "device/phone_thread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <usbmuxd.h>

struct AfcDeviceBrowser::Subscription {
    usbmuxd_subscription_context_t context = nullptr;
    std::weak_ptr<int> alive;
    AfcDeviceBrowser* browser = nullptr;

    // On libusbmuxd's monitor thread, under its listener lock: only hands the report on.
    static void report(const usbmuxd_event_t* event, void* userData) {
        auto* self = static_cast<Subscription*>(userData);
        if (event->device.conn_type != CONNECTION_TYPE_USB)
            return;
        const QString udid = QString::fromUtf8(event->device.udid);
        const int kind = event->event;
        postToMainThread(self->alive, [browser = self->browser, udid, kind] {
            if (kind == UE_DEVICE_ADD)
                browser->attached(udid);
            else if (kind == UE_DEVICE_REMOVE)
                browser->detached(udid);
            else if (kind == UE_DEVICE_PAIRED)
                browser->paired(udid);
        });
    }
};

AfcDeviceBrowser::AfcDeviceBrowser(UsbmuxdInstalled usbmuxdInstalled)
    : usbmuxdInstalled_(std::move(usbmuxdInstalled)) {}

bool AfcDeviceBrowser::usbmuxdInstalledOnThisSystem() {
    for (const char* path : {"/lib/udev/rules.d/39-usbmuxd.rules", "/usr/lib/udev/rules.d/39-usbmuxd.rules",
                             "/etc/udev/rules.d/39-usbmuxd.rules", "/lib/systemd/system/usbmuxd.service",
                             "/usr/lib/systemd/system/usbmuxd.service"}) {
        if (QFileInfo::exists(QString::fromLatin1(path)))
            return true;
    }
    return false;
}

bool AfcDeviceBrowser::usbmuxdMayAnnounce() const {
    return usbmuxdReachable() || (usbmuxdInstalled_ && usbmuxdInstalled_());
}

AfcDeviceBrowser::~AfcDeviceBrowser() {
    stop();
    alive_.reset();
}

void AfcDeviceBrowser::start() {
    if (started_)
        return;
    started_ = true;
    if ((mask_ & DeviceTypeMask::Camera) == 0 || (mask_ & DeviceTypeMask::Local) == 0)
        return;
    // libusbmuxd waits for a usbmuxd that is not running yet by watching /var/run for a new "usbmuxd"
    // socket, which a socket named elsewhere never is; told not to, it tries every second instead, but
    // that loop cannot be stopped while no socket file is there (it meets no cancellation point). So for
    // such a socket the browser waits for usbmuxd itself and subscribes once it answers.
    if (qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS")) {
        libusbmuxd_set_use_inotify(0);
        if (!usbmuxdReachable()) {
            socketWait_ = std::make_unique<QTimer>();
            QObject::connect(socketWait_.get(), &QTimer::timeout, [this] {
                if (!usbmuxdReachable())
                    return;
                socketWait_.reset();
                subscribe();
            });
            socketWait_->start(1000);
            return;
        }
    }
    subscribe();
}

void AfcDeviceBrowser::subscribe() {
    subscription_ = std::make_unique<Subscription>();
    subscription_->alive = alive_;
    subscription_->browser = this;
    // libusbmuxd starts its event thread here; it would show in `ps -T` under the main thread's name.
    PhoneThread::startNamed(QStringLiteral("usbmuxd-events"), [this] {
        if (usbmuxd_events_subscribe(&subscription_->context, &Subscription::report, subscription_.get()) != 0)
            subscription_.reset();
    });
}

void AfcDeviceBrowser::stop() {
    if (!started_)
        return;
    started_ = false;
    socketWait_.reset();
    if (subscription_ && subscription_->context)
        usbmuxd_events_unsubscribe(subscription_->context);
    subscription_.reset();
    devices_.clear();
}

std::shared_ptr<AfcCameraDevice> AfcDeviceBrowser::deviceWithUdid(const QString& udid) const {
    const auto found = devices_.find(udid);
    return found == devices_.end() ? nullptr : found->second.device;
}

void AfcDeviceBrowser::attached(const QString& udid) {
    if (!started_ || devices_.count(udid))
        return;
    const auto device = AfcCameraDevice::create(udid);
    devices_[udid] = Known{device, false};
    device->identify([this, udid, weak = std::weak_ptr<int>(alive_)] {
        if (weak.expired() || !started_)
            return;
        const auto found = devices_.find(udid);
        if (found == devices_.end() || found->second.announced)
            return;
        found->second.announced = true;
        if (delegate_)
            delegate_->deviceBrowserDidAddDevice(*this, found->second.device, false);
    });
}

void AfcDeviceBrowser::detached(const QString& udid) {
    const auto found = devices_.find(udid);
    if (found == devices_.end())
        return;
    const Known known = found->second;
    devices_.erase(found);
    known.device->reportRemoved();
    if (known.announced && started_ && delegate_)
        delegate_->deviceBrowserDidRemoveDevice(*this, known.device, false);
}

void AfcDeviceBrowser::paired(const QString& udid) {
    if (const auto device = deviceWithUdid(udid))
        device->retryAccessSoon();
}
