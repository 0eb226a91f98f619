// libFuzzer target for Oracle OPC (Swift) listing pages (JSON arrays). Only ErrorException may
// leave the parser; every entry it returns has a bounded name and a size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ErrorException.h"
#include "kelvane/KOPCStorageClient.h"
#include "listing_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& object : kelvane::KOPCStorageClient::ParseListingPage(body, "swift://container.oracle/prefix/"))
            CheckListedEntry(object.name, object.size, false);
    } catch (const ErrorException&) {
    }
    return 0;
}
