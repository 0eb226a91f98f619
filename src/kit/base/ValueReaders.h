// The kit's value readers for setting texts.
#pragma once

#include <cstdint>

#include "base/simba_wstring.h"

namespace Simba {
namespace Support {

// False for empty text, "false", "no" (any letter case) and a single 0, F, N, f or n; true for
// any other text.
bool ReadBooleanSetting(const simba_wstring& value);

// A signed 32-bit decimal number, surrounding blanks allowed. Other text, or a number out of
// range, raises ErrorException "StrToNumConvFailed" (HY000) with the text.
int32_t ReadInt32Setting(const simba_wstring& value);

}  // namespace Support
}  // namespace Simba
