/*
 * Maps a provider name to a newly made storage client that the caller owns; names are compared
 * byte for byte, so "AWS" gets the unsupported client, and the region and host style reach only
 * the "aws" one.
 */
#include "kelvane/KAWSStorageClient.h"
#include "kelvane/KAzureStorageClient.h"
#include "kelvane/KBMCStorageClient.h"
#include "kelvane/KCloudStorageClient.h"
#include "kelvane/KOPCStorageClient.h"
#include "kelvane/KUnsupportedStorageClient.h"

namespace kelvane {

std::unique_ptr<KCloudStorageClient> CreateStorageClient(const std::string& provider, const std::string& bucketRegion,
                                                         bool virtualHostStyle) {
    if (provider == "aws") return std::make_unique<KAWSStorageClient>(bucketRegion, virtualHostStyle);
    if (provider == "azure") return std::make_unique<KAzureStorageClient>(ReadAzureStorageDomain());
    if (provider == "oracle_bmc") return std::make_unique<KBMCStorageClient>();
    if (provider == "oracle_opc") return std::make_unique<KOPCStorageClient>();
    // An unknown name still yields an object, so the caller gets no null pointer from here.
    return std::make_unique<KUnsupportedStorageClient>();
}

}  // namespace kelvane
