/*
 * Merges the reports of two device browsers, usbmuxd's and PTP's, so that the delegate sees one
 * device per iPhone. Both report to this object, which pairs their devices by phoneKey. A PTP
 * iPhone first waits in heldBack_ while usbmuxd may still announce it; release then moves it to
 * hidden_, attached to its file-service device, or to shown_, passed on with a note. Later events
 * can swap the two: a late file-service device replaces a shown PTP one, and a persistent failure
 * does the reverse through fallBackToPtp. The lists decide which removals reach the delegate.
 */
#include "device/imobiledevice/joined_browser.h"

#include "device/imobiledevice/afc_browser.h"
#include "device/imobiledevice/afc_camera_device.h"

#include <QTimer>

namespace {

// usbmuxd starts when the phone is plugged in and announces it once its preflight is done: 5-10 s,
// up to 30-60 s in real logs.
constexpr int usbmuxdGraceMs = 60000;

/// A phone's id as both sides spell it: usbmuxd's UDID has a dash that the USB serial number lacks.
QString phoneKey(const DevicePtr& device) {
    // Dash and case are dropped, so "ab-12" and "AB12" give the same key. A device that is not a
    // camera, or has no id, gives an empty key.
    const auto camera = std::dynamic_pointer_cast<CameraDevice>(device);
    QString id = camera ? camera->persistentIDString().value_or(QString()) : QString();
    id.remove(QLatin1Char('-'));
    return id.toUpper();
}

// What to do comes first: the status line keeps a long text's beginning. The names of the services
// involved go to the log.
QString usbmuxdMissingNote() {
    qInfo("Conectado por PTP: usbmuxd no está instalado.");
    return QStringLiteral("Para ver los nombres y las fechas originales, instalá el paquete «usbmuxd» y volvé "
                          "a conectar el iPhone; ahora la conexión es limitada y más lenta.");
}

QString waitingStatus() {
    return QStringLiteral(
        "iPhone detectado; preparando la conexión con sus originales (puede tardar hasta un "
        "minuto)…");
}

QString fileServiceSilentNote() {
    qInfo("Conectado por PTP: usbmuxd no presentó el iPhone en %d s.", usbmuxdGraceMs / 1000);
    return QStringLiteral("Para ver los nombres y las fechas originales, desconectá y volvé a conectar el "
                          "iPhone; ahora la conexión es limitada y más lenta.");
}

QString fileServiceFailingNote(const Error& error) {
    qInfo("Conectado por PTP: el servicio de archivos del iPhone falló %d veces (lockdown: %d; %s).",
          AfcCameraDevice::persistentFailureAttempts, error.code, qPrintable(error.details));
    return QStringLiteral("Para ver los nombres y las fechas originales, desconectá y volvé a conectar el "
                          "iPhone; ahora la conexión es limitada y más lenta.");
}

// HEIF support is what marks a camera as an iPhone here; the other cameras skip the wait and the
// notes.
bool isApplePhone(const DevicePtr& device) {
    const auto camera = std::dynamic_pointer_cast<CameraDevice>(device);
    return camera && camera->supportsHEIF();
}

} // namespace

JoinedPhoneBrowser::JoinedPhoneBrowser(std::unique_ptr<AfcDeviceBrowser> afc,
                                       std::unique_ptr<DeviceBrowser> ptp)
    : afc_(std::move(afc)), ptp_(std::move(ptp)) {
    afc_->setDelegate(this);
    ptp_->setDelegate(this);
}

JoinedPhoneBrowser::~JoinedPhoneBrowser() {
    stop();
}

void JoinedPhoneBrowser::setBrowsedDeviceTypeMask(unsigned mask) {
    afc_->setBrowsedDeviceTypeMask(mask);
    ptp_->setBrowsedDeviceTypeMask(mask);
}

void JoinedPhoneBrowser::start() {
    afc_->start();
    ptp_->start();
}

void JoinedPhoneBrowser::stop() {
    afc_->stop();
    ptp_->stop();
}

