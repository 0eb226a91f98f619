// Command execution and result delivery of kelvane::Interface: submission, the completion wait,
// the status request with its retries, the kill request, the command log of a failed command, the
// result schema from the command log, and the rows (inline or through the storage client).
#include <chrono>
#include <climits>
#include <string>

#include "DataEngine/KColumnTypes.h"
#include "DataEngine/KResult.h"
#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/KQuery.h"
#include "kelvane/ResultSet.h"
#include "kelvane/Utils.h"
#include "kelvane/interface.h"
#include "win32/DriverComponent.h"
#include "types/TextScan.h"

namespace kelvane {

using Simba::Support::DIAG_GENERAL_ERROR;
using Simba::Support::DIAG_OPERATION_CANCELED;
using Simba::Support::DIAG_UNABLE_TO_CONNECT;

namespace {

const char* const kNs = "kelvane";

// The "status" member of a status reply; a reply without one, or with one that is not text, is
// not a status reply (counting it as "still running" would poll forever).
std::string StatusOf(const rapidjson::Value& reply, int commandId) {
    const rapidjson::Value* status = json::Member(reply, "status");
    if (status == nullptr) {
        throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "QueryStatusMissing", {std::to_string(commandId)});
    }
    if (!status->IsString()) {
        throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KUnexpectedReply",
                             {"\"status\" is " + Utils::QuotableReply(json::ToText(*status), ReplyKind::Ordinary)});
    }
    return std::string(status->GetString(), status->GetStringLength());
}

std::string IdText(int id) { return std::to_string(id); }

// The service error object of a reply, if any: its code ("?" when it has none; in number, -1) and
// message (or the whole object as text).
bool ReplyError(const rapidjson::Value& reply, std::string& code, std::string& message, int64_t* number = nullptr) {
    const rapidjson::Value* error = json::Member(reply, "error");
    if (error == nullptr || error->IsNull()) return false;
    int64_t value = -1;
    code = json::GetInt64(*error, "error_code", value) ? std::to_string(value) : std::string("?");
    if (number != nullptr) *number = value;
    if (!json::GetString(*error, "error_message", message)) message = json::ToText(*error);
    return true;
}

// Whether a result reply carries its rows inline ("results") rather than in storage.
bool IsInlineReply(const rapidjson::Value& reply, bool useStorage) {
    bool isInline = false;
    return json::GetBool(reply, "inline", isInline) && isInline && !useStorage;
}

// The member of a result reply that should hold the rows and is missing: "results" for inline rows,
// "result_location" for rows in storage; null when the rows are there.
const char* MissingRows(const rapidjson::Value& reply, bool useStorage) {
    if (IsInlineReply(reply, useStorage)) {
        const rapidjson::Value* results = json::Member(reply, "results");
        return results != nullptr && results->IsString() ? nullptr : "results";
    }
    const rapidjson::Value* locations = json::Member(reply, "result_location");
    return locations != nullptr && locations->IsArray() ? nullptr : "result_location";
}

// Attempts after a failed first one of the status and the result-location requests.
constexpr int kServiceReadRetries = 5;

// A service read that this file retries itself: one attempt per call (the transfer's own retries
// would multiply the attempts), with the limits of a read.
RequestOptions SingleAttemptRead() {
    RequestOptions o = Utils::ReadOptions();
    o.retry = false;
    return o;
}

bool IsServiceError(const ErrorException& e) {
    const auto* transfer = dynamic_cast<const TransferError*>(&e);
    return transfer != nullptr && transfer->Failure() == TransferFailure::ServiceError;
}

