#include "kelvane/KQuery.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "DataEngine/KResult.h"
#include "DataEngine/KSqlText.h"
#include "base/ErrorException.h"
#include "common/HttpTransfer.h"
#include "kelvane/interface.h"
#include "win32/DriverComponent.h"
#include "types/TextScan.h"

namespace kelvane {

namespace {

std::atomic<KQuery::PauseHook> g_pauseHook{nullptr};

[[noreturn]] void ThrowNegativeId(Simba::Support::ILogger* logger) {
    if (logger) logger->LogError("kelvane", "KQuery", "ExecuteQuery", "Negative Query Id");
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "NegativeQueryId");
}

}  // namespace

int PollIntervalMs(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
    if (elapsed < 10) return 50;
    if (elapsed < 25) return 1000;
    return 2000;
}

bool IsUpdateStatement(const std::string& text) { return KelvaneODBC::IsUpdateStatement(text); }

std::string ExtractErrorFromLogs(const std::string& log) {
    // The first line that begins with "failed:" and ends with a bare line feed, without any CR.
    std::size_t lineStart = 0;
    while (lineStart < log.size()) {
        const std::size_t eol = log.find('\n', lineStart);
        if (eol == std::string::npos) break;
        if (Simba::Support::TextScan::StartsWithNoCase(log, lineStart, "failed:")) {
            const std::size_t cr = log.find('\r', lineStart);
            if (cr == std::string::npos || cr > eol) {
                // The whole match (line and its line feed) and the captured line feed, each
                // followed by a line feed.
                return log.substr(lineStart, eol + 1 - lineStart) + "\n" + "\n" + "\n";
            }
        }
        lineStart = eol + 1;
    }
    // No such line: up to four lines from the first one that mentions an exception.
    std::string out;
    int appended = 0;
    bool collecting = false;
    lineStart = 0;
    while (lineStart < log.size() && appended < 4) {
        const std::size_t eol = log.find('\n', lineStart);
        if (eol == std::string::npos) break;
        const std::string line = log.substr(lineStart, eol - lineStart);
        if (!collecting && line.find("exception") != std::string::npos) collecting = true;
        if (collecting) {
            out += line;
            out += '\n';
            ++appended;
        }
        lineStart = eol + 1;
    }
    return out;
}

std::string TrimLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

KQuery::KQuery(Interface* interface, Simba::Support::ILogger* logger) : m_interface(interface), m_logger(logger) {}

void KQuery::SetPauseHookForTests(PauseHook hook) { g_pauseHook.store(hook); }

KQueryState KQuery::GetState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void KQuery::SetState(KQueryState state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
    if (state == QUERY_CANCELLED) m_cancelled.notify_all();
}

int64_t KQuery::GetCommandId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commandId;
}

bool KQuery::CancelRequested() const { return m_cancelFlag.load() || (m_outerCancel && m_outerCancel->load()); }

bool KQuery::IsCancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == QUERY_CANCELLED || CancelRequested();
}

void KQuery::FinishRun(KQueryState state) { SetState(state); }

void KQuery::PausePoll(int ms) {
    if (PauseHook hook = g_pauseHook.load()) {
        hook(ms);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto stop = [this] { return m_state == QUERY_CANCELLED || CancelRequested(); };
    if (!m_outerCancel) {
        m_cancelled.wait_for(lock, std::chrono::milliseconds(ms), stop);
        return;
    }
    // Nothing notifies this query when the outer flag is set: it is looked at every 50 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        m_cancelled.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
}

void KQuery::SetTimeout(uint64_t seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeoutSeconds = seconds;
    if (seconds > 0) m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

uint64_t KQuery::GetTimeoutSeconds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeoutSeconds;
}

bool KQuery::TimedOut() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeoutSeconds > 0 && std::chrono::steady_clock::now() >= m_deadline;
}

int KQuery::CapToTimeout(int ms) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_timeoutSeconds == 0) return ms;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left < ms ? static_cast<int>(left) + 1 : ms;
}

void KQuery::SetServiceWarning(const std::string& code, const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasServiceWarning = true;
    m_warningCode = code;
    m_warningMessage = message;
}

