#include "common/ReadDriverRegistryValue.h"

#include "win32/RegistryIni.h"

namespace KelvaneODBC {

simba_wstring ReadDriverRegistryValue(const std::string& name, const std::string& defaultValue) {
    using Simba::Support::RegistryConfigurationReader;
    Simba::Support::RegistryValueMap values =
        RegistryConfigurationReader::ReadKey("SOFTWARE\\Kelvane\\KelvaneODBC\\Driver");
    auto it = values.find(simba_wstring(name));
    if (it != values.end()) return it->second;
    return simba_wstring(defaultValue);
}

}  // namespace KelvaneODBC
