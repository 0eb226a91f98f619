// libFuzzer target for the result locations of the object stores. The matchers must agree with the
// regular expressions they replaced wherever those can still run (short inputs), and a file
// location built from matched parts must give the same parts back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "kelvane/KBMCStorageClient.h"
#include "kelvane/KOPCStorageClient.h"
#include "kelvane/StorageLocations.h"
#include "s3/S3Text.h"

namespace {

using kelvane::LocationParts;

// The former patterns recurse per character: they are run on short inputs only.
constexpr size_t kCompareUpTo = 256;

void Agree(bool matched, const LocationParts& parts, const std::regex& pattern, const std::string& text, int first,
           int second, int rest) {
    std::smatch m;
    const bool expected = std::regex_match(text, m, pattern);
    if (matched != expected) std::abort();
    if (!matched) return;
    const bool hasRest = m[rest].matched && m[rest].length() > 0;
    if (parts.first != m[first].str() || (second > 0 && parts.second != m[second].str()) || parts.hasRest != hasRest ||
        (hasRest && parts.rest != m[rest].str()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const std::regex bmcPattern("^oraclebmc://(.*)@(.*?)(?:/(.+))?$");
    static const std::regex opcPattern("^swift://(.*).oracle/(.+)?$");
    static const std::regex azurePattern("^wasb://([^@/]+)@([^@/.]+)\\.blob\\.core\\.windows\\.net(?:/(.+))?$");

    // The same bytes behind each scheme, so every matcher sees the input in its own form.
    const std::string bmc = "oraclebmc://" + text;
    const std::string opc = "swift://" + text;
    const std::string azure = "wasb://" + text;
    LocationParts parts;
    const bool bmcMatched = kelvane::MatchBmcLocation(bmc, parts);
    if (size <= kCompareUpTo) Agree(bmcMatched, parts, bmcPattern, bmc, 1, 2, 3);
    const bool opcMatched = kelvane::MatchOpcLocation(opc, parts);
    if (size <= kCompareUpTo) Agree(opcMatched, parts, opcPattern, opc, 1, 0, 2);
    const bool azureMatched = kelvane::MatchAzureLocation(azure, "core.windows.net", parts);
    if (size <= kCompareUpTo) Agree(azureMatched, parts, azurePattern, azure, 1, 2, 3);
    kelvane::MatchBmcLocation(text, parts);
    kelvane::MatchOpcLocation(text, parts);
    kelvane::MatchAzureLocation(text, "core.windows.net", parts);

    // Registered files carry their bucket, namespace or container encoded: they come back whole.
    std::string bucket, ns, prefix, object;
    if (kelvane::KBMCStorageClient::ParseLocation(bmc, bucket, ns, prefix) && !prefix.empty()) {
        std::string b, n, o;
        if (!kelvane::KBMCStorageClient::ParseFileLocation(kelvane::KBMCStorageClient::FileLocation(bucket, ns, prefix),
                                                           b, n, o) ||
            b != bucket || n != ns || o != prefix)
            std::abort();
    }
    std::string container;
    if (kelvane::KOPCStorageClient::ParseLocation(opc, container, prefix) && !prefix.empty()) {
        std::string c, o;
        if (!kelvane::KOPCStorageClient::ParseFileLocation(kelvane::KOPCStorageClient::FileLocation(container, prefix),
                                                           c, o) ||
            c != container || o != prefix)
            std::abort();
    }
    kelvane::KBMCStorageClient::ParseFileLocation(text, bucket, ns, object);
    kelvane::KOPCStorageClient::ParseFileLocation(text, container, object);
    kelvane::SplitS3Url(text, bucket, object);
    return 0;
}
