// The requests of the OPC storage client (the OpenStack Swift object-storage API): the token
// exchange at "/auth/v1.0", one page of a container listing in JSON, and a byte range of one
// object. Answers come back unjudged, except that a failed token exchange throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/ProxySettings.h"
#include "oraclestorage/KCurlClient.h"

namespace kelvane {

class OpcObjectStoreSession {
public:
    // userName as the service gives it: one leading character, then account "/" user. host may
    // carry ":port" and a path. The password is never logged.
    OpcObjectStoreSession(const std::string& userName, const std::string& password, const std::string& host,
                          const ProxySettings* proxy);
    ~OpcObjectStoreSession();
    OpcObjectStoreSession(const OpcObjectStoreSession&) = delete;
    OpcObjectStoreSession& operator=(const OpcObjectStoreSession&) = delete;

    // Exchanges user name and password for a token, on a transfer object of its own. A refusal, a
    // transfer failure or an answer without a token throws "OPCAuthenticationFailed".
    std::string Authenticate(const std::string& host, const std::string& password, const std::string& userName);

    // One page of the container's objects after marker (empty: from the start) under prefix.
    void ListObjects(const std::string& container, const std::string& prefix, const std::string& marker,
                     const std::string& token, KCurlResponse& response);
    // Bytes first..last (inclusive) of an object, into response, whose text keeps its memory (see
    // KCurlClient::GetRange). A body longer than the range is cut off.
    void GetRange(const std::string& container, const std::string& object, uint64_t first, uint64_t last,
                  const std::string& token, KCurlResponse& response);

    // "X-Storage-User": the user name without its first character, "/" replaced by ":".
    static std::string StorageUser(const std::string& userName);
    // The account part of every path, with its trailing "/": from the second character up to the
    // first "/" after it, percent-encoded; empty when there is no such "/".
    static std::string AccountPath(const std::string& userName);
    static std::string ContainerPath(const std::string& userName, const std::string& container);
    static std::string ObjectPath(const std::string& userName, const std::string& container,
                                  const std::string& object);

private:
    std::unique_ptr<KCurlClient> m_transfer;
    bool m_hasProxy = false;
    ProxySettings m_proxy;
    std::string m_userName;
};

}  // namespace kelvane