// Runs attempt until it succeeds. After a failure that retryable accepts, it is tried again up to
// kServiceReadRetries times, after a short growing pause. A cancel, an application time limit
// (HYT00), a setting that cannot be sent, and a query whose timeout ran out end the retries at
// once; the last failure is thrown. A stalled attempt ends at the transfer's limits and counts as
// one.
template <class Attempt, class Retryable>
void RetryServiceRead(Simba::Support::ILogger* logger, const char* fn, int commandId, const KQuery* query,
                      Attempt&& attempt, Retryable&& retryable) {
    for (int retry = 1;; ++retry) {
        try {
            attempt();
            return;
        } catch (const ErrorException& e) {
            const int state = e.GetStateCode();
            const bool final = state == DIAG_OPERATION_CANCELED || state == Simba::Support::DIAG_TIMEOUT_EXPIRED ||
                               state == Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING;
            if (final || retry > kServiceReadRetries || !retryable(e) || (query != nullptr && query->TimedOut())) throw;
            if (logger) {
                logger->LogWarning(kNs, "Interface", fn, "Command %d: attempt %d failed (%s); trying again", commandId,
                                   retry, e.what());
            }
        }
        const long pause = RetryPauseMs(retry);
        PauseBeforeRetry(query != nullptr ? query->CapToTimeout(static_cast<int>(pause)) : pause);
    }
}

}  // namespace

int Interface::IssueCommandAndFetchQueryId(const std::string& query, const std::string* logText) {
    RequestTimeoutScope limits(m_requestTimeoutSec.load());
    const std::string body = BuildCommandBody(query);
    rapidjson::Document reply;
    // A cancel or the query timeout does not abort the submission at once: the service may already
    // run the command (an INSERT, a DROP), and only its id lets the caller stop it. The submission
    // gets a short grace to answer; the caller then kills the command. A submission still without
    // an answer after the grace is abandoned and reported as what stopped the statement (HY008 or
    // HYT00); the command may then run on, and nothing can name it.
    StopGrace grace;
    grace.graceMs = 1000L * GetTransferLimits().submissionGraceSec;
    grace.cancel = CancelScope::Current();
    grace.deadline = QueryDeadlineScope::Current();
    RequestOptions options = Utils::WriteOptions();
    options.stopGrace = &grace;
    try {
        Utils::PostAsJson(*m_http, m_commandsUrl, body, reply, m_apiToken, m_endpoint, ReplyKind::Ordinary, &options);
    } catch (const TransferError& e) {
        if (e.Failure() != TransferFailure::Cancelled || grace.cause == StopGrace::Cause::None) throw;
        if (m_logger) {
            m_logger->LogWarning(kNs, m_interfaceName, "IssueCommandAndFetchQueryId",
                                 "The submission had no answer %ld ms after the %s: abandoned", grace.graceMs,
                                 grace.cause == StopGrace::Cause::Cancel ? "cancel" : "query timeout");
        }
        if (grace.cause == StopGrace::Cause::Cancel) throw;
        TransferError timedOut = QueryDeadlineScope::Expired(grace.deadline.seconds);
        timedOut.SetSentWithoutAnswer(e.SentWithoutAnswer());
        throw timedOut;
    }
    int64_t id = 0;
    if (!json::GetInt64(reply, "id", id)) {
        if (m_logger) m_logger->LogError(kNs, m_interfaceName, "IssueCommandAndFetchQueryId", "Id not present in the Json Received");
        throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "QueryIdMissing");
    }
    if (id > INT_MAX || id < INT_MIN) id = -1;  // not an id this client can address
    if (m_logger) {
        m_logger->LogInfo(kNs, m_interfaceName, "IssueCommandAndFetchQueryId", "Submitted command %d: %s",
                          static_cast<int>(id), (logText ? *logText : query).c_str());
        if (logText) {
            m_logger->LogTrace(kNs, m_interfaceName, "IssueCommandAndFetchQueryId", "Command %d with its values: %s",
                               static_cast<int>(id), query.c_str());
        }
    }
    return static_cast<int>(id);
}

