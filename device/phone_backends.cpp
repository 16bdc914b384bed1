/*
 * Turns a choice into one backend's factory, testing the most specific wish first: a simulated
 * folder wins over any camera settings. The PTP factory is returned alone or handed to the iPhone
 * factory, with the same options either way.
 */
#include "device/phone_backends.h"

#include "device/gphoto2/gphoto2_browser.h"
#include "device/imobiledevice/afc_link.h"
#include "device/imobiledevice/joined_browser.h"
#include "device/simulated/simulated_phone.h"

DeviceBrowserFactory phoneBackends(const PhoneBackendChoice& choice) {
    if (choice.simulatedPhone)
        return simulatedPhoneBrowserFactory(*choice.simulatedPhone);
    const Gphoto2BrowserOptions ptpOptions{choice.cameraModel, choice.cameraPort, fileServicePhoneNameLookup()};
    // With only a model or only a port the general road is taken, its PTP options still carrying
    // the half that was given.
    if (ptpOptions.cameraModel && ptpOptions.cameraPort)
        return gphoto2BrowserFactory(ptpOptions);
    return phoneBrowserFactory(gphoto2BrowserFactory(ptpOptions));
}

PhoneNameLookup fileServicePhoneNameLookup() {
    return [](const QString& usbSerial, const std::atomic<bool>&) -> std::optional<QString> {
        if (usbSerial.isEmpty())
            return std::nullopt;
        const std::variant<PhoneIdentity, Error> identity = readPhoneIdentity(udidForUsbSerial(usbSerial));
        const PhoneIdentity* found = std::get_if<PhoneIdentity>(&identity);
        if (!found || !found->name || found->name->trimmed().isEmpty())
            return std::nullopt;
        return found->name->trimmed();
    };
}
