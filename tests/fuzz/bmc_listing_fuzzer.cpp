// libFuzzer target for Oracle BMC object listing pages (JSON). Only ErrorException may leave the
// parser; every entry it returns has a bounded name, and the page's continuation is bounded too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ErrorException.h"
#include "kelvane/KBMCStorageClient.h"
#include "listing_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        const auto page = kelvane::KBMCStorageClient::ParseListingPage(body, "oraclebmc://bucket@ns/prefix/");
        for (const auto& object : page.objects) CheckListedEntry(object.name, object.size, true);
        if (page.next.size() > kelvane::kMaxStorageNameBytes) std::abort();
    } catch (const ErrorException&) {
    }
    return 0;
}
