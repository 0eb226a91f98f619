// Protected storage of secrets in data sources ("APITOKEN", "PROXY_PASSWORD"), standing in for the
// platform's machine-scoped data protection: a protected value is "KVPROT1:" followed by the
// Base64 of a 12-byte nonce, the AES-256-GCM cipher text and its 16-byte tag. The key is the
// machine key file "kelvaneodbc.key" in the folder of the driver-wide settings file, so every user
// of a system data source on this machine can read the value back, and a copied odbc.ini alone
// reveals nothing.
#pragma once

#include <string>

#include "core/simba_wstring.h"

namespace Simba {
namespace Support {

// True when `value` is in the protected form.
bool IsProtectedValue(const simba_wstring& value);

// The text of a protected value; plain text is returned unchanged. A protected value that cannot
// be turned back (no key, another machine's key, damaged text) raises ErrorException
// "KProtectedValueUnreadable" (state 47, 28000) naming `settingName`, never the value.
simba_wstring UnprotectValue(const simba_wstring& value, const simba_wstring& settingName);

// The protected form of `plain` (empty stays empty). Creates the machine key file when it does not
// exist yet. Failures raise ErrorException "KProtectFailed" (HY000).
simba_wstring ProtectValue(const simba_wstring& plain);

// The machine key file in use now.
std::string GetMachineKeyPath();

}  // namespace Support
}  // namespace Simba
