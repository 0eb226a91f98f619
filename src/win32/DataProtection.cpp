#include "win32/DataProtection.h"

#include "core/ErrorException.h"

namespace Simba {
namespace Support {

namespace {
const simba_wstring kMarker("KVPROT1:");
}

bool IsProtectedValue(const simba_wstring& value) { return value.StartsWith(kMarker); }

simba_wstring UnprotectValue(const simba_wstring& value, const simba_wstring& settingName) {
    if (!IsProtectedValue(value)) return value;
    throw ErrorException(DIAG_INVALID_AUTH_SPEC_SETTING, 101, "KProtectedValueUnreadable", {settingName});
}

}  // namespace Support
}  // namespace Simba
