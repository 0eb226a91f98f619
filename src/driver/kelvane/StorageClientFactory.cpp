#include "core/ErrorException.h"
#include "kelvane/KAWSStorageClient.h"
#include "kelvane/KBMCStorageClient.h"
#include "kelvane/KCloudStorageClient.h"
#include "kelvane/KOPCStorageClient.h"
#include "kelvane/KUnsupportedStorageClient.h"

namespace kelvane {

std::unique_ptr<KCloudStorageClient> CreateStorageClient(const std::string& provider, const std::string& bucketRegion,
                                                         bool virtualHostStyle) {
    if (provider == "aws") return std::make_unique<KAWSStorageClient>(bucketRegion, virtualHostStyle);
    if (provider == "oracle_bmc") return std::make_unique<KBMCStorageClient>();
    if (provider == "oracle_opc") return std::make_unique<KOPCStorageClient>();
    // Providers whose clients are not part of the driver yet fail the connect with a clear error
    // rather than reading storage results wrongly later.
    if (provider == "azure")
        throw ErrorException(21, 101, "KStorageProviderNotSupported", {simba_wstring(provider)});
    return std::make_unique<KUnsupportedStorageClient>();
}

}  // namespace kelvane
