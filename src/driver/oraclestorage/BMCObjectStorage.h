// The Oracle BMC Object Storage requests that reading command results needs: one page of an
// object listing, the headers of one object and a byte range of one object. Every request is
// signed (HTTP signature over "date", "(request-target)" and "host" with RSA-SHA256 under the
// account's private key). Answers come back unjudged; the storage client checks them.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "common/ProxySettings.h"
#include "oraclestorage/KCurlClient.h"
#include "oraclestorage/Signing.h"

namespace kelvane {

class BMCObjectStorage {
public:
    // host: the Object Storage host (may carry ":port"), the same in the URL, the "host" header and
    // every signature. The private key is PEM text; it is never logged.
    BMCObjectStorage(const std::string& tenantId, const std::string& userId, const std::string& keyFingerprint,
                     const std::string& privateKeyPem, const ProxySettings* proxy, const std::string& host);
    ~BMCObjectStorage();
    BMCObjectStorage(const BMCObjectStorage&) = delete;
    BMCObjectStorage& operator=(const BMCObjectStorage&) = delete;

    // One listing page of the objects whose names start with prefix; start (empty for the first
    // page) is the "nextStartWith" of the page before.
    void ListObjects(const std::string& ns, const std::string& bucket, const std::string& prefix,
                     const std::string& start, KCurlResponse& response);
    // Bytes first..last (inclusive), into response, whose text keeps its memory (see
    // KCurlClient::GetRange). A body longer than the range is cut off (bodyTooLarge).
    void GetObjectRange(const std::string& ns, const std::string& bucket, const std::string& object, uint64_t first,
                        uint64_t last, KCurlResponse& response);
    void HeadObject(const std::string& ns, const std::string& bucket, const std::string& object,
                    KCurlResponse& response);

    // The paths as sent (and signed): every segment percent-encoded, "/" in an object name too.
    static std::string ObjectListPath(const std::string& ns, const std::string& bucket);
    static std::string ObjectPath(const std::string& ns, const std::string& bucket, const std::string& object);

    // The "date" header: an HTTP date in English and UTC, whatever the locale, thread-safe.
    static std::string FormatDate();
    static std::string FormatDate(std::time_t when);
    // "date: D\n(request-target): T\nhost: H", no final line end.
    static std::string MakeSigningString(const std::string& requestTarget, const std::string& host,
                                         const std::string& date);
    // The "authorization" header value.
    static std::string MakeAuthorization(const std::string& tenantId, const std::string& userId,
                                         const std::string& keyFingerprint, const std::string& signingString,
                                         const std::string& privateKeyPem);
    // The same with the Base64 signature of the signing string already made.
    static std::string AuthorizationWithSignature(const std::string& tenantId, const std::string& userId,
                                                  const std::string& keyFingerprint, const std::string& signature);

    const std::string& Host() const { return m_host; }

private:
    // The headers that sign verb (lower case) + path + query: "date" and "authorization".
    KCurlClient::HeaderList Sign(bool head, const std::string& path,
                                 const std::map<std::string, std::string>& query) const;

    std::unique_ptr<KCurlClient> m_transfer;
    std::string m_tenantId;
    std::string m_userId;
    std::string m_keyFingerprint;
    RsaSigningKey m_privateKey;
    std::string m_host;
};

}  // namespace kelvane
