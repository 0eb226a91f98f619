// The call funnel: every exported ODBC function is a one-liner into CallFunnel::Run.
//
//   SQLRETURN SQL_API SQLFoo(SQLHSTMT h, ...) {
//       return CallFunnel::Run<Statement>(h, "SQLFoo", [&](Statement& s) -> SQLRETURN { ... });
//   }
//
// Run
//   1. checks that `h` is a live handle of the right kind (else SQL_INVALID_HANDLE, nothing touched)
//      and pins it for the call (see Handle::Pin: freeing it from another thread waits or is refused);
//   2. takes the handle's call lock for the whole call (the driver manager serialises calls per
//      handle too, but applications may share a handle between threads);
//   3. clears the handle's diagnostics (unless kKeepDiagnostics: SQLGetDiagRec/Field, SQLError);
//   4. marks the handle executing, runs the body;
//   5. turns every exception into a diagnostic record: ErrorException with its SQLSTATE and message
//      text, std::bad_alloc as HY001, anything else as HY000; the result is then SQL_ERROR;
//   6. promotes SQL_SUCCESS to SQL_SUCCESS_WITH_INFO when the body left warnings behind.
// The body posts its own warnings/errors on handle.GetDiagnostics() and returns the code.
// Nothing ever leaves Run as an exception.
//
// SQLCancel must reach a running statement without waiting on its call lock: it uses
// CallFunnel::RunUnlocked, which pins the handle (SQLFreeHandle waits) but does not take
// the call lock and does not touch the diagnostics of the running call.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <mutex>
#include <new>
#include <type_traits>

#include "base/ErrorException.h"
#include "odbc/Handle.h"

namespace Simba {
namespace ODBC {

class Environment;
class Connection;
class Statement;
class Descriptor;

template <class T> struct HandleKindOf;
template <> struct HandleKindOf<Environment> { static constexpr HandleKind value = HandleKind::Env; };
template <> struct HandleKindOf<Connection> { static constexpr HandleKind value = HandleKind::Dbc; };
template <> struct HandleKindOf<Statement> { static constexpr HandleKind value = HandleKind::Stmt; };
template <> struct HandleKindOf<Descriptor> { static constexpr HandleKind value = HandleKind::Desc; };

class CallFunnel {
public:
    enum Flags : unsigned {
        kDefault = 0,
        kKeepDiagnostics = 1,  // diagnostic functions read the previous call's records
    };

    template <class T, class F>
    static SQLRETURN Run(SQLHANDLE h, const char* functionName, F&& body, unsigned flags = kDefault) {
        PinnedHandle pin(h, HandleKindOf<T>::value);
        if (!pin) return SQL_INVALID_HANDLE;
        T& handle = static_cast<T&>(*pin.get());
        std::lock_guard<std::recursive_mutex> lock(handle.GetMutex());
        return RunLocked(handle, functionName, std::forward<F>(body), flags);
    }

    // For SQLCancel: no call lock, diagnostics untouched; the handle cannot be freed meanwhile.
    template <class T, class F>
    static SQLRETURN RunUnlocked(SQLHANDLE h, const char* functionName, F&& body) {
        PinnedHandle pin(h, HandleKindOf<T>::value);
        if (!pin) return SQL_INVALID_HANDLE;
        try {
            return body(static_cast<T&>(*pin.get()));
        } catch (...) {
            return SQL_ERROR;
        }
    }

    // The same steps on a handle already found and locked (for calls that act on a second handle).
    template <class T, class F>
    static SQLRETURN RunLocked(T& handle, const char* functionName, F&& body, unsigned flags = kDefault) {
        Diagnostics& diags = handle.GetDiagnostics();
        if (!(flags & kKeepDiagnostics)) diags.Clear();
        bool wasExecuting = handle.IsExecuting();
        handle.SetExecuting(true);
        SQLRETURN rc = SQL_ERROR;
        try {
            TraceEntry(functionName);
            rc = body(handle);
        } catch (const ErrorException& e) {
            rc = ReportError(diags, functionName, e);
        } catch (const std::bad_alloc&) {
            rc = ReportOutOfMemory(diags);
        } catch (const std::exception& e) {
            rc = ReportUnexpected(diags, functionName, e.what());
        } catch (...) {
            rc = ReportUnexpected(diags, functionName, "unknown exception");
        }
        handle.SetExecuting(wasExecuting);
        if (rc == SQL_SUCCESS && diags.HasWarnings() && !(flags & kKeepDiagnostics)) rc = SQL_SUCCESS_WITH_INFO;
        if (!(flags & kKeepDiagnostics)) diags.SetReturnCode(rc);
        return rc;
    }

private:
    static void TraceEntry(const char* functionName) noexcept;
    static SQLRETURN ReportError(Diagnostics& diags, const char* functionName, const ErrorException& e) noexcept;
    static SQLRETURN ReportOutOfMemory(Diagnostics& diags) noexcept;
    static SQLRETURN ReportUnexpected(Diagnostics& diags, const char* functionName, const char* what) noexcept;
};

}  // namespace ODBC
}  // namespace Simba
