// The S3 client: holds the S3 credentials of one connection and performs signed S3 requests
// (signature version 2) for objects and bucket listings, renewing temporary credentials when S3
// reports that the session token has expired.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/ILogger.h"
#include "common/ProxySettings.h"
#include "s3/AWS_IO.h"

namespace kelvane {

struct S3Credentials {
    std::string accessKey;
    std::string secretKey;
    std::string sessionToken;  // empty with long-lived keys
};

// Where S3 is and how its certificates are checked. The hosts may carry a ":port".
struct S3Settings {
    // Host of the global service; each bucket is a host name below it (virtual-host style).
    std::string serviceHost = "s3.amazonaws.com";
    // Host of a region's service (path style); "{region}" is replaced by the region's name.
    std::string regionalHost = "s3.{region}.amazonaws.com";
    // Folder holding "cacert.pem"; empty: the system's CA store.
    std::string certificateFolder;
};

// A result file: its "s3://" location and its size in bytes.
using S3File = std::pair<std::string, int64_t>;

class AWS {
public:
    // Fetches fresh temporary credentials; returns false (leaving creds alone) when none are usable.
    using CredentialSource = std::function<bool(S3Credentials& creds)>;

    AWS(const S3Credentials& credentials, std::string region, bool virtualHostStyle,
        Simba::Support::ILogger* logger, const ProxySettings* proxy, S3Settings settings, CredentialSource renew);
    ~AWS();
    AWS(const AWS&) = delete;
    AWS& operator=(const AWS&) = delete;

    std::string MakeObjectUrl(const std::string& bucket, const std::string& key) const;
    std::string MakeBucketUrl(const std::string& bucket) const;
    // The path that is signed: "/" + bucket + "/" + key, encoded exactly as the URL carries it.
    static std::string MakeResource(const std::string& bucket, const std::string& key);

    // The signature version 2 string to sign of a request with the transfer's date and headers.
    static std::string MakeStringToSign(const std::string& resource, const std::string& verb, const AWS_IO& io);
    static std::string Sign(const std::string& secretKey, const std::string& text) ;

    // One signed request. rangeStart -1 asks for the whole object. Success is the expected status
    // (206 with the asked Content-Range for a ranged GET, 200 otherwise) with every byte it
    // announces; anything else raises "AwsError". The transfer retries GET and HEAD on 5xx and
    // dropped connections; an expired session token is renewed and the request signed anew
    // (3 times at most). A cancel of the statement ends it with "KRequestCancelled".
    void Send(const std::string& url, const std::string& resource, const std::string& verb, AWS_IO& io,
              int64_t rangeStart, int64_t rangeEnd);

    void GetObject(const std::string& bucket, const std::string& key, AWS_IO& io, int64_t rangeStart,
                   int64_t rangeEnd);
    void GetObjectFromUrl(const std::string& location, AWS_IO& io, int64_t rangeStart, int64_t rangeEnd);
    void HeadObject(const std::string& bucket, const std::string& key, AWS_IO& io);
    void ListObjects(const std::string& bucket, const std::string& prefix, AWS_IO& io, const std::string& marker);
    // Every non-empty object under an "s3://bucket/prefix" location, in listing order.
    std::vector<S3File> GetFilesWithPrefix(const std::string& location);

    // Renews the temporary credentials; true when new ones were installed.
    bool RefreshCredentials();
    S3Credentials SnapshotCredentials() const;

    const S3Settings& Settings() const { return m_settings; }
    // Connections opened so far (for tests of connection reuse).
    long ConnectionsOpened() const { return m_http->ConnectionsOpened(); }

private:
    Simba::Support::ILogger* m_log;
    mutable std::mutex m_credentialsLock;  // statements of one connection share this client
    S3Credentials m_credentials;
    std::string m_region;
    bool m_virtualHostStyle;
    std::unique_ptr<ProxySettings> m_proxy;  // a copy of the connection's proxy record
    S3Settings m_settings;
    CredentialSource m_renew;

    std::unique_ptr<HttpTransfer> m_http;  // keeps the connections to S3 open between requests
};

// Parses one page of a version-1 bucket listing: the (decoded) keys with their sizes, and whether
// the listing is truncated. Throws "AwsError" on an answer whose root element is not
// ListBucketResult, an entry without a key or a valid size, and a key over kMaxStorageNameBytes.
struct S3ListingPage {
    std::vector<S3File> objects;  // keys (not locations), sizes
    bool truncated = false;
};
S3ListingPage ParseListingPage(const std::string& body);

// Reads S3's error elements "Code" and "Message" (decoded) from an error answer.
void ParseS3Error(const std::string& body, std::string& code, std::string& message);

}  // namespace kelvane