bool KQuery::TakeServiceWarning(std::string& code, std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_hasServiceWarning) return false;
    m_hasServiceWarning = false;
    code = std::move(m_warningCode);
    message = std::move(m_warningMessage);
    return true;
}

uint64_t KQuery::BeginRun() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasServiceWarning = false;
    ++m_run;
    m_state = QUERY_RUNNING;
    m_executing = true;
    m_cancelFlag.store(false);
    m_cancelWarning.reset();
    m_commandId = -1;
    return m_run;
}

void KQuery::EndRun(uint64_t run) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_run == run) m_executing = false;
}

std::unique_ptr<ErrorException> KQuery::TakeCancelWarning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_cancelWarning);
}

template <class Body> void KQuery::RunCancellable(uint64_t run, bool timeLimited, Body&& body) {
    CancelScope scope(m_outerCancel ? m_outerCancel : &m_cancelFlag);
    // Without a query timeout of its own, a query keeps the deadline in force (that of the catalog
    // call it runs for).
    std::optional<QueryDeadlineScope> requests;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (timeLimited && m_timeoutSeconds > 0) requests.emplace(QueryDeadlineScope::Deadline{m_timeoutSeconds, m_deadline});
    }
    try {
        // Polls, the result location, listings and the first reads of stored rows: each request
        // ends by the deadline. The kill below is not bound by it.
        body();
        requests.reset();
        EndRun(run);
        return;
    } catch (...) {
        // The query timeout cancels through the same flag, but the statement reports it as a
        // timeout (HYT00), not as a cancel.
        std::exception_ptr timeout;
        try {
            throw;
        } catch (const ErrorException& e) {
            if (e.GetStateCode() == Simba::Support::DIAG_TIMEOUT_EXPIRED) timeout = std::current_exception();
        } catch (...) {
        }
        requests.reset();
        // A request that the query timeout ended: the command is stopped as for a cancel.
        bool timedOut = false;
        if (timeout) {
            try {
                std::rethrow_exception(timeout);
            } catch (const TransferError& e) {
                timedOut = e.IsQueryTimeout();
            } catch (...) {
            }
            timedOut = timedOut || TimedOut();
        }
        int64_t id;
        bool mayRun;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const bool cancelled = m_run == run && (CancelRequested() || m_state == QUERY_CANCELLED || timedOut);
            if (m_run == run) m_executing = false;
            if (!cancelled) throw;
            id = m_commandId;
            // Done and failed commands are over; a command the service reported cancelled too.
            mayRun = m_state == QUERY_RUNNING || (m_state == QUERY_CANCELLED && (CancelRequested() || timedOut));
            m_state = QUERY_CANCELLED;
        }
        if (id >= 0 && mayRun) {
            try {
                m_interface->KillCommand(static_cast<int>(id));
            } catch (const ErrorException& e) {
                if (m_logger) m_logger->LogWarning("kelvane", "KQuery", "Cancel", "Kill request failed");
                std::lock_guard<std::mutex> lock(m_mutex);
                // The warning quotes the failure as the application would have read it.
                m_cancelWarning = std::make_unique<ErrorException>(
                    Simba::Support::DIAG_GENERAL_WARNING, KELVANE_COMPONENT_ID, "KKillFailed",
                    std::vector<simba_wstring>{simba_wstring(std::to_string(id)), FailureText(e)});
            }
        }
        if (timeout) std::rethrow_exception(timeout);
        if (m_logger) m_logger->LogDebug("kelvane", "KQuery", "Execute", "Query got cancelled");
        // Without an id (cancelled before the service named the command) there is no command to name.
        if (id < 0) {
            throw ErrorException(Simba::Support::DIAG_OPERATION_CANCELED, KELVANE_COMPONENT_ID, "KStatementCancelled");
        }
        throw ErrorException(Simba::Support::DIAG_OPERATION_CANCELED, KELVANE_COMPONENT_ID, "KExecuteOperationCancelled",
                             {simba_wstring(std::to_string(id))});
    }
}

