// A storage client whose result files live in memory, for tests of result reading: it records the
// byte ranges asked for and can be told to fail the next download. A hook called before each
// download may block or throw (parallel reads run it on their worker threads). Safe from several
// threads at once.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kelvane/KCloudStorageClient.h"
#include "kelvane/ResultFileSink.h"

namespace testsupport {

class InMemoryStorageClient : public KCloudStorageClient {
public:
    struct Request {
        std::string location;
        int64_t offset;
        int64_t end;
        bool isLast;
        std::size_t capacity;  // of the body the range is read into, when the read begins
    };

    std::map<std::string, std::string> files;
    std::vector<Request> requests;  // guarded by lock while reads run
    std::mutex lock;
    int failNextDownloads = 0;
    std::function<void(const Request&)> beforeDownload;

    bool CheckClusterLabel(const std::string&, const ProxySettings*, Simba::Support::ILogger*) override { return true; }
    void ReadRange(const kelvane::ResultFile& file, int64_t offset, int64_t end, std::string& body,
                   Simba::Support::ILogger* logger) override;
    void InitClient(const std::string&, const std::string&, const ProxySettings*, Simba::Support::ILogger*) override {}
    void RegisterResultFiles(const rapidjson::Value& locations, kelvane::ResultFileSink& sink,
                             Simba::Support::ILogger* logger) override;
    void RefreshCredentials(const ProxySettings*, Simba::Support::ILogger*) override {}
};

}  // namespace testsupport
