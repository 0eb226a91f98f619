#include "support/InMemoryStorageClient.h"

#include "DataEngine/KResult.h"
#include "base/ErrorException.h"
#include "kelvane/ResultSet.h"
#include "win32/DriverComponent.h"

namespace testsupport {

int64_t InMemoryStorageClient::Download(int64_t end, bool isLast, kelvane::ResultFileQueue& queue, int64_t offset,
                                        kelvane::ResultSet* resultSet, Simba::Support::ILogger* logger) {
    const std::string& location = queue.front().location;
    requests.push_back(Request{location, offset, end, isLast});
    if (beforeDownload) beforeDownload(requests.back());
    if (failNextDownloads > 0) {
        --failNextDownloads;
        throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KDownloadFailed", {location});
    }
    const std::string& content = files.at(location);
    std::string text = content.substr(static_cast<size_t>(offset), static_cast<size_t>(end - offset + 1));
    return resultSet->AddRows(text, isLast, logger);
}

void InMemoryStorageClient::RegisterResultFiles(const rapidjson::Value& locations, kelvane::ResultFileSink& sink,
                                                Simba::Support::ILogger*) {
    for (const auto& l : locations.GetArray()) {
        const std::string name = l.GetString();
        sink.AddFile(name, static_cast<int64_t>(files.at(name).size()));
    }
}

}  // namespace testsupport
