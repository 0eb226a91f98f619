// A small Azure blob storage layer: the storage account parsed from its connection string, the
// blob-service client, container and blob references, the flat segmented listing, blob
// properties and ranged downloads, every request signed with the account's Shared Key.
// Every request goes through the driver's HttpTransfer (AzureTransfer.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/HttpTransfer.h"
#include "common/KConstants.h"
#include "base/ILogger.h"
#include "common/ProxySettings.h"

namespace kelvane {
namespace azure {

// A failed storage operation: a connection string that cannot be used, a transport failure or a
// refused request. The text never holds the account key or the connection string.
class StorageException : public std::runtime_error {
public:
    StorageException(const std::string& text, int status = 0, std::string errorCode = std::string())
        : std::runtime_error(text), m_status(status), m_errorCode(std::move(errorCode)) {}
    // The HTTP status of a refused request, 0 when no answer was received.
    int Status() const { return m_status; }
    // The service's error code ("AuthenticationFailed", "BlobNotFound"), empty when it gave none.
    const std::string& ErrorCode() const { return m_errorCode; }

private:
    int m_status;
    std::string m_errorCode;
};

// The account's name, its key and where its blob service is. Parse splits the connection string
// into "name=value" pairs at ";" and each pair at its first "=" (Base64 keys end in "=").
class CloudStorageAccount {
public:
    static CloudStorageAccount Parse(const std::string& connectionString);

    const std::string& Name() const { return m_name; }
    const std::vector<unsigned char>& Key() const { return m_key; }
    const std::string& EndpointSuffix() const { return m_endpointSuffix; }
    // "{protocol}://{account}.blob.{suffix}", without a trailing "/".
    std::string BlobEndpoint() const;

private:
    std::string m_name;
    std::vector<unsigned char> m_key;
    std::string m_protocol = "https";
    std::string m_endpointSuffix = "core.windows.net";
};

// The Shared Key signature of one request.
namespace SharedKey {
// The string to sign: the verb, the standard headers that are signed (empty when absent; a zero
// Content-Length is empty), the x-ms- headers (lower-case names, sorted) and the canonicalized
// resource. headers maps lower-case names to values.
std::string StringToSign(const std::string& verb, const std::map<std::string, std::string>& headers,
                         const std::string& canonicalizedResource);
// "/{account}{path}" followed by one "\n{name}:{value}" per query parameter, names lower-case and
// sorted. path is as the request line carries it; query values are given decoded.
std::string CanonicalizedResource(const std::string& account, const std::string& path,
                                  const std::map<std::string, std::string>& query);
// Base64 of HMAC-SHA256 of text with the (decoded) account key.
std::string Sign(const std::vector<unsigned char>& key, const std::string& text);
}  // namespace SharedKey

// One request of the blob layer and what its answer brought.
struct BlobRequest {
    std::string verb = KelvaneODBC::HTTP_GET;
    std::string path;                          // "/container/blob", percent-encoded
    std::map<std::string, std::string> query;  // decoded values; encoded into the URL
    std::map<std::string, std::string> headers;  // extra headers, lower-case names (e.g. "x-ms-range")
    // A ranged read: rangeStart >= 0. The answer must be 206 with a Content-Range that names the range,
    // or, at offset 0 only, a 200 (the whole blob), of which just the asked bytes are taken.
    int64_t rangeStart = -1;
    int64_t rangeLength = 0;
    std::string* body = nullptr;  // receives the body of an accepted answer
    // Bound on the body of a read that is not ranged (0: none); a longer answer is cut short and
    // BlobResponse::tooLarge set.
    std::size_t maxBody = 0;
};

struct BlobResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    bool tooLarge = false;  // the body went beyond BlobRequest::maxBody and was cut short
    bool Header(const std::string& name, std::string& value) const;
};

class CloudBlobContainer;

// The service's answer to GET on a blob: its properties. size is the blob's Content-Length.
struct BlobProperties {
    int64_t size = 0;
};

// Where a segmented listing goes on: empty before the first page and after the last.
struct ContinuationToken {
    std::string nextMarker;
    bool Empty() const { return nextMarker.empty(); }
};

// One listed blob: its full name within the container and the size the listing reported.
struct ListBlobItem {
    std::string name;
    int64_t size = 0;
};

struct ListBlobsSegment {
    std::vector<ListBlobItem> results;
    ContinuationToken continuationToken;
};

// Parses one page of a List Blobs answer (names decoded). Throws StorageException on an answer
// whose root element is not EnumerationResults, a blob without a name or a valid size, and a name
// or marker over kMaxStorageNameBytes.
ListBlobsSegment ParseListBlobsSegment(const std::string& xml);

// The blob service of one account: signs and sends every request through one HttpTransfer, which
// keeps its open connections for the next request. Safe to use from several threads at once.
class CloudBlobClient {
public:
    // Throws the driver's proxy errors for a proxy record that cannot be used.
    CloudBlobClient(CloudStorageAccount account, const ProxySettings* proxy, Simba::Support::ILogger* logger);
    ~CloudBlobClient();
    CloudBlobClient(const CloudBlobClient&) = delete;
    CloudBlobClient& operator=(const CloudBlobClient&) = delete;

    CloudBlobContainer GetContainerReference(const std::string& name) const;
    const CloudStorageAccount& Account() const { return m_account; }

    // Signs the request with x-ms-date and x-ms-version (anew for every attempt) and sends it; an
    // answer other than the expected one (200, or the range) throws StorageException with the
    // status and error code. A cancelled statement throws the driver's "KRequestCancelled".
    BlobResponse Send(BlobRequest& request) const;

    static const char* const kApiVersion;

private:
    CloudStorageAccount m_account;
    Simba::Support::ILogger* m_log;
    std::unique_ptr<HttpTransfer> m_http;
};

class CloudBlob {
public:
    CloudBlob(const CloudBlobClient* client, std::string container, std::string name)
        : m_client(client), m_container(std::move(container)), m_name(std::move(name)) {}

    const std::string& Name() const { return m_name; }
    const BlobProperties& Properties() const { return m_properties; }
    // Get Blob Properties (HEAD): afterwards Properties().size holds the blob's size.
    void DownloadAttributes();
    // Appends length bytes from offset to out. Fewer bytes than asked throws. Returns the blob's
    // size as the answer names it (the total of its Content-Range, or the length of a whole-blob
    // answer); -1 when the answer does not say.
    int64_t DownloadRangeToStream(std::string& out, int64_t offset, int64_t length) const;

private:
    std::string Path() const;
    const CloudBlobClient* m_client;
    std::string m_container;
    std::string m_name;
    BlobProperties m_properties;
};

class CloudBlobContainer {
public:
    CloudBlobContainer(const CloudBlobClient* client, std::string name)
        : m_client(client), m_name(std::move(name)) {}

    const std::string& Name() const { return m_name; }
    CloudBlob GetBlobReference(const std::string& name) const { return CloudBlob(m_client, m_name, name); }
    CloudBlob GetBlockBlobReference(const std::string& name) const { return GetBlobReference(name); }
    // One page of the flat listing of the blobs whose names start with prefix, from token on. A page
    // over kMaxListingPageBytes throws StorageException naming the limit.
    ListBlobsSegment ListBlobsSegmented(const std::string& prefix, const ContinuationToken& token) const;

private:
    const CloudBlobClient* m_client;
    std::string m_name;
};

}  // namespace azure
}  // namespace kelvane
