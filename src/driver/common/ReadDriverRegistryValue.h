// Reads one driver-wide setting (the [Driver] section of the settings file that stands in for the
// registry key of the configuration branch, "SOFTWARE\Kelvane\KelvaneODBC\Driver"); the names are
// in common/KConstants.h. Names compare without regard to case;
// the file is read again on every call; an absent file or value gives the default.
#pragma once

#include <string>

#include "base/simba_wstring.h"

namespace KelvaneODBC {

simba_wstring ReadDriverRegistryValue(const simba_wstring& name, const std::string& defaultValue);

}  // namespace KelvaneODBC
