// The kit calls DriverFactory once per process, on the first ODBC call, to obtain the driver.
#include <dlfcn.h>

#include "Core/KDriver.h"
#include "common/KConstants.h"
#include "win32/RegistryIni.h"

Simba::DSI::DSIDriver* DriverFactory(void*& moduleHandle) {
    Dl_info info{};
    moduleHandle = dladdr(reinterpret_cast<void*>(&DriverFactory), &info) ? info.dli_fbase : nullptr;
    Simba::Support::SimbaSettingReader::SetConfigurationBranding(KelvaneODBC::DRIVER_BRANDING);
    return new KelvaneODBC::KDriver();
}