void Interface::GetQueryStatusWithResult(int commandId, StatusReply& status, const KQuery* query) {
    RequestTimeoutScope limits(m_requestTimeoutSec.load());
    std::string path = CommandPath(IdText(commandId));
    if (!m_useStorage) path += "/status_with_results?raw=true";
    const RequestOptions options = SingleAttemptRead();
    // Any failure is tried again (a refused connection, an error page, a reply that is not JSON or
    // has no status), except the service's error about a command that failed.
    RetryServiceRead(
        m_logger, "GetQueryStatusWithResult", commandId, query,
        [&] {
            status.document.SetNull();
            Utils::GetWithInlineRows(*m_http, path, status.body, status.rest, status.rows, status.document,
                                     m_apiToken, m_endpoint, &options);
            StatusOf(status.document, commandId);
        },
        [&](const ErrorException& e) {
            std::string state;
            return !(IsServiceError(e) && json::GetString(status.document, "status", state) && state == "error");
        });
}

void Interface::KillCommand(int commandId) {
    RequestTimeoutScope timeouts(m_requestTimeoutSec.load());
    // Sent after a cancel, while the statement waits: a short limit, one attempt, and it goes out
    // even though the statement's cancel flag is set.
    static const std::atomic<bool> kNeverCancelled{false};
    const TransferLimits limits = GetTransferLimits();
    RequestOptions options;
    options.retry = false;
    options.totalTimeoutSec = limits.killTimeoutSec;
    options.connectTimeoutSec = limits.killTimeoutSec;
    options.cancel = &kNeverCancelled;
    rapidjson::Document reply;
    Utils::PutAsJson(*m_http, CommandPath(IdText(commandId)), "{\"status\": \"kill\"}", reply, m_apiToken, m_endpoint,
                     options);
}

std::string Interface::GetCommandLogs(int commandId) {
    RequestTimeoutScope limits(m_requestTimeoutSec.load());
    std::string text;
    Utils::Get(*m_http, CommandPath(IdText(commandId)) + "/logs", text, m_apiToken, m_endpoint);
    return text;
}

namespace {
// The error text of a failed command: from its log, or, when the log cannot be read, the error the
// status reply carries (the failed log request is only logged: the command's own error counts).
std::string FailedCommandText(Interface& service, int commandId, const rapidjson::Value& reply,
                              Simba::Support::ILogger* logger) {
    try {
        return ExtractErrorFromLogs(service.GetCommandLogs(commandId));
    } catch (const ErrorException& e) {
        if (e.GetStateCode() == DIAG_OPERATION_CANCELED) throw;
        if (logger) logger->LogError(kNs, "Interface", "GetCommandLogs", "The command log could not be read");
    }
    std::string code, message;
    if (ReplyError(reply, code, message)) return message;
    std::string text;
    json::GetString(reply, "error", text);
    return text;
}
}  // namespace

void Interface::WaitForQueryToFinish(int commandId, KQuery* query, KelvaneODBC::KResult* result, bool isUpdate) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        StatusReply polled;
        rapidjson::Document& reply = polled.document;
        try {
            GetQueryStatusWithResult(commandId, polled, query);
        } catch (const ErrorException&) {
            // The query timeout ran out while the status request was being retried.
            if (query == nullptr || !query->TimedOut()) throw;
            ThrowQueryTimeout(commandId, *query);
        }
        const std::string status = StatusOf(reply, commandId);
        if (m_logger && m_logger->IsEnabled(Simba::Support::LOG_DEBUG)) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            m_logger->LogDebug(kNs, m_interfaceName, "WaitForQueryToFinish", "Command %d: state %s after %.1f s",
                               commandId, status.c_str(), elapsed);
        }
        if (status == "cancelled" || (query != nullptr && query->IsCancelled())) {
            if (query) query->SetState(QUERY_CANCELLED);
            if (m_logger) m_logger->LogDebug("KelvaneODBC", "KQueryExecutor", "Execute", "Query got cancelled");
            throw ErrorException(DIAG_OPERATION_CANCELED, KELVANE_COMPONENT_ID, "KExecuteOperationCancelled", {IdText(commandId)});
        }
        if (status == "done") {
            if (query) query->SetState(QUERY_DONE);
            if (!isUpdate && result != nullptr) {
                if (query != nullptr && query->IsDirectExecution()) {
                    ReadSchemaFromQlog(reply, commandId, result->GetResultSet());
                }
                // A statement without result columns (SET, USE, GRANT ...) has nothing to read,
                // wherever the account keeps its results.
                if (result->GetResultSet()->GetColumnCount() == 0) return;
                if (m_useStorage) GetResultLocation(commandId, reply);
                // Read before the result takes over the body the reply's strings lie in.
                std::string code, message;
                const bool serviceWarning = query != nullptr && ReplyError(reply, code, message);
                if (m_useStorage) {
                    GetResults(reply, result, commandId);
                } else {
                    GetResults(reply, result, commandId, &polled.body, &polled.rows);
                }
                if (serviceWarning) {
                    // The rows came with the service's error: they may not be the whole result.
                    query->SetServiceWarning(code, TrimLineEnds(message));
                }
            }
            return;
        }
        if (status == "error") {
            if (query) query->SetState(QUERY_FAILED);
            const std::string link = m_endpoint + KelvaneODBC::PATH_ANALYZE + IdText(commandId);
            const std::string text = TrimLineEnds(FailedCommandText(*this, commandId, reply, m_logger));
            if (m_logger) m_logger->LogError(kNs, m_interfaceName, "WaitForQueryToFinish", "Unknown Error: %s", text.c_str());
            throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KUnknownError", {link, text});
        }
        if (query != nullptr && query->TimedOut()) ThrowQueryTimeout(commandId, *query);
        const int pause = PollIntervalMs(start, std::chrono::steady_clock::now());
        if (query) {
            query->PausePoll(query->CapToTimeout(pause));
        } else {
            KQuery idle(this, m_logger);
            idle.PausePoll(pause);
        }
    }
}

