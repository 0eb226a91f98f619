// Where a storage client registers a command's result files: the command's KResult in the driver,
// a recorder in tests.
#pragma once

#include <cstdint>
#include <string>

#include "kelvane/KCloudStorageClient.h"

namespace kelvane {

class ResultFileSink {
public:
    virtual ~ResultFileSink() = default;
    virtual void SetDelimiter() = 0;
    virtual void AddFiles(const ResultFileQueue& files) = 0;
    virtual void AddFile(const std::string& location, int64_t size) { AddFiles(ResultFileQueue{{location, size}}); }
};

// The sink of a KResult.
class KResultFileSink : public ResultFileSink {
public:
    explicit KResultFileSink(KelvaneODBC::KResult* result) : m_result(result) {}
    void SetDelimiter() override;
    void AddFiles(const ResultFileQueue& files) override;
    void AddFile(const std::string& location, int64_t size) override;

private:
    KelvaneODBC::KResult* m_result;
};

}  // namespace kelvane
