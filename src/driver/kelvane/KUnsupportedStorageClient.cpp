/*
 * Refuses both registering result files and reading a range with one and the same error, while the
 * cluster check still works, using the endpoint and token that InitClient keeps.
 */
#include "kelvane/KUnsupportedStorageClient.h"

#include "base/ErrorException.h"
#include "kelvane/Utils.h"
#include "win32/DriverComponent.h"

namespace kelvane {

// Call InitClient first: until then the endpoint and token passed on here are empty strings.
bool KUnsupportedStorageClient::CheckClusterLabel(const std::string& label, const ProxySettings* proxy,
                                                  Simba::Support::ILogger* logger) {
    return Utils::ClusterLabelExists(label, m_apiToken, m_endpoint, proxy, logger);
}

// Throws for every file and range, even an empty one, and leaves body untouched.
void KUnsupportedStorageClient::ReadRange(const ResultFile&, int64_t, int64_t, std::string&, Simba::Support::ILogger*) {
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "UnsupportedCloudStorageType",
                         {"Cloud storage is unsupported for > 20MB results"});
}

void KUnsupportedStorageClient::InitClient(const std::string& endpoint, const std::string& apiToken,
                                           const ProxySettings*, Simba::Support::ILogger*) {
    m_endpoint = endpoint;
    m_apiToken = apiToken;
}

// Fails without looking at the locations, so an empty list throws too and sink receives nothing. A
// null logger only skips the warning.
void KUnsupportedStorageClient::RegisterResultFiles(const rapidjson::Value&, ResultFileSink&,
                                                    Simba::Support::ILogger* logger) {
    if (logger && logger->IsEnabled(Simba::Support::LOG_WARNING))
        logger->LogWarning("KelvaneODBC", "KQueryExecutor", "ProcessResults",
                           "Unsupported Cloud Storage : Only inline results supported");
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "UnsupportedCloudStorageType", {"Cloud storage is unsupported for > 20MB results"});
}

// Returns normally instead of throwing; the token stays as InitClient last set it.
void KUnsupportedStorageClient::RefreshCredentials(const ProxySettings*, Simba::Support::ILogger*) {}

}  // namespace kelvane
