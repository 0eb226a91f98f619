#include "core/ErrorException.h"
#include "kelvane/KAWSStorageClient.h"
#include "kelvane/KAzureStorageClient.h"
#include "kelvane/KCloudStorageClient.h"
#include "kelvane/KUnsupportedStorageClient.h"

namespace kelvane {

std::unique_ptr<KCloudStorageClient> CreateStorageClient(const std::string& provider, const std::string& bucketRegion,
                                                         bool virtualHostStyle) {
    if (provider == "aws") return std::make_unique<KAWSStorageClient>(bucketRegion, virtualHostStyle);
    if (provider == "azure") return std::make_unique<KAzureStorageClient>(ReadAzureStorageDomain());
    // Providers whose clients are not part of the driver yet fail the connect with a clear error
    // rather than reading storage results wrongly later.
    if (provider == "oracle_bmc" || provider == "oracle_opc")
        throw ErrorException(21, 101, "KStorageProviderNotSupported", {simba_wstring(provider)});
    return std::make_unique<KUnsupportedStorageClient>();
}

}  // namespace kelvane
