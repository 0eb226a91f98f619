/*
 * Runs a prepared statement and collects one result per command. Parameter values arrive either
 * with Execute or beforehand in pieces through PushParamData, which gathers them by parameter set.
 * Execute turns each set into literals, splices them into the text and passes every finished text
 * to RunOnce, which submits it and adds its result to the container. The query object, the fetch
 * cancel and the result container are shared by all runs, while pushed values last for a single
 * Execute.
 */
#include "DataEngine/KQueryExecutor.h"

#include <sql.h>
#include <sqlext.h>

#include "DataEngine/KResult.h"
#include "DataEngine/KSqlText.h"
#include "base/ErrorException.h"
#include "kelvane/KQuery.h"
#include "kelvane/ResultSet.h"
#include "kelvane/interface.h"
#include "types/BadDefaultParamException.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"
#include "types/TypeConverter.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

using namespace Simba::DSI;
using Simba::Support::ILogger;

namespace {
const char* const kNs = "KelvaneODBC";
const char* const kCls = "KQueryExecutor";

// The text of a parameter value as the kit converted it to the parameter's SQL type.
std::string ValueText(const ParameterSource* source) {
    // Missing data gives an empty string, not NULL; callers test for NULL separately.
    const Simba::Support::SqlData* data = source->GetSqlData();
    if (data == nullptr) return std::string();
    return Simba::Support::TypeConverter::ConvertToString(*data);
}
}  // namespace

KQueryExecutor::KQueryExecutor(std::unique_ptr<kelvane::KQuery> query, PreparedStatement statement,
                               std::unique_ptr<KResult> preparedResult, kelvane::Interface* interface, bool odbc3,
                               ILogger* log)
    : m_log(log), m_fetchCancel(std::make_shared<FetchCancel>()), m_interface(interface), m_query(std::move(query)), m_statement(std::move(statement)), m_odbc3(odbc3) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "KQueryExecutor");
    // The result from the prepare step is available until Execute clears the container, so the
    // columns of a probed statement can be seen before it runs.
    m_results.AddResult(std::move(preparedResult));
}

KQueryExecutor::~KQueryExecutor() = default;

void KQueryExecutor::CancelExecute() {
    if (m_log) m_log->LogDebug(kNs, kCls, "CancelExecute", "CANCELLING QUERY");
    // Acts on the running command through the query, whereas CancelFetch below acts on the object
    // that the results of all runs share.
    m_query->Cancel();
}

void KQueryExecutor::CancelFetch() { m_fetchCancel->Cancel(); }

void KQueryExecutor::ClearCancel() {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "ClearCancel");
}

void KQueryExecutor::FinalizePushedParamData() {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "FinalizePushedParamData");
}

uint16_t KQueryExecutor::GetNumParams() {
    const uint16_t n = static_cast<uint16_t>(m_statement.markers.size());
    if (m_log) {
        m_log->LogFunctionEntrance(kNs, kCls, "GetNumParams");
        m_log->LogDebug(kNs, kCls, "GetNumParams", "Parameter markers in the statement: %u", static_cast<unsigned>(n));
    }
    return n;
}

void KQueryExecutor::PopulateParameters(IImplParamDescriptor* descriptor) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "PopulateParameters");
    // Parameter numbers start at 1. Each marker gets the same description, a VARCHAR input of
    // length 100, since no type is worked out from the statement.
    for (uint16_t n = 1; n <= m_statement.markers.size(); ++n) {
        ImplParamRecord* record = descriptor->RegisterParameter(n);
        record->SetSqlType(SQL_VARCHAR);
        record->SetParameterType(PARAMETER_TYPE_INPUT);
        record->SetLength(100);
    }
}

void KQueryExecutor::PushParamData(uint64_t parameterSet, ParameterSource* chunk) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "PushParamData");
    if (chunk->IsDefault()) {
        if (m_log) m_log->LogError(kNs, kCls, "PushParamData", "Default values for parameters are not permitted.");
        throw BadDefaultParamException(KELVANE_COMPONENT_ID, "DefaultParamNotAllowed", static_cast<uint32_t>(parameterSet),
                                       chunk->GetParameterNumber());
    }
    // The first piece for a set creates its entry. It is sized to the marker count, with every
    // value initially unset, and an unset value later becomes NULL.
    auto& values = m_pushedData[parameterSet];
    if (values.size() < m_statement.markers.size()) values.resize(m_statement.markers.size());
    const uint16_t number = chunk->GetParameterNumber();
    // Numbers outside 1 to the marker count have no slot and are ignored.
    if (number == 0 || number > values.size()) return;
    std::optional<std::string>& value = values[number - 1];
    if (chunk->IsNull()) {
        // SQL_NULL_DATA sent with SQLPutData: the value is NULL unless text follows.
        return;
    }
    const std::string text = ValueText(chunk);
    // A long value can come in several pieces: "ab" followed by "cd" is stored as "abcd". An empty
    // piece still sets the value, which makes it an empty string and not NULL.
    if (!value) {
        value = text;
    } else {
        value->append(text);
    }
}