void Interface::ThrowQueryTimeout(int commandId, KQuery& query) {
    // The query timeout ran out: stop the command on the service as SQLCancel does.
    try {
        query.Cancel();
    } catch (const std::exception& e) {
        if (m_logger) m_logger->LogError(kNs, m_interfaceName, "WaitForQueryToFinish", "Kill request failed: %s", e.what());
    }
    if (m_logger) {
        m_logger->LogWarning(kNs, m_interfaceName, "WaitForQueryToFinish", "Command %d: query timeout of %llu s",
                             commandId, static_cast<unsigned long long>(query.GetTimeoutSeconds()));
    }
    throw ErrorException(Simba::Support::DIAG_TIMEOUT_EXPIRED, KELVANE_COMPONENT_ID, "KQueryTimeout",
                         {std::to_string(query.GetTimeoutSeconds()), IdText(commandId)});
}

bool Interface::GetQlog(int commandId, ResultSet* resultSet) {
    const auto start = std::chrono::steady_clock::now();
    KQuery pauser(this, m_logger);
    for (;;) {
        StatusReply polled;
        rapidjson::Document& reply = polled.document;
        GetQueryStatusWithResult(commandId, polled);
        if (!json::Member(reply, "qlog")) {
            if (m_logger) m_logger->LogError(kNs, m_interfaceName, "GetQlog", "No qlog present");
            throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "QueryLogMissing", {IdText(commandId)});
        }
        const std::string status = StatusOf(reply, commandId);
        if (m_logger && m_logger->IsEnabled(Simba::Support::LOG_DEBUG)) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            m_logger->LogDebug(kNs, m_interfaceName, "GetQlog", "Command %d: state %s after %.1f s", commandId,
                               status.c_str(), elapsed);
        }
        if (status == "done" || (status != "error" && status.find("cancel") == std::string::npos &&
                                 json::HasNonNull(reply, "qlog"))) {
            ReadSchemaFromQlog(reply, commandId, resultSet);
            return status == "done";
        }
        if (status == "error") {
            const std::string link = m_endpoint + KelvaneODBC::PATH_ANALYZE + IdText(commandId);
            const std::string text = TrimLineEnds(FailedCommandText(*this, commandId, reply, m_logger));
            if (m_logger) m_logger->LogError(kNs, m_interfaceName, "GetQlog", "Unknown Error: %s", text.c_str());
            throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KUnknownError", {link, text});
        }
        if (status.find("cancel") != std::string::npos) {
            if (m_logger) m_logger->LogDebug(kNs, m_interfaceName, "GetQlog", "Query Got Cancelled");
            throw ErrorException(DIAG_OPERATION_CANCELED, KELVANE_COMPONENT_ID, "KPrepareOperationCancelled", {IdText(commandId)});
        }
        pauser.PausePoll(PollIntervalMs(start, std::chrono::steady_clock::now()));
    }
}

