// The storage client of accounts whose results live in AWS S3: gets the S3 credentials from the
// service, checks the cluster label, registers a command's result files (one "s3://" file, or every
// object under an "s3://" folder) and downloads their byte ranges into the result set.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kelvane/KCloudStorageClient.h"
#include "kelvane/ResultFileSink.h"
#include "s3/AWS.h"

namespace kelvane {

class KAWSStorageClient : public KCloudStorageClient {
public:
    KAWSStorageClient(std::string bucketRegion, bool virtualHostStyle);
    ~KAWSStorageClient() override;

    // GET "api/v1.2/clusters": true when an entry's "cluster"."label" array holds the label exactly.
    bool CheckClusterLabel(const std::string& label, const ProxySettings* proxy,
                           Simba::Support::ILogger* logger) override;
    // One ranged GET of the front file into the result set. The range that reaches the end of the
    // file is parsed as final, so a last line without a line end is still a row.
    void ReadRange(const ResultFile& file, int64_t offset, int64_t end, std::string& body,
                   Simba::Support::ILogger* logger) override;
    // Long-lived keys from "api/v1.2/account", else temporary ones from "api/v1.2/accounts/get_creds".
    void InitClient(const std::string& endpoint, const std::string& apiToken, const ProxySettings* proxy,
                    Simba::Support::ILogger* logger) override;
    // Asks the S3 client to renew its temporary credentials (it holds the keys it signs with).
    void RefreshCredentials(const ProxySettings* proxy, Simba::Support::ILogger* logger) override;

    // One element: an "s3://" file, its size from a
    // HEAD. Two elements: element 1 is an "s3://" folder; the delimiter becomes 0x01 and every
    // non-empty object under it is registered in listing order. Anything else is an error.
    void RegisterResultFiles(const rapidjson::Value& locations, ResultFileSink& sink,
                             Simba::Support::ILogger* logger) override;

    // The S3 client, null until InitClient found usable credentials.
    AWS* GetS3Client() const { return m_s3.get(); }

private:
    // GET "api/v1.2/accounts/get_creds"; false when the answer lacks one of the three texts.
    bool FetchTemporaryCredentials(S3Credentials& creds, Simba::Support::ILogger* logger) const;
    AWS& RequireS3() const;

    std::string m_endpoint;
    std::string m_apiToken;
    std::unique_ptr<AWS> m_s3;  // the one holder of the S3 keys
    std::string m_bucketRegion;
    bool m_virtualHostStyle;
    std::optional<ProxySettings> m_proxy;  // the connection's proxy, for credential renewals
    Simba::Support::ILogger* m_log = nullptr;
};

}  // namespace kelvane
