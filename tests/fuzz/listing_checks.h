// What every listing parser promises of the entries it returns: a name within the bound and a size
// that is not negative (-1 only where the store's page gives no size).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kelvane/StorageLocations.h"

inline void CheckListedEntry(const std::string& name, int64_t size, bool sizeMayBeAbsent) {
    if (name.empty() || name.size() > kelvane::kMaxStorageNameBytes) std::abort();
    if (size < (sizeMayBeAbsent ? -1 : 0)) std::abort();
}
