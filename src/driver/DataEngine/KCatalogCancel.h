// SQLCancel of a catalog function (SQLTables, SQLColumns, ...). A statement's catalog calls, and
// the listing requests their rows need later during SQLFetch, run inside Run: every transfer they
// start watches the flag (through CancelScope, handed on to worker threads and to the metadata
// queries some engines run). SQLCancel from another thread sets the flag while a call runs: the
// request in flight is aborted, no further one is sent, and the call ends with HY008. A cancel
// while no call runs changes nothing, so it never ends a later call. With a query timeout, the
// requests of each outermost call end by it (HYT00).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace KelvaneODBC {

class KCatalogCancel {
public:
    KCatalogCancel() = default;
    KCatalogCancel(const KCatalogCancel&) = delete;
    KCatalogCancel& operator=(const KCatalogCancel&) = delete;

    // Runs body as (part of) a catalog call. When the call is cancelled, whatever body throws
    // becomes HY008 ("KRequestCancelled" unless it is a cancel error already). Calls may nest.
    void Run(const std::function<void()>& body);
    // SQLCancel, from any thread: marks the running call cancelled; returns at once.
    void Cancel();
    // The query timeout of each outermost call from now on (seconds, 0: none).
    void SetTimeout(uint64_t seconds) { m_timeoutSec.store(seconds); }

private:
    std::mutex m_mutex;
    int m_depth = 0;  // calls running (nested ones included)
    std::atomic<bool> m_flag{false};
    std::atomic<uint64_t> m_timeoutSec{0};
};

// Runs body through cancel, or directly when there is none (a data engine without a driver
// statement, as in unit tests).
inline void RunCatalogCall(KCatalogCancel* cancel, const std::function<void()>& body) {
    if (cancel) {
        cancel->Run(body);
    } else {
        body();
    }
}

}  // namespace KelvaneODBC
