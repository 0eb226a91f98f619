// The context of one statement's commands on the service: the command id of the latest
// submission, the query state and the flags that the data engine sets when it prepares the
// statement.
//
// SQLCancel may arrive on another thread while an execution runs. Every read and write of the
// command id and the state takes the query's mutex; requests are never sent while it is held.
// Each execution is a "run" with its own number, so a cancel can only change the state of the run
// it saw: a late cancel never marks a later execution cancelled.
//
// A cancel (SQLCancel, or the query timeout through the same path) only marks the run cancelled
// and sets its cancel flag, at once, without a request. Every transfer of the run watches that
// flag (CancelScope): a request in flight is aborted, no retry follows, and the execution ends
// with HY008. The executing thread then kills the command on the service, if it may still run,
// with a short limit; a failed kill is kept as a warning (TakeCancelWarning). The submission of a
// command is let finish for a short grace after a cancel or the query timeout, since only its answer
// names the command to kill; a submission that stays unanswered is abandoned, and the warning then
// says that the command may run on the service.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/ErrorException.h"
#include "base/ILogger.h"

namespace KelvaneODBC {
class KResult;
}

namespace kelvane {

class Interface;
class ResultSet;

enum KQueryState : int {
    QUERY_DONE = 0,
    QUERY_FAILED = 1,
    QUERY_CANCELLED = 2,
    QUERY_RUNNING = 3,
    QUERY_IDLE = 4,
};

// The pause before the next status poll, from the whole seconds waited so far: 50 ms below 10 s,
// 1 s below 25 s, then 2 s.
int PollIntervalMs(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// True when the statement changes data or objects and so has no schema and no rows (see
// KelvaneODBC::IsUpdateStatement).
bool IsUpdateStatement(const std::string& text);

// The error text of a failed command's log: the first line beginning with "failed:" (any letter
// case), or else up to four lines from the first line that contains "exception". May be empty.
std::string ExtractErrorFromLogs(const std::string& logText);

// The text without the line ends (CR, LF) that trail it: service messages end in several, which
// would trail every diagnostic built from them.
std::string TrimLineEnds(std::string text);

class KQuery {
public:
    KQuery(Interface* interface, Simba::Support::ILogger* logger);
    KQuery(const KQuery&) = delete;
    KQuery& operator=(const KQuery&) = delete;

    // Submits the text and reads its result columns into resultSet once the command log holds the
    // schema. When the next ExecuteQuery may wait for the command (no parameters, no row-limited
    // probe), it is left running; otherwise it is killed once the schema is read.
    void GetQueryMetadata(const std::string& text, ResultSet* resultSet);

    // Runs the text (or waits for the command GetQueryMetadata started) and delivers its rows into
    // result. isUpdate: the statement returns no rows. Returns 0.
    int64_t ExecuteQuery(const std::string& text, KelvaneODBC::KResult* result, bool isUpdate);
    int64_t ExecuteQuery(const std::string& text, KelvaneODBC::KResult* result) {
        return ExecuteQuery(text, result, IsUpdateStatement(text));
    }

    // SQLCancel: marks the running execution cancelled, if any. Safe from any thread; sends
    // nothing and returns at once.
    void Cancel();
    // The warning of the last run (null when none), taken once: a failed kill after a cancel, or a
    // submission that went out and got no answer (its command may run on the service).
    std::unique_ptr<ErrorException> TakeCancelWarning();
    // A query run on behalf of another operation (the metadata query of a catalog call) is
    // cancelled with it: it watches that operation's flag (its transfers watch only that one).
    // Set before the query runs; null: none.
    void WatchOuterCancel(const std::atomic<bool>* flag) { m_outerCancel = flag; }

    KQueryState GetState() const;
    void SetState(KQueryState state);
    int64_t GetCommandId() const;

    // Called by the completion wait once per poll: the state of the current run.
    bool IsCancelled() const;
    // Stores a final state (done, failed, cancelled) for the current run.
    void FinishRun(KQueryState state);
    // Sleeps for ms milliseconds or until the query is cancelled.
    void PausePoll(int ms);

    // The query timeout of the next runs: seconds (0: none) counted from this call.
    void SetTimeout(uint64_t seconds);
    uint64_t GetTimeoutSeconds() const;
    // True once the timeout set last has run out.
    bool TimedOut() const;
    // Milliseconds left until the timeout runs out (at most ms; ms when there is no timeout).
    int CapToTimeout(int ms) const;

    // The statement as the log shows it at INFO (parameter markers in place of the values) when
    // the submitted text holds parameter values; empty: the submitted text is shown.
    void SetLogText(std::string text) { m_logText = std::move(text); }

    // An error the service reported with the rows of the current run (the rows may be incomplete).
    void SetServiceWarning(const std::string& code, const std::string& message);
    // Moves the warning of the last run out; false when there was none.
    bool TakeServiceWarning(std::string& code, std::string& message);

    bool IsDirectExecution() const { return m_directExecution; }
    void SetDirectExecution(bool v) { m_directExecution = v; }
    bool HasNoParameters() const { return m_noParameters; }
    void SetNoParameters(bool v) { m_noParameters = v; }
    bool IsLimitProbe() const { return m_limitProbe; }
    void SetLimitProbe(bool v) { m_limitProbe = v; }

    // Test hook: replaces the pause between polls (nullptr restores the real one).
    using PauseHook = void (*)(int ms);
    static void SetPauseHookForTests(PauseHook hook);

private:
    // Starts a new run: state running, command id unknown. Returns the run number.
    uint64_t BeginRun();
    // Submits text for the current run and records the id.
    int64_t Submit(const std::string& text, uint64_t run);
    // Runs body for the current run; when the run was cancelled, whatever body threw becomes the
    // cancel error (HY008), after the command is killed if it may still be running. With
    // timeLimited, every request of body ends by the query timeout (HYT00, the command killed too).
    template <class Body> void RunCancellable(uint64_t run, bool timeLimited, Body&& body);
    // Ends the run's execution (a later cancel finds nothing to cancel).
    void EndRun(uint64_t run);
    // The own cancel flag or the outer one is set.
    bool CancelRequested() const;
    // Whether the command GetQueryMetadata submits is the one the next ExecuteQuery runs.
    bool PreparedCommandReusable() const;

    Interface* m_interface;
    Simba::Support::ILogger* m_logger;

    mutable std::mutex m_mutex;
    std::condition_variable m_cancelled;
    int64_t m_commandId = -1;
    KQueryState m_state = QUERY_IDLE;
    uint64_t m_run = 0;
    bool m_executing = false;
    std::atomic<bool> m_cancelFlag{false};
    const std::atomic<bool>* m_outerCancel = nullptr;
    std::unique_ptr<ErrorException> m_cancelWarning;
    // GetQueryMetadata started a command that the next ExecuteQuery may wait for.
    bool m_preparedCommandPending = false;

    uint64_t m_timeoutSeconds = 0;
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_logText;
    bool m_hasServiceWarning = false;
    std::string m_warningCode;
    std::string m_warningMessage;

    bool m_directExecution = false;
    bool m_noParameters = false;
    bool m_limitProbe = false;
};

}  // namespace kelvane