std::string KQueryExecutor::BuildStatementText(const std::vector<std::string>& literals) const {
    // The prefix goes in front only after splicing, because the marker offsets count from the
    // start of the text alone.
    return m_statement.prefix + SpliceParameters(m_statement.text, m_statement.markers, literals);
}

std::vector<std::string> KQueryExecutor::BuildLiterals(uint64_t setIndex, const std::vector<ParameterSource*>& params) {
    const Dialect dialect = m_interface->GetDialect();
    // Every slot starts as NULL, so a marker for which no parameter is supplied is sent as NULL.
    std::vector<std::string> literals(m_statement.markers.size(), "NULL");
    const auto pushed = m_pushedData.find(setIndex);
    for (const ParameterSource* p : params) {
        const uint16_t number = p->GetParameterNumber();
        if (number == 0 || number > literals.size()) continue;
        if (p->IsDefault()) {
            // The service has no default values: running the statement would put NULL in its place.
            if (m_log) m_log->LogError(kNs, kCls, "Execute", "Default values for parameters are not permitted.");
            throw BadDefaultParamException(KELVANE_COMPONENT_ID, "DefaultParamNotAllowed", static_cast<uint32_t>(setIndex), number);
        }
        std::string value;
        bool isNull;
        // A pushed parameter takes its value from the stored pieces, not from the source. If
        // nothing was stored for it, or only null pieces came, the value is NULL.
        if (p->IsPushed()) {
            const std::optional<std::string>* v = nullptr;
            if (pushed != m_pushedData.end() && number <= pushed->second.size()) v = &pushed->second[number - 1];
            isNull = v == nullptr || !v->has_value();
            if (!isNull) value = **v;
        } else {
            isNull = p->IsNull();
            if (!isNull) value = ValueText(p);
        }
        // A parameter without metadata is treated as VARCHAR, the same type PopulateParameters
        // registers.
        const int16_t sqlType = p->GetMetadata() ? p->GetMetadata()->GetSqlType() : SQL_VARCHAR;
        // The literal is written straight into the parameter's slot, parameter 1 into index 0. Any
        // status but Ok stops the whole execution with an error that names the parameter by its
        // 1-based number.
        const LiteralStatus status = BuildParameterLiteral(value, isNull, sqlType, dialect, literals[number - 1]);
        if (status != LiteralStatus::Ok) {
            throw ErrorException(Simba::Support::DIAG_INVALID_CHAR_VALUE, KELVANE_COMPONENT_ID, "KInvalidParameterValue",
                                 {simba_wstring(std::to_string(number))});
        }
    }
    return literals;
}

