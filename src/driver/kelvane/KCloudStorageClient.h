// The connection's way into the cloud object storage that holds large results. One class per
// storage provider implements it; the command client picks one by the account's provider name
// (CreateStorageClient) and owns it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "base/ILogger.h"
#include "common/ProxySettings.h"

namespace KelvaneODBC {
class KResult;
}

namespace kelvane {
class ResultSet;
class ResultFileSink;

// One result file registered with a KResult: a location only the registering client interprets,
// and the object's size in bytes.
struct ResultFile {
    std::string location;
    int64_t size = 0;
};
// A KResult's queue of result files, downloaded front first in registration order.
using ResultFileQueue = std::deque<ResultFile>;
}  // namespace kelvane

class KCloudStorageClient {
public:
    KCloudStorageClient() = default;
    virtual ~KCloudStorageClient() = default;
    KCloudStorageClient(const KCloudStorageClient&) = delete;
    KCloudStorageClient& operator=(const KCloudStorageClient&) = delete;

    // True when the label names a cluster of the account. A missing cluster is false, not an error.
    virtual bool CheckClusterLabel(const std::string& label, const ProxySettings* proxy,
                                   Simba::Support::ILogger* logger) = 0;
    // Reads bytes offset..end (inclusive) of file with one ranged read into body (whose content is
    // replaced; its capacity is reused). The answer must be those bytes of an object that is still
    // file.size bytes long; anything else throws. Safe to call from several threads at once: a
    // result reads several ranges in parallel, each on a kept-alive connection of the client.
    virtual void ReadRange(const kelvane::ResultFile& file, int64_t offset, int64_t end, std::string& body,
                           Simba::Support::ILogger* logger) = 0;
    // Reads bytes offset..end of the front file of files (ReadRange) into resultSet's buffer and
    // hands them to resultSet->AddRows(text, final, logger), final when the range reaches the end of
    // the file; returns its result. The rows of the previous range are cleared.
    int64_t Download(int64_t end, bool isLast, kelvane::ResultFileQueue& files, int64_t offset,
                     kelvane::ResultSet* resultSet, Simba::Support::ILogger* logger);
    // Stores endpoint (ending in "/") and API token; real clients fetch their credentials here.
    virtual void InitClient(const std::string& endpoint, const std::string& apiToken, const ProxySettings* proxy,
                            Simba::Support::ILogger* logger) = 0;
    // Registers the result files named by the "result_location" array with result, through
    // RegisterResultFiles.
    void ProcessResultsHelper(const rapidjson::Value& locations, KelvaneODBC::KResult* result,
                              Simba::Support::ILogger* logger);
    // Registers the result files named by a "result_location" array with sink. A location the
    // client cannot read is an error naming it.
    virtual void RegisterResultFiles(const rapidjson::Value& locations, kelvane::ResultFileSink& sink,
                                     Simba::Support::ILogger* logger) = 0;
    virtual void RefreshCredentials(const ProxySettings* proxy, Simba::Support::ILogger* logger) = 0;
    // Whether results can be read from this client's storage; false for providers the driver does
    // not read, whose results come only inline.
    virtual bool HasStorage() const { return true; }
};

namespace kelvane {
// The storage client for a provider name from "api/v1.2/about", compared exactly. Unknown names
// (the empty one included) give KUnsupportedStorageClient.
std::unique_ptr<KCloudStorageClient> CreateStorageClient(const std::string& provider,
                                                         const std::string& bucketRegion, bool virtualHostStyle);
}  // namespace kelvane
