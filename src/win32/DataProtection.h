// Protected storage of secrets in data sources ("APITOKEN", "PROXY_PASSWORD"): a protected value
// carries a marker prefix that tells it from plain text.
#pragma once

#include "core/simba_wstring.h"

namespace Simba {
namespace Support {

// True when `value` is in the protected form.
bool IsProtectedValue(const simba_wstring& value);
// The text of a protected value; plain text is returned unchanged. A protected value that cannot
// be turned back raises ErrorException "KProtectedValueUnreadable" (state 47, 28000) naming
// `settingName` (never the value).
simba_wstring UnprotectValue(const simba_wstring& value, const simba_wstring& settingName);

}  // namespace Support
}  // namespace Simba
