// Protected storage of secrets in data sources ("APITOKEN", "PROXY_PASSWORD"), standing in for the
// platform's data protection: a protected value is a marker followed by the Base64 of a 12-byte
// nonce, the AES-256-GCM cipher text and its 16-byte tag. The marker names the key:
// - "KVPROT1:" the machine key, file "kelvaneodbc.key" in the folder of the driver-wide settings
//   file, so every user of a system data source on this machine can read the value back;
// - "KVUSER1:" the user's key, file ".kelvaneodbc.key" (mode 0600) beside the user's odbc.ini
//   ($ODBCINI, else ~/.odbc.ini), for user data sources: other users cannot read it back.
// Each key file is created on first use and never overwritten. A copied odbc.ini alone reveals
// nothing. A key file is used only when it is safe: the user's key a regular file (not a link) of
// that user with mode 0600 or stricter, created only in a folder of that user; the machine key a
// regular file no one but its owner may change. Otherwise the error "KKeyFileUnsafe" names the
// file and the reason. Neither is opened in a way that can block.
#pragma once

#include <string>

#include "base/simba_wstring.h"

namespace Simba {
namespace Support {

// True when `value` is in the protected form.
bool IsProtectedValue(const simba_wstring& value);

// The text of a protected value; plain text is returned unchanged. A protected value that cannot
// be turned back (no key, another machine's key, damaged text) raises ErrorException
// "KProtectedValueUnreadable" (state 47, 28000) naming `settingName`, never the value.
simba_wstring UnprotectValue(const simba_wstring& value, const simba_wstring& settingName);

enum class ProtectionScope { Machine, User };

// The protected form of `plain` (empty stays empty) with the key of `scope`. Creates the key file
// when it does not exist yet. Failures raise ErrorException "KProtectFailed" (HY000).
simba_wstring ProtectValue(const simba_wstring& plain, ProtectionScope scope = ProtectionScope::Machine);

// The machine key file in use now.
std::string GetMachineKeyPath();
// The user's key file in use now (beside the user's odbc.ini).
std::string GetUserKeyPath();

}  // namespace Support
}  // namespace Simba
