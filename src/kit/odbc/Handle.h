// The common part of every ODBC handle object: its kind, its lock, its diagnostics, and the
// registry that tells live handles from anything else the application passes in.
//
// A call pins the handle it acts on (Pin, under the registry's lock, so only a live handle can be
// pinned; or, calling again on the handle it used last, through the thread's slot, see Acquire)
// and unpins it when it returns. A handle is destroyed only after it was retired (taken out
// of the registry: no new call can pin it) and its pins are gone, so a call that another thread
// frees the handle under never touches freed memory.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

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

    // Calls in progress on this handle (see Pin).
    int Pins() const { return m_pins.load(std::memory_order_acquire); }
    void Unpin() { m_pins.fetch_sub(1, std::memory_order_acq_rel); }

    // Registers / unregisters the handle as live. Constructors and destructors of the concrete
    // handles do not do it: SQLAllocHandle registers a handle once it is fully built, SQLFreeHandle
    // unregisters it before destroying it.
    static void Register(Handle* h);
    static void Unregister(Handle* h);
    // `h` as a live handle of `kind`, or null. Only for a handle that cannot be freed meanwhile;
    // a call uses Pin.
    static Handle* Lookup(SQLHANDLE h, HandleKind kind);
    // `h` as a live handle of `kind`, pinned (the caller unpins it), or null.
    static Handle* Pin(SQLHANDLE h, HandleKind kind);
    // The same for a call (PinnedHandle): a thread that calls on the handle it used last takes it
    // without the registry's lock, announced in the thread's slot (fastSlot set); Release ends the
    // use either way.
    static Handle* Acquire(SQLHANDLE h, HandleKind kind, std::atomic<const void*>*& fastSlot);
    static void Release(Handle* h, std::atomic<const void*>* fastSlot);
    // Whether a call is in progress on any of the handles.
    static bool InUse(const std::vector<Handle*>& handles);

    // Takes the handles (nulls allowed) out of the registry: no call can pin them any more. True
    // when the first one was live (of two threads retiring a handle, one sees true).
    static bool Retire(const std::vector<Handle*>& handles);
    // Waits until no call is in progress on any of the retired handles; `whileInUse`, when given,
    // is called at once and then every 50 ms while one is. The caller holds no lock such a call may
    // wait for, and no call in progress on them itself.
    static void WaitUnpinned(const std::vector<Handle*>& handles, const std::function<void()>& whileInUse = nullptr);
    // Retires the handles when all of them are live and none has a call in progress; otherwise
    // changes nothing and returns false. A handle already retired is being freed by a call on
    // another thread, which counts as a call in progress.
    static bool RetireIfIdle(const std::vector<Handle*>& handles);

private:
    static Handle* LookupUnlocked(SQLHANDLE h, HandleKind kind);

    HandleKind m_kind;
    Diagnostics m_diags;
    std::recursive_mutex m_mutex;
    std::atomic<bool> m_executing{false};
    std::atomic<int> m_pins{0};
};

// Holds a pin for a scope.
class PinnedHandle {
public:
    PinnedHandle(SQLHANDLE h, HandleKind kind) : m_handle(Handle::Acquire(h, kind, m_fastSlot)) {}
    ~PinnedHandle() {
        if (m_handle) Handle::Release(m_handle, m_fastSlot);
    }
    PinnedHandle(const PinnedHandle&) = delete;
    PinnedHandle& operator=(const PinnedHandle&) = delete;
    Handle* get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    std::atomic<const void*>* m_fastSlot = nullptr;
    Handle* m_handle;
};

}  // namespace ODBC
}  // namespace Simba
