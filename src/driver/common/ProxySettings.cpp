/*
 * Turns the configured proxy port text into a number or throws.
 */
#include "common/ProxySettings.h"

#include "base/ErrorException.h"
#include "win32/DriverComponent.h"

namespace kelvane {

long ParseProxyPort(const std::string& port) {
    // Leading zeros count toward the five characters: "00080" gives 80, "000080" is refused.
    bool ok = !port.empty() && port.size() <= 5;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    // "0" and "65536" pass the digit check and fail here.
    if (!ok || value < 1 || value > 65535)
        throw Simba::Support::ErrorException(Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING, KELVANE_COMPONENT_ID,
                                             "KInvalidProxyPort", {Simba::Support::simba_wstring(port)});
    return value;
}

}  // namespace kelvane
