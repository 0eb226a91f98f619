// The storage client for accounts whose storage provider the driver does not read: inline results
// work; a result that has to be read from storage fails with "UnsupportedCloudStorageType".
#pragma once

#include "kelvane/KCloudStorageClient.h"

namespace kelvane {

class KUnsupportedStorageClient : public KCloudStorageClient {
public:
    KUnsupportedStorageClient() = default;
    ~KUnsupportedStorageClient() override = default;

    // GET "api/v2/clusters/<label>": true when the reply is an object with a member "id".
    bool CheckClusterLabel(const std::string& label, const ProxySettings* proxy,
                           Simba::Support::ILogger* logger) override;
    void ReadRange(const ResultFile& file, int64_t offset, int64_t end, std::string& body,
                   Simba::Support::ILogger* logger) override;
    void InitClient(const std::string& endpoint, const std::string& apiToken, const ProxySettings* proxy,
                    Simba::Support::ILogger* logger) override;
    // Throws "UnsupportedCloudStorageType".
    void RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink,
                             Simba::Support::ILogger* logger) override;
    void RefreshCredentials(const ProxySettings* proxy, Simba::Support::ILogger* logger) override;
    bool HasStorage() const override { return false; }

private:
    std::string m_endpoint;
    std::string m_apiToken;
};

}  // namespace kelvane
