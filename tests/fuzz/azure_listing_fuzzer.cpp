// libFuzzer target for Azure's List Blobs pages. Only StorageException may leave the parser; every
// blob it returns has a bounded name and a size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "azure/AzureBlob.h"
#include "listing_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        const kelvane::azure::ListBlobsSegment segment = kelvane::azure::ParseListBlobsSegment(body);
        for (const auto& item : segment.results) CheckListedEntry(item.name, item.size, false);
        if (segment.continuationToken.nextMarker.size() > kelvane::kMaxStorageNameBytes) std::abort();
    } catch (const kelvane::azure::StorageException&) {
    }
    return 0;
}