int64_t KQuery::Submit(const std::string& text, uint64_t run) {
    // Once submitted, a command runs to its end even when the run is cancelled meanwhile (it is
    // killed then); a run cancelled before submits nothing.
    if (CancelRequested()) {
        throw ErrorException(Simba::Support::DIAG_OPERATION_CANCELED, KELVANE_COMPONENT_ID, "KRequestCancelled");
    }
    int64_t id = -1;
    try {
        id = m_interface->IssueCommandAndFetchQueryId(text, m_logText.empty() ? nullptr : &m_logText);
    } catch (const TransferError& e) {
        // The submission went out and no answer named the command: it may run on the service, and
        // nothing can stop it. The statement's error says why the wait ended; the warning beside
        // it says what that leaves behind.
        if (e.SentWithoutAnswer()) {
            if (m_logger) {
                m_logger->LogWarning("kelvane", "KQuery", "ExecuteQuery",
                                     "The submission got no answer: its command may run on the service");
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_run == run) {
                m_cancelWarning = std::make_unique<ErrorException>(Simba::Support::DIAG_GENERAL_WARNING,
                                                                   KELVANE_COMPONENT_ID, "KSubmissionUnanswered");
            }
        }
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commandId = id;
        if (id < 0 && m_run == run && m_state == QUERY_RUNNING) m_state = QUERY_FAILED;
    }
    if (id < 0) ThrowNegativeId(m_logger);
    if (m_logger) m_logger->LogDebug("kelvane", "KQuery", "ExecuteQuery", "Query id: %lld", static_cast<long long>(id));
    return id;
}

void KQuery::GetQueryMetadata(const std::string& text, ResultSet* resultSet) {
    if (m_logger) m_logger->LogDebug("kelvane", "KQuery", "GetQueryMetadata", "Starting to execute query: %s", text.c_str());
    const uint64_t run = BeginRun();
    bool finished = false;
    RunCancellable(run, false, [&] {
        const int64_t id = Submit(text, run);
        finished = m_interface->GetQlog(static_cast<int>(id), resultSet);
    });
    if (m_logger) m_logger->LogDebug("kelvane", "KQuery", "GetQueryMetadata", "Got qlog.");
    int64_t id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (PreparedCommandReusable()) {
            m_preparedCommandPending = true;
            return;
        }
        // The execution submits its own command (with the parameter values, or without the row
        // limit of the probe): the probe has served its purpose.
        id = m_commandId;
        if (m_run == run && m_state == QUERY_RUNNING) m_state = QUERY_IDLE;
    }
    if (finished || id < 0) return;
    try {
        m_interface->KillCommand(static_cast<int>(id));
    } catch (const ErrorException& e) {
        if (m_logger) {
            m_logger->LogWarning("kelvane", "KQuery", "GetQueryMetadata", "Kill request of the probe %lld failed: %s",
                                 static_cast<long long>(id), e.what());
        }
    }
}

bool KQuery::PreparedCommandReusable() const { return m_noParameters && !m_directExecution && !m_limitProbe; }

int64_t KQuery::ExecuteQuery(const std::string& text, KelvaneODBC::KResult* result, bool isUpdate) {
    bool reuse = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reuse = m_preparedCommandPending && PreparedCommandReusable() && m_commandId >= 0;
        m_preparedCommandPending = false;
    }
    uint64_t run;
    if (reuse) {
        // Wait for the command the prepare step started, as a new run of the same command.
        std::lock_guard<std::mutex> lock(m_mutex);
        run = ++m_run;
        m_state = QUERY_RUNNING;
        m_executing = true;
        m_cancelFlag.store(false);
        m_cancelWarning.reset();
        if (m_logger) {
            m_logger->LogDebug("kelvane", "KQuery", "ExecuteQuery",
                               "Got Execute for Prepared query, waiting for it to finish.");
        }
    } else {
        run = BeginRun();
    }
    RunCancellable(run, true, [&] {
        const int64_t id = reuse ? GetCommandId() : Submit(text, run);
        m_interface->WaitForQueryToFinish(static_cast<int>(id), this, result, isUpdate);
        if (m_directExecution && result) result->InitializeColumns();
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_run == run) m_state = QUERY_IDLE;
    return 0;
}

void KQuery::Cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_executing) return;
    m_cancelFlag.store(true, std::memory_order_release);
    m_cancelled.notify_all();
}

}  // namespace kelvane
