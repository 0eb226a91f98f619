// The storage client of accounts whose results live in Oracle BMC object storage: gets the
// account's signing credentials from the service, checks the cluster label, registers a command's
// result files (every object under an "oraclebmc://bucket@namespace/prefix" location) and
// downloads their byte ranges into the result set.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/KCloudStorageClient.h"
#include "kelvane/ResultFileSink.h"
#include "kelvane/StorageLocations.h"
#include "oraclestorage/BMCObjectStorage.h"

namespace kelvane {

class KBMCStorageClient : public KCloudStorageClient {
public:
    // Host of Object Storage when the driver-wide "BMCObjectStorageHost" is not set.
    static constexpr const char* kDefaultHost = "objectstorage.us-phoenix-1.oraclecloud.com";

    KBMCStorageClient();
    ~KBMCStorageClient() override;

    // GET "api/v2/clusters/<label>": true when the answer has a member "id".
    bool CheckClusterLabel(const std::string& label, const ProxySettings* proxy,
                           Simba::Support::ILogger* logger) override;
    int64_t Download(int64_t end, bool isLast, ResultFileQueue& files, int64_t offset, ResultSet* resultSet,
                     Simba::Support::ILogger* logger) override;
    // Credentials from "api/v1.2/accounts/creds" ("storage_config": "tenant_id", "user_id",
    // "key_finger_print", "api_private_rsa_key"), asked a second time when the first answer has none.
    void InitClient(const std::string& endpoint, const std::string& apiToken, const ProxySettings* proxy,
                    Simba::Support::ILogger* logger) override;
    void RefreshCredentials(const ProxySettings* proxy, Simba::Support::ILogger* logger) override;

    // Two elements: element 1 is an "oraclebmc://"
    // folder; the delimiter becomes 0x01 and every object under its prefix is registered, over
    // every listing page. One element: a single "oraclebmc://" object, TAB-separated. Anything else
    // is an error naming the location. Each file carries its own bucket and namespace, so files
    // registered earlier keep reading from where they were listed.
    void RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink,
                             Simba::Support::ILogger* logger) override;

    // Splits a result location "oraclebmc://bucket@namespace[/prefix]"; false when it does not match.
    static bool ParseLocation(const std::string& location, std::string& bucket, std::string& ns,
                              std::string& prefix);
    // One page of an object listing: its entries (a size of -1 where the page gives none) and the
    // "nextStartWith" that continues it (empty on the last page). Throws "BMCInvalidResponse" naming
    // location for a page that is not a listing, an entry without a name or with an invalid size,
    // and a name over kMaxStorageNameBytes.
    struct ListingPage {
        std::vector<ListedObject> objects;
        std::string next;
    };
    static ListingPage ParseListingPage(const std::string& text, const std::string& location);
    // The location a result file is registered under, and back.
    static std::string FileLocation(const std::string& bucket, const std::string& ns, const std::string& object);
    static bool ParseFileLocation(const std::string& location, std::string& bucket, std::string& ns,
                                  std::string& object);

    BMCObjectStorage* GetRequestLayer() const { return m_storage.get(); }

private:
    BMCObjectStorage& RequireStorage() const;
    void ReadCredentials(const rapidjson::Value& config);
    int64_t ObjectSize(BMCObjectStorage& storage, const std::string& ns, const std::string& bucket,
                       const std::string& name);

    std::string m_endpoint;
    std::string m_apiToken;
    std::unique_ptr<BMCObjectStorage> m_storage;
    std::string m_tenantId;
    std::string m_userId;
    std::string m_keyFingerprint;
    std::string m_privateKey;  // secret: never logged
    std::optional<ProxySettings> m_proxy;
};

}  // namespace kelvane