void Interface::ParseQlog(const rapidjson::Value& reply, rapidjson::Document& qlog) {
    std::string text;
    json::GetString(reply, "qlog", text);
    if (m_logger) m_logger->LogDebug(kNs, m_interfaceName, "ParseQlog", "Qlog string: %s", text.c_str());
    qlog.Parse(text.c_str(), text.size());
    if (qlog.HasParseError()) {
        if (m_logger) m_logger->LogError(kNs, m_interfaceName, "ParseQlog", "Error while parsing metadata");
        throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "JSONParseFailure",
                             {Utils::QuotableReply(text, ReplyKind::Ordinary)});
    }
}

void Interface::ReadSchemaFromQlog(const rapidjson::Value& reply, int commandId, ResultSet* resultSet) {
    const rapidjson::Value* qlogValue = json::Member(reply, "qlog");
    if (qlogValue == nullptr) {
        if (m_logger) m_logger->LogError(kNs, m_interfaceName, "GetQlog", "No qlog present");
        throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "QueryLogMissing", {IdText(commandId)});
    }
    if (!qlogValue->IsString()) {
        if (m_logger) m_logger->LogError(kNs, m_interfaceName, "ParseQlog", "Qlog is empty");
        throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "EmptyQlogReceived", {IdText(commandId)});
    }
    rapidjson::Document qlog;
    ParseQlog(reply, qlog);
    if (!json::Member(qlog, "KELV-QUERY-SCHEMA")) return;
    rapidjson::Value schema;
    PathToSchema(qlog, schema);
    if (!schema.IsArray()) {
        throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "JSONParseFailure",
                             {Utils::QuotableReply(json::ToText(schema), ReplyKind::Ordinary)});
    }
    // Checked whole before any column is added, so a bad element leaves the result set unchanged.
    for (const auto& element : schema.GetArray()) {
        std::string name, type;
        if (!json::GetString(element, "ColumnName", name) || !json::GetString(element, "ColumnType", type)) {
            throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "JSONParseFailure",
                                 {Utils::QuotableReply(json::ToText(element), ReplyKind::Ordinary)});
        }
    }
    for (const auto& element : schema.GetArray()) {
        std::string name, type;
        json::GetString(element, "ColumnName", name);
        json::GetString(element, "ColumnType", type);
        resultSet->AddColumn(name, NormalizeColumnType(type));
    }
}

std::string Interface::NormalizeColumnType(const std::string& typeText) const {
    return KelvaneODBC::NormalizeColumnType(typeText, GetDialect());
}

std::string_view Interface::ProcessResults(rapidjson::Value& reply, KelvaneODBC::KResult* result,
                                           Simba::Support::ILogger* logger) {
    if (const char* missing = MissingRows(reply, m_useStorage)) {
        throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KResultsMissing", {missing});
    }
    if (IsInlineReply(reply, m_useStorage)) {
        const rapidjson::Value* results = json::Member(reply, "results");
        return std::string_view(results->GetString(), results->GetStringLength());
    }
    if (logger) logger->LogDebug(kNs, m_interfaceName, "ProcessResults", "Getting results from Cloud Storage");
    m_storageClient->ProcessResultsHelper(*json::Member(reply, "result_location"), result, logger);
    return std::string_view();
}