std::shared_ptr<AfcCameraDevice> JoinedPhoneBrowser::afcDeviceFor(const DevicePtr& ptpDevice) const {
    const QString key = phoneKey(ptpDevice);
    // Without this check, two devices lacking an id would have equal keys and pass for the same
    // phone.
    if (key.isEmpty())
        return nullptr;
    for (const DevicePtr& device : afcDevices_) {
        if (phoneKey(device) == key)
            return std::dynamic_pointer_cast<AfcCameraDevice>(device);
    }
    return nullptr;
}

void JoinedPhoneBrowser::release(const DevicePtr& ptpDevice) {
    // Being in heldBack_ is the permission to go on. The timer of a device already released, or
    // unplugged meanwhile, still fires and ends here, so a device is not presented twice for one
    // wait.
    if (!heldBack_.removeOne(ptpDevice))
        return;
    tellWaiting();
    if (const auto afcDevice = afcDeviceFor(ptpDevice)) {
        // The file service may have failed for good while the PTP device was held back;
        // afcDeviceFailing left that case to this point.
        if (const std::optional<Error>& failure = afcDevice->persistentFailure()) {
            fallBackToPtp(afcDevice, ptpDevice, *failure);
            return;
        }
        hidden_.append(ptpDevice);
        afcDevice->attachPtpDevice(std::dynamic_pointer_cast<CameraDevice>(ptpDevice));
        return;
    }
    if (const auto camera = std::dynamic_pointer_cast<CameraDevice>(ptpDevice))
        camera->setConnectionNote(fileServiceSilentNote());
    shown_.append(ptpDevice);
    if (delegate_)
        delegate_->deviceBrowserDidAddDevice(*this, ptpDevice, false);
}

void JoinedPhoneBrowser::tellWaiting() {
    if (delegate_)
        delegate_->deviceBrowserIsWaitingForDevice(*this, heldBack_.isEmpty() ? QString() : waitingStatus());
}

void JoinedPhoneBrowser::fallBackToPtp(const std::shared_ptr<AfcCameraDevice>& afcDevice,
                                       const DevicePtr& ptpDevice, const Error& error) {
    afcDevices_.removeOne(afcDevice);
    // The device leaves afcDevices_, so afcDeviceFor no longer finds it, but is remembered here:
    // usbmuxd will still report its removal on unplugging, and the delegate has by then been told
    // already.
    givenUp_.append(afcDevice);
    hidden_.removeOne(ptpDevice);
    heldBack_.removeOne(ptpDevice);
    afcDevice->attachPtpDevice(nullptr);
    // Its attempts stop; the phone stays known to usbmuxd until it is unplugged.
    afcDevice->requestCloseSession();
    // Removal goes out before the PTP device is added, so that the delegate does not hold the same
    // phone twice.
    if (delegate_)
        delegate_->deviceBrowserDidRemoveDevice(*this, afcDevice, false);
    if (const auto camera = std::dynamic_pointer_cast<CameraDevice>(ptpDevice))
        camera->setConnectionNote(fileServiceFailingNote(error));
    shown_.append(ptpDevice);
    if (delegate_)
        delegate_->deviceBrowserDidAddDevice(*this, ptpDevice, false);
}

void JoinedPhoneBrowser::afcDeviceFailing(const DevicePtr& device, const Error& error) {
    const auto afcDevice = std::dynamic_pointer_cast<AfcCameraDevice>(device);
    // A device already given up or unplugged is no longer in afcDevices_, and its late failure
    // changes nothing.
    if (!afcDevice || !afcDevices_.contains(device))
        return;
    // A PTP device still held back is dealt with when its wait ends; without one the phone stays as it is,
    // its error shown, and lockdown is asked again.
    if (const CameraDevicePtr ptpDevice = afcDevice->ptpDevice())
        fallBackToPtp(afcDevice, ptpDevice, error);
}

