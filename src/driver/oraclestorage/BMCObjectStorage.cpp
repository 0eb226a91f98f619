/*
 * Builds, signs and sends the object storage requests, and hands each answer back without looking
 * at its status. A public request method composes an encoded path, then gives the transfer a
 * callback to Sign, which produces fresh "date" and "authorization" headers. Sign chains the
 * static helpers: the signing string is made first, signed with the held key, and the result is
 * wrapped in the header value. The path and query given to the transfer must be the ones given to
 * Sign, or the signature would cover a different request.
 */
#include "oraclestorage/BMCObjectStorage.h"

#include "kelvane/StorageLocations.h"
#include "oraclestorage/Signing.h"
#include "s3/S3Text.h"

namespace kelvane {

BMCObjectStorage::BMCObjectStorage(const std::string& tenantId, const std::string& userId,
                                   const std::string& keyFingerprint, const std::string& privateKeyPem,
                                   const ProxySettings* proxy, const std::string& host)
    : m_transfer(std::make_unique<KCurlClient>(host, proxy)),
      m_tenantId(tenantId),
      m_userId(userId),
      m_keyFingerprint(keyFingerprint),
      m_privateKey(privateKeyPem),
      m_host(host) {
    m_transfer->SetDefaultTimeout();
    m_transfer->SetUserAgentPrefix("Oracle BMC");
    const std::string agent = m_transfer->UserAgent();
    // These headers are the same for every request. "date" and "authorization" are left out
    // because they belong to a single attempt. "host" must equal m_host, which Sign puts into the
    // signed text.
    m_transfer->SetHeaders({{"Accept", "*/*"}, {"User-Agent", agent}, {"host", host}, {"opc-client-info", agent}});
}

BMCObjectStorage::~BMCObjectStorage() = default;

std::string BMCObjectStorage::FormatDate(std::time_t when) { return HttpDate(when); }

std::string BMCObjectStorage::FormatDate() { return HttpDateNow(); }

// The order date, (request-target), host must match the list in AuthorizationWithSignature,
// because the receiver rebuilds this text from that list before it checks the signature.
std::string BMCObjectStorage::MakeSigningString(const std::string& requestTarget, const std::string& host,
                                                const std::string& date) {
    return "date: " + date + "\n(request-target): " + requestTarget + "\nhost: " + host;
}

// Takes the key as PEM text for a single signature, whereas Sign uses the key object held in
// m_privateKey.
std::string BMCObjectStorage::MakeAuthorization(const std::string& tenantId, const std::string& userId,
                                                const std::string& keyFingerprint, const std::string& signingString,
                                                const std::string& privateKeyPem) {
    return AuthorizationWithSignature(tenantId, userId, keyFingerprint, RsaSha256SignBase64(signingString, privateKeyPem));
}

std::string BMCObjectStorage::AuthorizationWithSignature(const std::string& tenantId, const std::string& userId,
                                                         const std::string& keyFingerprint, const std::string& signature) {
    return "Signature version=\"1\",headers=\"date (request-target) host\",keyId=\"" + tenantId + "/" + userId + "/" +
           keyFingerprint + "\",algorithm=\"rsa-sha256\",signature=\"" + signature + "\"";
}

// Namespace "acme" and bucket "q 1" give "/n/acme/b/q%201/o".
std::string BMCObjectStorage::ObjectListPath(const std::string& ns, const std::string& bucket) {
    return "/n/" + KCurlClient::Escape(ns) + "/b/" + KCurlClient::Escape(bucket) + "/o";
}

// Object "tmp/42" becomes the single segment "tmp%2F42" after the listing path and a slash.
std::string BMCObjectStorage::ObjectPath(const std::string& ns, const std::string& bucket, const std::string& object) {
    return ObjectListPath(ns, bucket) + "/" + KCurlClient::Escape(object);
}

// Changes no member. head has to agree with the method really sent, since the verb is part of the
// signed target.
KCurlClient::HeaderList BMCObjectStorage::Sign(bool head, const std::string& path,
                                               const std::map<std::string, std::string>& query) const {
    // The signed target and the requested URL are built from the same text, so they agree byte
    // for byte. Date and signature travel with this attempt only: a retry is signed with its own
    // date, and requests of other threads on the same transfer object never pick up a stale or
    // foreign signature.
    const std::string target = KCurlClient::MakeRequestTarget(head ? "head" : "get", path, query);
    // Read once and used for both the signed text and the header; two readings could fall in
    // different seconds and the signature would no longer match.
    const std::string date = FormatDate();
    return {{"authorization",
             AuthorizationWithSignature(m_tenantId, m_userId, m_keyFingerprint,
                                        m_privateKey.SignBase64(MakeSigningString(target, m_host, date)))},
            {"date", date}};
}

void BMCObjectStorage::ListObjects(const std::string& ns, const std::string& bucket, const std::string& prefix,
                                   const std::string& start, KCurlResponse& response) {
    // Each entry carries its size, so no object needs a request of its own before it is read.
    std::map<std::string, std::string> query{{"prefix", prefix}, {"fields", "name,size"}};
    // The first page is requested without a "start" parameter at all, not with an empty one. The
    // URL and the signature are both built from this map, so a parameter added here reaches both.
    if (!start.empty()) query["start"] = start;
    const std::string path = ObjectListPath(ns, bucket);
    // A page beyond the limit is cut short (bodyTooLarge), never gathered whole.
    response = m_transfer->Get(path + KCurlClient::BuildQueryString(query), {},
                               static_cast<int64_t>(kMaxListingPageBytes), [&] { return Sign(false, path, query); });
}

// Both ends are included, so first 0 and last 1023 ask for 1024 bytes.
void BMCObjectStorage::GetObjectRange(const std::string& ns, const std::string& bucket, const std::string& object,
                                      uint64_t first, uint64_t last, KCurlResponse& response) {
    const std::string path = ObjectPath(ns, bucket, object);
    // The signature covers only date, target and host, so the byte range is not part of what is
    // signed.
    m_transfer->GetRange(path, {}, first, last, response, [&] { return Sign(false, path, {}); });
}

void BMCObjectStorage::HeadObject(const std::string& ns, const std::string& bucket, const std::string& object,
                                  KCurlResponse& response) {
    const std::string path = ObjectPath(ns, bucket, object);
    // Passing true signs the verb "head"; signing "get" here would not match the request sent.
    response = m_transfer->Head(path, {}, [&] { return Sign(true, path, {}); });
}

}  // namespace kelvane
