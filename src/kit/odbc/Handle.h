// The common part of every ODBC handle object: its kind, its lock, its diagnostics, and the
// registry that tells live handles from anything else the application passes in.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <mutex>

#include "odbc/Diagnostics.h"

namespace Simba {
namespace ODBC {

enum class HandleKind : SQLSMALLINT {
    Env = SQL_HANDLE_ENV,
    Dbc = SQL_HANDLE_DBC,
    Stmt = SQL_HANDLE_STMT,
    Desc = SQL_HANDLE_DESC,
};

class Handle {
public:
    explicit Handle(HandleKind kind);
    virtual ~Handle();

    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HandleKind GetKind() const { return m_kind; }
    Diagnostics& GetDiagnostics() { return m_diags; }
    // Taken by the call funnel for the whole of each call on this handle.
    std::recursive_mutex& GetMutex() { return m_mutex; }
    // True while a call runs on this handle (set by the funnel); read without the lock.
    bool IsExecuting() const { return m_executing.load(std::memory_order_acquire); }
    void SetExecuting(bool v) { m_executing.store(v, std::memory_order_release); }

    // Registers / unregisters the handle as live. Constructors and destructors of the concrete
    // handles do not do it: SQLAllocHandle registers a handle once it is fully built, SQLFreeHandle
    // unregisters it before destroying it.
    static void Register(Handle* h);
    static void Unregister(Handle* h);
    // `h` as a live handle of `kind`, or null.
    static Handle* Lookup(SQLHANDLE h, HandleKind kind);

    // Runs `fn` with the live handle of `kind` while it cannot be freed (SQLFreeHandle waits).
    // Used by SQLCancel, which must not wait on the handle's own lock. Returns false when `h` is
    // not a live handle of that kind.
    template <class F>
    static bool WithLiveHandle(SQLHANDLE h, HandleKind kind, F&& fn);

private:
    static Handle* LookupUnlocked(SQLHANDLE h, HandleKind kind);
    static bool LockRegistryShared();
    static void UnlockRegistryShared();

    HandleKind m_kind;
    Diagnostics m_diags;
    std::recursive_mutex m_mutex;
    std::atomic<bool> m_executing{false};
};

template <class F>
bool Handle::WithLiveHandle(SQLHANDLE h, HandleKind kind, F&& fn) {
    if (!LockRegistryShared()) return false;
    struct Unlock { ~Unlock() { Handle::UnlockRegistryShared(); } } unlock;
    Handle* found = LookupUnlocked(h, kind);
    if (!found) return false;
    fn(*found);
    return true;
}

}  // namespace ODBC
}  // namespace Simba