void JoinedPhoneBrowser::deviceBrowserDidAddDevice(DeviceBrowser& browser, const DevicePtr& device,
                                                   bool moreComing) {
    if (&browser == afc_.get()) {
        afcDevices_.append(device);
        if (const auto afcDevice = std::dynamic_pointer_cast<AfcCameraDevice>(device)) {
            // The device stores this handler, so a strong pointer to itself would keep it alive
            // forever. The weak copy of alive_ expires with the browser, and `this` is not touched
            // after that.
            afcDevice->setPersistentFailureHandler([this, weakDevice = std::weak_ptr<Device>(device),
                                                    alive = std::weak_ptr<int>(alive_)](const Error& error) {
                const DevicePtr failing = weakDevice.lock();
                if (!alive.expired() && failing)
                    afcDeviceFailing(failing, error);
            });
        }
        // The loop walks a copy, because release takes entries out of heldBack_. It runs before
        // the new device is reported, so its PTP side is attached by the time the delegate hears
        // of it.
        for (const DevicePtr& waiting : QList<DevicePtr>(heldBack_)) {
            if (afcDeviceFor(waiting))
                release(waiting);
        }
        // A phone already shown over PTP (usbmuxd took longer than the wait, or was started later) gives
        // its place to its file service: one phone, never two.
        for (const DevicePtr& shown : QList<DevicePtr>(shown_)) {
            const auto afcDevice = afcDeviceFor(shown);
            // Only the newcomer's own phone changes places; cameras paired with other devices, or
            // with none, stay shown.
            if (afcDevice != device)
                continue;
            shown_.removeOne(shown);
            hidden_.append(shown);
            if (delegate_)
                delegate_->deviceBrowserDidRemoveDevice(*this, shown, false);
            if (const auto camera = std::dynamic_pointer_cast<CameraDevice>(shown))
                camera->setConnectionNote(std::nullopt);
            afcDevice->attachPtpDevice(std::dynamic_pointer_cast<CameraDevice>(shown));
        }
        if (delegate_)
            delegate_->deviceBrowserDidAddDevice(*this, device, moreComing);
        return;
    }
    if (isApplePhone(device) && afc_->usbmuxdMayAnnounce()) {
        // Appended even when its file-service device is already known, since release acts only on
        // devices held back.
        heldBack_.append(device);
        if (afcDeviceFor(device)) {
            release(device);
            return;
        }
        tellWaiting();
        // The timer is not cancelled when the wait ends early; release ignores it then. The lambda
        // keeps the device alive for the full 60 s, but holds the browser only through the weak
        // alive_.
        QTimer::singleShot(usbmuxdGraceMs, [this, device, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired())
                release(device);
        });
        return;
    }
    if (isApplePhone(device)) {
        if (const auto camera = std::dynamic_pointer_cast<CameraDevice>(device))
            camera->setConnectionNote(usbmuxdMissingNote());
    }
    shown_.append(device);
    if (delegate_)
        delegate_->deviceBrowserDidAddDevice(*this, device, moreComing);
}

void JoinedPhoneBrowser::deviceBrowserDidRemoveDevice(DeviceBrowser& browser, const DevicePtr& device,
                                                      bool moreGoing) {
    if (&browser == afc_.get()) {
        // The delegate lost this device in fallBackToPtp and now has the PTP one, whose removal is
        // reported by the PTP browser.
        if (givenUp_.removeOne(device))
            return;
        afcDevices_.removeOne(device);
    } else {
        // A device still waiting was not presented: only the waiting status is updated, and the
        // shown_ check below ends the call without a report.
        if (heldBack_.removeOne(device))
            tellWaiting();
        if (hidden_.removeOne(device)) {
            // Detached only if it is still the attached one, so that a PTP device which has since
            // taken its place is kept. The delegate knows just the file-service device, hence no
            // report.
            if (const auto afcDevice = afcDeviceFor(device); afcDevice && afcDevice->ptpDevice() == device)
                afcDevice->attachPtpDevice(nullptr);
            return;
        }
        if (!shown_.removeOne(device))
            return;
    }
    if (delegate_)
        delegate_->deviceBrowserDidRemoveDevice(*this, device, moreGoing);
}

DeviceBrowserFactory phoneBrowserFactory(DeviceBrowserFactory ptpFactory) {
    // Each call of the returned factory builds a new pair of browsers; `ptpFactory` is copied into
    // it and can be called again.
    return [ptpFactory]() -> std::unique_ptr<DeviceBrowser> {
        return std::make_unique<JoinedPhoneBrowser>(std::make_unique<AfcDeviceBrowser>(), ptpFactory());
    };
}
