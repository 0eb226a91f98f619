#include "kelvane/KCloudStorageClient.h"

#include "kelvane/ResultFileSink.h"

void KCloudStorageClient::ProcessResultsHelper(const rapidjson::Value& locations, KelvaneODBC::KResult* result,
                                               Simba::Support::ILogger* logger) {
    if (logger) logger->LogFunctionEntrance("KelvaneODBC", "KCloudStorageClient", "ProcessResultsHelper");
    kelvane::KResultFileSink sink(result);
    RegisterResultFiles(locations, sink, logger);
}
