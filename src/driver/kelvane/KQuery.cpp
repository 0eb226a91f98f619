#include "kelvane/KQuery.h"

#include <atomic>
#include <thread>

#include "DataEngine/KResult.h"
#include "DataEngine/KSqlText.h"
#include "core/ErrorException.h"
#include "kelvane/interface.h"

namespace kelvane {

namespace {

std::atomic<KQuery::PauseHook> g_pauseHook{nullptr};

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithCI(const std::string& text, std::size_t at, const char* word) {
    for (std::size_t k = 0; word[k] != '\0'; ++k) {
        if (at + k >= text.size() || LowerAscii(text[at + k]) != word[k]) return false;
    }
    return true;
}

[[noreturn]] void ThrowNegativeId(Simba::Support::ILogger* logger) {
    if (logger) logger->LogError("kelvane", "KQuery", "ExecuteQuery", "Negative Query Id");
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, 101, "NegativeQueryId");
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
        if (StartsWithCI(log, lineStart, "failed:")) {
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

bool KQuery::IsCancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == QUERY_CANCELLED;
}

void KQuery::FinishRun(KQueryState state) { SetState(state); }

void KQuery::PausePoll(int ms) {
    if (PauseHook hook = g_pauseHook.load()) {
        hook(ms);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cancelled.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_state == QUERY_CANCELLED; });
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
    m_submitting = true;
    m_cancelDuringSubmit = false;
    m_commandId = -1;
    return m_run;
}

int64_t KQuery::Submit(const std::string& text, uint64_t run) {
    int64_t id = -1;
    try {
        id = m_interface->IssueCommandAndFetchQueryId(text, m_logText.empty() ? nullptr : &m_logText);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_run == run) {
            m_submitting = false;
            m_cancelDuringSubmit = false;
            m_state = QUERY_FAILED;
        }
        throw;
    }
    bool killNow = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commandId = id;
        m_submitting = false;
        killNow = m_cancelDuringSubmit && m_run == run;
        m_cancelDuringSubmit = false;
        if (id < 0 && m_run == run) m_state = QUERY_FAILED;
    }
    if (id < 0) ThrowNegativeId(m_logger);
    if (m_logger) m_logger->LogDebug("kelvane", "KQuery", "ExecuteQuery", "Query id: %lld", static_cast<long long>(id));
    if (killNow) {
        // The application cancelled while the command was being submitted.
        try {
            m_interface->KillCommand(id);
        } catch (const std::exception& e) {
            if (m_logger) m_logger->LogError("kelvane", "KQuery", "Cancel", "Kill request failed: %s", e.what());
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_run == run && m_state == QUERY_RUNNING) {
            m_state = QUERY_CANCELLED;
            m_cancelled.notify_all();
        }
    }
    return id;
}

void KQuery::GetQueryMetadata(const std::string& text, ResultSet* resultSet) {
    if (m_logger) m_logger->LogDebug("kelvane", "KQuery", "GetQueryMetadata", "Starting to execute query: %s", text.c_str());
    const uint64_t run = BeginRun();
    const int64_t id = Submit(text, run);
    m_interface->GetQlog(id, resultSet);
    if (m_logger) m_logger->LogDebug("kelvane", "KQuery", "GetQueryMetadata", "Got qlog.");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_preparedCommandPending = true;
}

int64_t KQuery::ExecuteQuery(const std::string& text, KelvaneODBC::KResult* result, bool isUpdate) {
    bool reuse = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reuse = m_preparedCommandPending && m_noParameters && !m_directExecution && !m_limitProbe &&
                m_commandId >= 0;
        m_preparedCommandPending = false;
    }
    int64_t id;
    uint64_t run;
    if (reuse) {
        // Wait for the command the prepare step started. A cancel that already reached it stays:
        // the service reports the command cancelled.
        std::lock_guard<std::mutex> lock(m_mutex);
        run = m_run;
        if (m_state != QUERY_CANCELLED) m_state = QUERY_RUNNING;
        id = m_commandId;
        if (m_logger) {
            m_logger->LogDebug("kelvane", "KQuery", "ExecuteQuery",
                               "Got Execute for Prepared query, waiting for it to finish.");
        }
    } else {
        run = BeginRun();
        id = Submit(text, run);
    }
    m_interface->WaitForQueryToFinish(id, this, result, isUpdate);
    if (m_directExecution && result) result->InitializeColumns();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_run == run) m_state = QUERY_IDLE;
    return 0;
}

void KQuery::Cancel() {
    int64_t id;
    uint64_t run;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != QUERY_RUNNING) return;
        if (m_submitting) {
            m_cancelDuringSubmit = true;  // Submit kills the command once its id is known
            return;
        }
        id = m_commandId;
        run = m_run;
    }
    m_interface->KillCommand(id);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_run == run && m_state == QUERY_RUNNING) {
        m_state = QUERY_CANCELLED;
        m_cancelled.notify_all();
    }
}

}  // namespace kelvane
