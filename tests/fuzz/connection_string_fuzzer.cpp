// libFuzzer target for connection strings: parsing, and the completed string the driver hands back.
// Checks that a completed string parses back to the same settings, and that masking credentials in
// URLs never grows a value's secret part back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ErrorException.h"
#include "odbc/ConnectionString.h"

using Simba::DSI::DSIConnSettingRequestMap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16 * 1024) return 0;
    const simba_wstring text = simba_wstring::FromUtf8(reinterpret_cast<const char*>(data), size);
    DSIConnSettingRequestMap settings;
    try {
        Simba::ODBC::MergePairs(Simba::ODBC::ParseConnectionString(text), settings, true);
    } catch (const ErrorException&) {
        return 0;
    }
    const simba_wstring built = Simba::ODBC::BuildConnectionString(settings, {});
    DSIConnSettingRequestMap back;
    try {
        Simba::ODBC::MergePairs(Simba::ODBC::ParseConnectionString(built), back, true);
    } catch (const ErrorException&) {
        std::abort();  // a completed string must parse
    }
    for (const auto& kv : settings) {
        auto it = back.find(kv.first);
        if (it == back.end() || !(it->second.GetWStringValue() == kv.second.GetWStringValue())) std::abort();
        const std::string value = kv.second.GetWStringValue().GetAsUTF8();
        const std::string masked = Simba::ODBC::MaskUrlUserInfo(value);
        if (masked.size() > value.size() + 3) std::abort();
    }
    return 0;
}
