/*
 * Serves result files from a map of name to content. RegisterResultFiles passes each name and its
 * size to the sink, and ReadRange copies a byte range out of the same map after logging the
 * request.
 */
#include "support/InMemoryStorageClient.h"

#include "DataEngine/KResult.h"
#include "base/ErrorException.h"
#include "kelvane/ResultSet.h"
#include "win32/DriverComponent.h"

namespace testsupport {

void InMemoryStorageClient::ReadRange(const kelvane::ResultFile& file, int64_t offset, int64_t end, std::string& body,
                                      Simba::Support::ILogger*) {
    // end is inclusive: for a 10-byte file, a range that ends at 9 is the last one.
    Request request{file.location, offset, end, end == file.size - 1, body.capacity()};
    {
        std::lock_guard<std::mutex> l(lock);
        requests.push_back(request);
        if (failNextDownloads > 0) {
            --failNextDownloads;
            throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KDownloadFailed",
                                 {file.location});
        }
    }
    // The hook runs after the lock is released, so one that blocks does not hold up other reads.
    if (beforeDownload) beforeDownload(request);
    const std::string& content = files.at(file.location);
    body.assign(content, static_cast<size_t>(offset), static_cast<size_t>(end - offset + 1));
}

void InMemoryStorageClient::RegisterResultFiles(const rapidjson::Value& locations, kelvane::ResultFileSink& sink,
                                                Simba::Support::ILogger*) {
    for (const auto& l : locations.GetArray()) {
        const std::string name = l.GetString();
        sink.AddFile(name, static_cast<int64_t>(files.at(name).size()));
    }
}

}  // namespace testsupport