void Interface::GetResults(rapidjson::Value& reply, KelvaneODBC::KResult* result, int commandId, std::string* body,
                           const InlineRows* rows) {
    int64_t errorNumber = -1;
    std::string errorCode, serviceError;
    const bool hasError = ReplyError(reply, errorCode, serviceError, &errorNumber);
    // A reply that carries the service's error and no rows reports that error.
    if (hasError && MissingRows(reply, m_useStorage) != nullptr) {
        if (m_logger) m_logger->LogError(kNs, m_interfaceName, "GetResults", "%s", serviceError.c_str());
        throw TransferError(TransferFailure::ServiceError, DIAG_UNABLE_TO_CONNECT, "KServerError",
                            {errorCode, TrimLineEnds(serviceError)}, errorNumber);
    }
    std::string_view text = ProcessResults(reply, result, m_logger);
    if (hasError && m_logger) {
        m_logger->LogWarning(kNs, m_interfaceName, "GetResults", "Service reported: %s", serviceError.c_str());
    }
    if (rows != nullptr && rows->found && body != nullptr && IsInlineReply(reply, m_useStorage)) {
        // The rows are still escaped in the body: split and unescaped in one pass, or, when the
        // text needs the plain rules, unescaped where they lie and handled below.
        if (result->AddInlineRows(*body, *rows, text)) return;
    }
    if (text.empty()) {
        result->LoadNextChunk();
        return;
    }
    bool truncated = false;
    int64_t rowsSent = KelvaneODBC::KResult::kWholeText;
    if (Simba::Support::TextScan::EndsWith(text, kCutRowsNoteEnd)) {
        if (m_logger) m_logger->LogDebug(kNs, m_interfaceName, "GetResults", "Results are truncated");
        const std::size_t p = text.find(kCutRowsNote);
        if (p != std::string::npos) {
            if (m_logger) {
                m_logger->LogDebug(kNs, m_interfaceName, "GetResults", "Truncated Message found at %llu",
                                   static_cast<unsigned long long>(p));
            }
            // The marker says how many rows were sent: "Results are limited by N rows".
            rowsSent = 0;
            std::size_t d = p + sizeof(kCutRowsNote) - 1;
            if (d >= text.size() || text[d] < '0' || text[d] > '9') rowsSent = -1;
            for (; d < text.size() && text[d] >= '0' && text[d] <= '9' && rowsSent < (INT64_MAX - 9) / 10; ++d)
                rowsSent = rowsSent * 10 + (text[d] - '0');
            text = text.substr(0, p);
            truncated = true;
        }
    }
    if (truncated && commandId >= 0 && m_storageClient->HasStorage()) {
        // The whole result lies in storage: read it from there instead of the cut inline rows.
        rapidjson::Document locationReply;
        GetResultLocation(commandId, locationReply);
        const rapidjson::Value* locations = json::Member(locationReply, "result_location");
        if (locations != nullptr && locations->IsArray() && !locations->Empty()) {
            m_storageClient->ProcessResultsHelper(*locations, result, m_logger);
            result->LoadNextChunk();
            return;
        }
    }
    const int64_t sent = truncated ? rowsSent : KelvaneODBC::KResult::kWholeText;
    if (body != nullptr && text.data() >= body->data() && text.data() + text.size() <= body->data() + body->size()) {
        // The rows lie unescaped inside the reply body: split them there, without a copy.
        result->AddRows(*body, static_cast<size_t>(text.data() - body->data()), text.size(), sent);
    } else {
        std::string copy(text);
        result->AddRows(copy, sent);
    }
    if (truncated) result->SetTruncated(true);
}

void Interface::GetResultLocation(int commandId, rapidjson::Document& reply) {
    RequestTimeoutScope limits(m_requestTimeoutSec.load());
    if (m_logger) m_logger->LogDebug("KelvaneODBC", "Interface", "GetResultLocation", "Calling results api");
    const std::string path = CommandPath(IdText(commandId)) + "/results?inline=false";
    const RequestOptions options = SingleAttemptRead();
    // Every failure but the service's own error is tried again.
    RetryServiceRead(
        m_logger, "GetResultLocation", commandId, nullptr,
        [&] {
            reply.SetNull();
            Utils::GetAsJson(*m_http, path, reply, m_apiToken, m_endpoint, ReplyKind::Ordinary, &options);
        },
        [](const ErrorException& e) { return !IsServiceError(e); });
}

}  // namespace kelvane
