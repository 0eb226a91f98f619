// Checks of the values typed into the setup dialogs, made before a dialog stores anything, so a
// rejected value leaves the configuration as it was.
#pragma once

#include "base/simba_wstring.h"

namespace KelvaneODBC {

using Simba::Support::simba_wstring;

// The largest log file size, in MB.
constexpr unsigned long long kMaxLogFileSizeMB = 4096;

// An unsigned decimal number (an optional "+", then digits only) not above `max`; false for an
// empty text. Long texts cannot overflow: the value saturates above `max`.
bool IsUnsignedNumberUpTo(const simba_wstring& text, unsigned long long max);

// A log file size in MB: a number from 0 to 4096.
bool IsValidLogFileSize(const simba_wstring& text);
// A log file count: empty, or a number from 0 to 4294967295.
bool IsValidLogFileCount(const simba_wstring& text);
// A proxy port: a number from 1 to 65535.
bool IsValidProxyPort(const simba_wstring& text);

}  // namespace KelvaneODBC
