// Executes one prepared statement. The data engine creates it in Prepare; the kit owns it and calls it
// for SQLExecute/SQLExecDirect, parameter description, SQLPutData and SQLCancel.
#pragma once

#include <cstdint>

#include "dsi/ParameterSources.h"
#include "dsi/SimbaDataResultContainer.h"

namespace Simba {
namespace DSI {

class IQueryExecutor {
public:
    virtual ~IQueryExecutor() = default;

    // SQLCancel. May be called on another thread while Execute runs (the kit does not take the
    // statement's lock for it), so implementations must synchronise what they touch. On an idle
    // executor it must change nothing.
    virtual void CancelExecute() = 0;
    // The kit is about to run a new operation after a cancel.
    virtual void ClearCancel() = 0;
    // SQLCancel while no execution runs: a fetch on another thread may be waiting for rows the
    // driver is still reading. Same rules as CancelExecute; without such a fetch nothing changes.
    virtual void CancelFetch() {}

    // SQL_ATTR_QUERY_TIMEOUT of the statement, in seconds (0: no limit), set before each Execute.
    // An executor that honours it cancels the statement when the time runs out and fails the
    // execution with HYT00; the default ignores it.
    virtual void SetQueryTimeout(uint64_t seconds) { (void)seconds; }

    // Describes every parameter through the implementation parameter descriptor. Called after Prepare
    // when the application relies on the driver's description (SQLDescribeParam, SQL_ATTR_ENABLE_AUTO_IPD).
    virtual void PopulateParameters(IImplParamDescriptor* descriptor) = 0;

    // One chunk of a data-at-execution value (one SQLPutData call) for parameter set 'parameterSet'.
    // Chunks of one parameter arrive in order.
    virtual void PushParamData(uint64_t parameterSet, ParameterSource* chunk) = 0;
    // Every pushed chunk of the execution has arrived.
    virtual void FinalizePushedParamData() = 0;

    // Runs the statement once per parameter set of 'inputParams' (once when there are no parameters),
    // putting its results into the container of GetResults and the status of each set into
    // 'statuses'. 'outputParams' is reserved for output parameters and may be null.
    virtual void Execute(IWarningListener* warnings, IParameterSetIter* inputParams,
                         IParameterSetIter* outputParams, IParameterSetStatusSet* statuses) = 0;

    // The results of the last execution (before the first, whatever Prepare made). Owned by the executor.
    virtual SimbaDataResultContainer* GetResults() = 0;

    // Number of parameter markers of the statement.
    virtual uint16_t GetNumParams() = 0;
};

}  // namespace DSI
}  // namespace Simba
