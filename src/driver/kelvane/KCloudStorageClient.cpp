#include "kelvane/KCloudStorageClient.h"

#include "kelvane/ResultFileSink.h"
#include "kelvane/ResultSet.h"

void KCloudStorageClient::ProcessResultsHelper(const rapidjson::Value& locations, KelvaneODBC::KResult* result,
                                               Simba::Support::ILogger* logger) {
    if (logger) logger->LogFunctionEntrance("KelvaneODBC", "KCloudStorageClient", "ProcessResultsHelper");
    kelvane::KResultFileSink sink(result);
    RegisterResultFiles(locations, sink, logger);
}

int64_t KCloudStorageClient::Download(int64_t end, bool isLast, kelvane::ResultFileQueue& files, int64_t offset,
                                      kelvane::ResultSet* resultSet, Simba::Support::ILogger* logger) {
    if (files.empty()) return 0;
    const kelvane::ResultFile& file = files.front();
    // The previous range's rows are done with: its buffer receives this range.
    std::string body = resultSet ? resultSet->TakeBuffer() : std::string();
    ReadRange(file, offset, end, body, logger);
    // The range that reaches the end of the file is its last: its unterminated last line is a row.
    return resultSet ? resultSet->AddRows(body, isLast || end >= file.size - 1, logger) : 0;
}
