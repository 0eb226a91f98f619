// The storage client of accounts whose results live in Azure blob storage: gets the storage
// account's name and key from the service, checks the cluster label, registers a command's result
// blobs (one "wasb://" blob, or every blob under a "wasb://" folder) and downloads their byte
// ranges into the result set.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "azure/AzureBlob.h"
#include "kelvane/KCloudStorageClient.h"
#include "kelvane/ResultFileSink.h"
#include "kelvane/StorageLocations.h"

namespace kelvane {

// The host suffix of storage accounts' blob services: driver-wide "AzureStorageDomain", default
// "core.windows.net"; it may carry a ":port".
std::string ReadAzureStorageDomain();

class KAzureStorageClient : public KCloudStorageClient {
public:
    explicit KAzureStorageClient(std::string storageDomain);
    ~KAzureStorageClient() override;

    // GET "api/v2/clusters/<label>": true when the answer has a member "id".
    bool CheckClusterLabel(const std::string& label, const ProxySettings* proxy,
                           Simba::Support::ILogger* logger) override;
    // The front file's blob properties, then one ranged read of it into the result set. The range
    // that reaches the end of the file is parsed as final, so a last line without a line end is a row.
    void ReadRange(const ResultFile& file, int64_t offset, int64_t end, std::string& body,
                   Simba::Support::ILogger* logger) override;
    // Fetches the account name and key from "api/v1.2/accounts/creds" and builds the blob client.
    // A storage configuration that cannot be used (no name or key, a key that is not Base64, a bad
    // proxy record) fails with a diagnostic that holds neither the key nor the connection string.
    void InitClient(const std::string& endpoint, const std::string& apiToken, const ProxySettings* proxy,
                    Simba::Support::ILogger* logger) override;
    // Reads the credentials again and keeps the account name and key; the blob client stays as built.
    void RefreshCredentials(const ProxySettings* proxy, Simba::Support::ILogger* logger) override;

    // One element: a "wasb://" blob, registered when
    // it is not empty. Two elements: element 1 is a "wasb://" folder; the delimiter becomes 0x01 and
    // every blob under it is registered in listing order. Each registered location names its
    // container and account, so it stays readable whatever later commands select. Anything else
    // is an error naming the location.
    void RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink,
                             Simba::Support::ILogger* logger) override;

    // Takes apart a "wasb://" location of this client's storage domain (MatchAzureLocation): first
    // the container, second the account, rest the blob path or prefix (empty when the location has
    // no "/" part). False when the location is not of that form.
    bool MatchLocation(const std::string& location, LocationParts& parts) const;
    // The connection string made from the account name and key (holds the key: never logged).
    static std::string MakeConnectionString(const std::string& accountName, const std::string& accessKey,
                                            const std::string& storageDomain);

    // The blob client, null until InitClient found a storage configuration.
    azure::CloudBlobClient* GetBlobClient() const { return m_blobClient.get(); }
    const std::string& AccountName() const { return m_accountName; }

private:
    azure::CloudBlobClient& RequireClient() const;
    // Splits a location into container and blob path (or prefix); throws naming it when it is not
    // one of this account's "wasb://" locations.
    void SplitLocation(const rapidjson::Value& element, std::string& container, std::string& path) const;
    // The location a result file is registered under: container, account and the blob's full name.
    std::string MakeLocation(const std::string& container, const std::string& blob) const;
    // Takes apart a location MakeLocation made. The blob name is the listing's, whatever bytes it
    // holds (a line end too); false when the location is not of that form.
    bool ParseFileLocation(const std::string& location, std::string& container, std::string& blob) const;
    bool ReadStorageConfig(const ProxySettings* proxy, Simba::Support::ILogger* logger, std::string& name,
                           std::string& key, bool& present);

    std::string m_endpoint;
    std::string m_apiToken;
    std::string m_storageDomain;
    std::unique_ptr<azure::CloudBlobClient> m_blobClient;
    std::string m_accessKey;
    std::string m_accountName;
};

}  // namespace kelvane
