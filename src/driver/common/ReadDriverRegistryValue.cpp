#include "common/ReadDriverRegistryValue.h"

#include "win32/RegistryIni.h"

namespace KelvaneODBC {

simba_wstring ReadDriverRegistryValue(const simba_wstring& name, const std::string& defaultValue) {
    using Simba::Support::RegistryConfigurationReader;
    // The same key path the setup component writes the driver-wide values to.
    Simba::Support::RegistryValueMap values =
        RegistryConfigurationReader::ReadKey(Simba::Support::SimbaSettingReader::GetDriverKeyPath());
    auto it = values.find(name);
    if (it != values.end()) return it->second;
    return simba_wstring(defaultValue);
}

}  // namespace KelvaneODBC
