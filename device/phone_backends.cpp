#include "device/phone_backends.h"

#include "device/gphoto2/gphoto2_browser.h"
#include "device/imobiledevice/joined_browser.h"
#include "device/simulated/simulated_phone.h"

DeviceBrowserFactory phoneBackends(const PhoneBackendChoice& choice) {
    if (choice.simulatedPhone)
        return simulatedPhoneBrowserFactory(*choice.simulatedPhone);
    const Gphoto2BrowserOptions ptpOptions{choice.cameraModel, choice.cameraPort};
    if (ptpOptions.cameraModel && ptpOptions.cameraPort)
        return gphoto2BrowserFactory(ptpOptions);
    return phoneBrowserFactory(gphoto2BrowserFactory(ptpOptions));
}
