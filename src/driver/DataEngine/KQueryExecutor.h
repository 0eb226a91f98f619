// Executes one prepared statement: once per parameter set, with every parameter marker replaced by
// the value's SQL literal, each run as a command on the service. Each execution delivers into fresh
// results; SQLMoreResults reaches the results of the later parameter sets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ILogger.h"
#include "dsi/IQueryExecutor.h"
#include "dsi/SimbaDataResultContainer.h"

namespace kelvane {
class Interface;
class KQuery;
}  // namespace kelvane

namespace KelvaneODBC {

class FetchCancel;
class KResult;

// What Prepare learnt about a statement.
struct PreparedStatement {
    std::string prefix;                    // "USE ..." line, or empty
    std::string text;                      // the statement as the application wrote it (markers in place)
    std::vector<std::size_t> markers;      // offsets of the markers in text
    bool probed = false;                   // the columns below were read from a probe command
    std::vector<std::pair<std::string, std::string>> columns;  // name, type text
};

class KQueryExecutor : public Simba::DSI::IQueryExecutor {
public:
    KQueryExecutor(std::unique_ptr<kelvane::KQuery> query, PreparedStatement statement,
                   std::unique_ptr<KResult> preparedResult, kelvane::Interface* interface, bool odbc3,
                   Simba::Support::ILogger* log);
    ~KQueryExecutor() override;

    void CancelExecute() override;
    void ClearCancel() override;
    void CancelFetch() override;
    void SetQueryTimeout(uint64_t seconds) override { m_queryTimeoutSec = seconds; }
    void PopulateParameters(Simba::DSI::IImplParamDescriptor* descriptor) override;
    void PushParamData(uint64_t parameterSet, Simba::DSI::ParameterSource* chunk) override;
    void FinalizePushedParamData() override;
    void Execute(Simba::DSI::IWarningListener* warnings, Simba::DSI::IParameterSetIter* inputParams,
                 Simba::DSI::IParameterSetIter* outputParams, Simba::DSI::IParameterSetStatusSet* statuses) override;
    Simba::DSI::SimbaDataResultContainer* GetResults() override { return &m_results; }
    uint16_t GetNumParams() override;

    // The statement text of one parameter set: every marker replaced by its literal.
    std::string BuildStatementText(const std::vector<std::string>& literals) const;

private:
    // One command: a fresh result with the prepared columns (or the schema read when the command is
    // done), added to the results.
    void RunOnce(const std::string& text, bool isUpdate, Simba::DSI::IWarningListener* warnings);
    std::vector<std::string> BuildLiterals(uint64_t setIndex, const std::vector<Simba::DSI::ParameterSource*>& params);

    Simba::Support::ILogger* m_log;
    // Shared with every result: SQLCancel ends a fetch that waits for a stored range.
    std::shared_ptr<FetchCancel> m_fetchCancel;
    Simba::DSI::SimbaDataResultContainer m_results;
    kelvane::Interface* m_interface;
    std::unique_ptr<kelvane::KQuery> m_query;
    PreparedStatement m_statement;
    bool m_odbc3;
    uint64_t m_queryTimeoutSec = 0;  // SQL_ATTR_QUERY_TIMEOUT: the whole execution, every parameter set
    // Values sent with SQLPutData, by parameter set, one entry per parameter (no entry: none pushed).
    std::map<uint64_t, std::vector<std::optional<std::string>>> m_pushedData;
};

}  // namespace KelvaneODBC
