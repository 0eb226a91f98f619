// The storage client of accounts whose results live in Oracle OPC storage (the OpenStack Swift
// object-storage API): gets the storage user, password and endpoint from the service, checks the
// cluster label, registers a command's result files (every object under a
// "swift://container.oracle/prefix" location, over every listing page) and downloads their byte
// ranges into the result set, exchanging the credentials for a new token when the store answers 401.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/KCloudStorageClient.h"
#include "kelvane/ResultFileSink.h"
#include "kelvane/StorageLocations.h"
#include "oraclestorage/OpcObjectStoreSession.h"

namespace kelvane {

class KOPCStorageClient : public KCloudStorageClient {
public:
    KOPCStorageClient();
    ~KOPCStorageClient() override;

    bool CheckClusterLabel(const std::string& label, const ProxySettings* proxy,
                           Simba::Support::ILogger* logger) override;
    int64_t Download(int64_t end, bool isLast, ResultFileQueue& files, int64_t offset, ResultSet* resultSet,
                     Simba::Support::ILogger* logger) override;
    // Credentials from "api/v1.2/accounts/creds" ("storage_config": "username", "password",
    // "rest_api_endpoint"), asked a second time when the first answer has none.
    void InitClient(const std::string& endpoint, const std::string& apiToken, const ProxySettings* proxy,
                    Simba::Support::ILogger* logger) override;
    void RefreshCredentials(const ProxySettings* proxy, Simba::Support::ILogger* logger) override;

    // One element, or two of which the second counts:
    // a "swift://" location; the delimiter becomes 0x01 and every non-empty object under the prefix
    // is registered, page after page until the store answers an empty page. Anything else is an
    // error naming the location. Each file carries its own container.
    void RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink,
                             Simba::Support::ILogger* logger) override;

    // Splits "swift://<container>.oracle/[prefix]"; false when it does not match.
    static bool ParseLocation(const std::string& location, std::string& container, std::string& prefix);
    // The entries of one listing page (a JSON array; empty on the page after the last). Throws
    // "OPCInvalidResponse" naming location for a page that is not an array, an entry without a name
    // or a size, and a name over kMaxStorageNameBytes.
    static std::vector<ListedObject> ParseListingPage(const std::string& text, const std::string& location);
    static std::string FileLocation(const std::string& container, const std::string& object);
    static bool ParseFileLocation(const std::string& location, std::string& container, std::string& object);
    // The storage host of a "rest_api_endpoint": the text after "scheme://" (with any path).
    static std::string HostOfEndpoint(const std::string& endpoint);

    OpcObjectStoreSession* GetSession() const { return m_session.get(); }

private:
    struct Credentials {
        std::string userName;
        std::string password;  // secret: never logged
        std::string host;
    };
    OpcObjectStoreSession& RequireSession() const;
    bool ReadCredentials(const rapidjson::Value& reply);
    Credentials CurrentCredentials() const;
    // A new token, installed for the requests that follow.
    std::string Reauthenticate();
    std::string CurrentToken() const;

    std::unique_ptr<OpcObjectStoreSession> m_session;
    std::string m_endpoint;
    std::string m_apiToken;
    mutable std::mutex m_lock;  // credentials and token: statements of one connection share them
    Credentials m_credentials;
    std::string m_authToken;  // secret: never logged
    std::optional<ProxySettings> m_proxy;
};

}  // namespace kelvane