void KQueryExecutor::RunOnce(const std::string& text, bool isUpdate, IWarningListener* warnings) {
    auto resultSet = std::make_unique<kelvane::ResultSet>();
    // Each run needs a result set of its own, so the columns learnt by the probe are copied in
    // again. Without a probe this loop adds nothing.
    for (const auto& c : m_statement.columns) resultSet->AddColumn(c.first, c.second);
    // Without columns from the prepare step, the schema is read when the command is done.
    const bool readSchema = !m_statement.probed;
    auto result = std::make_unique<KResult>(std::move(resultSet), m_log, m_odbc3, m_interface, readSchema);
    result->SetFetchCancel(m_fetchCancel);
    result->SetQueryTimeout(m_queryTimeoutSec);
    // This replaces the flag chosen in Prepare: a statement prepared without a probe, such as one
    // that returns no rows, also runs as a direct execution.
    m_query->SetDirectExecution(readSchema);
    // Parameter values are user data: the log shows them only at its most detailed level.
    m_query->SetLogText(m_statement.markers.empty() ? std::string() : m_statement.prefix + m_statement.text);
    try {
        // The query only borrows the result, which this method still owns. If the call throws, the
        // unfinished result is destroyed and never reaches the container.
        m_query->ExecuteQuery(text, result.get(), isUpdate);
    } catch (...) {
        // A cancelled execution whose command could not be stopped on the service says so.
        if (auto warning = m_query->TakeCancelWarning()) {
            if (warnings != nullptr) warnings->PostWarning(*warning);
        }
        // The original exception goes on to the caller; the cancel warning is posted in addition
        // to it.
        throw;
    }
    std::string code, message;
    // The query is asked first, so its pending warning is fetched even when there is no listener
    // to receive it.
    if (m_query->TakeServiceWarning(code, message) && warnings != nullptr) {
        warnings->PostWarning(ErrorException(Simba::Support::DIAG_GENERAL_WARNING, KELVANE_COMPONENT_ID, "KServerWarning",
                                             {simba_wstring(code), simba_wstring::FromUtf8(message.data(), message.size())}));
    }
    if (result->IsTruncated() && warnings != nullptr) {
        warnings->PostWarning(ErrorException(Simba::Support::DIAG_GENERAL_WARNING, KELVANE_COMPONENT_ID, "KResultsTruncated"));
    }
    if (result->EndsUnterminated() && warnings != nullptr) {
        warnings->PostWarning(ErrorException(Simba::Support::DIAG_GENERAL_WARNING, KELVANE_COMPONENT_ID, "KResultUnterminated"));
    }
    if (m_log) {
        m_log->LogDebug(kNs, kCls, "Execute", "Total number of columns: %u",
                        static_cast<unsigned>(result->GetSelectColumns()->GetColumnCount()));
    }
    // Handing over the result comes last because the checks and the log line above still read it.
    m_results.AddResult(std::move(result));
}

void KQueryExecutor::Execute(IWarningListener* warnings, IParameterSetIter* inputParams, IParameterSetIter*,
                             IParameterSetStatusSet* statuses) {
    if (m_log) m_log->LogFunctionEntrance(kNs, kCls, "Execute");
    // Worked out once from the text with its markers in place and used for every parameter set.
    const bool isUpdate = IsUpdateStatement(m_statement.text);
    // Every execution delivers into fresh results; a failed one leaves none.
    m_results.Clear();
    // The query's timeout is set once here and not per run, so that it covers all parameter sets
    // together.
    m_query->SetTimeout(m_queryTimeoutSec);
    // Counted before anything is submitted: a command that fails part-way may still have changed data.
    if (MayChangeData(m_statement.text)) m_interface->NoteChange();
    try {
        if (m_statement.markers.empty()) {
            RunOnce(m_statement.prefix + m_statement.text, isUpdate, warnings);
        } else if (inputParams != nullptr) {
            // Every text is built before the first is submitted: a value that cannot be used stops
            // the execution before any parameter set has run.
            std::vector<std::pair<uint64_t, std::string>> texts;
            while (inputParams->MoveNext()) {
                // The set index is kept beside the text because it is needed twice: now to find
                // the pushed values, later to report the status of the right set.
                const uint64_t setIndex = inputParams->GetCurrentSetIndex();
                texts.emplace_back(setIndex, BuildStatementText(BuildLiterals(setIndex, inputParams->GetParameters())));
            }
            for (const auto& [setIndex, text] : texts) {
                RunOnce(text, isUpdate, warnings);
                // Reached only when the run did not throw. If the third of five sets fails, the
                // first two are marked successful, and this method sets no status for the others.
                if (statuses) statuses->SetStatus(setIndex, PARAM_SET_SUCCESS);
            }
        } else {
            throw ErrorException(Simba::Support::DIAG_COUNT_FIELD_INCORRECT, KELVANE_COMPONENT_ID, "KParametersMissing");
        }
    } catch (...) {
        // Pushed values must go on failure as well. Otherwise the next execution would append to
        // them: a leftover "ab" and a new "cd" would be sent as "abcd".
        m_pushedData.clear();
        // Results of sets that finished before the failure remain in the container, and the
        // position is put on the first one.
        m_results.SetCurrentToFirst();
        throw;
    }
    // Values pushed at execution belong to this execution only.
    m_pushedData.clear();
    m_results.SetCurrentToFirst();
    // USE and SET ran, but the next statement is a command of its own that does not see them.
    if (warnings != nullptr && IsSessionStatement(m_statement.text)) {
        warnings->PostWarning(
            ErrorException(Simba::Support::DIAG_GENERAL_WARNING, KELVANE_COMPONENT_ID, "KSessionSettingNotKept"));
    }
}

}  // namespace KelvaneODBC
