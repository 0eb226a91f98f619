// libFuzzer target for S3's XML answers: listing pages and error documents. Only ErrorException may
// leave the readers; every listed size is a non-negative number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ErrorException.h"
#include "s3/AWS.h"
#include "s3/S3Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        const kelvane::S3ListingPage page = kelvane::ParseListingPage(body);
        for (const auto& object : page.objects) {
            if (object.second < 0) std::abort();
        }
    } catch (const ErrorException&) {
    }
    std::string code, message;
    kelvane::ParseS3Error(body, code, message);
    kelvane::XmlDecode(body);
    return 0;
}
