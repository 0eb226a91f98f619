// SQLAllocHandle and SQLFreeHandle for environments, connections and statements.
#include <memory>

#include "dsi/DSIDriver.h"
#include "base/KitError.h"
#include "dsi/DSIEnvironment.h"
#include "dsi/DSIMessageSource.h"
#include "odbc/CallFunnel.h"
#include "odbc/Connection.h"
#include "odbc/DescriptorLifecycle.h"
#include "odbc/DriverHolder.h"
#include "odbc/Environment.h"
#include "odbc/Export.h"
#include "odbc/HandleLifecycle.h"
#include "odbc/Statement.h"

using namespace Simba::ODBC;
using Simba::Support::ErrorException;

namespace {

// Allocates in steps that can each throw, and the unique_ptrs destroy whatever exists so far when
// one does. The output is set to null before the work starts, so a failed call leaves a null
// handle and not a stale one.
SQLRETURN AllocEnv(SQLHANDLE* out) {
    if (!out) return SQL_ERROR;
    *out = SQL_NULL_HANDLE;
    try {
        Simba::DSI::DSIDriver& driver = DriverHolder::Get();
        std::unique_ptr<Simba::DSI::DSIEnvironment> dsi(driver.CreateEnvironment());
        std::unique_ptr<Environment> env(new Environment(std::move(dsi)));
        // Registered while env still owns the object: if registration throws, the environment is
        // destroyed and no handle has been handed out.
        Handle::Register(env.get());
        *out = static_cast<Handle*>(env.release());
        return SQL_SUCCESS;
    } catch (...) {
        // There is no handle yet to carry a diagnostic; the driver manager reports IM004.
        return SQL_ERROR;
    }
}

// Runs as a call on the parent environment, so its errors are raised against that environment; the
// new connection has no handle yet.
SQLRETURN AllocDbc(SQLHANDLE envHandle, SQLHANDLE* out) {
    return CallFunnel::Run<Environment>(envHandle, "SQLAllocHandle", [&](Environment& env) -> SQLRETURN {
        if (!out) ThrowKit(KitError::InvalidNullPointer);
        *out = SQL_NULL_HANDLE;
        // Zero means the application has not chosen an ODBC version yet. It must do so before the
        // first connection, because statements later read the version through their connection's
        // environment.
        if (env.GetOdbcVersion() == 0)
            ThrowKit(KitError::OdbcVersionNotSet);
        std::unique_ptr<Simba::DSI::DSIConnection> dsi(env.GetDSIEnvironment()->CreateConnection());
        std::unique_ptr<Connection> conn(new Connection(&env, std::move(dsi)));
        // The list holds a plain pointer and does not own the connection. FreeEnv refuses to run
        // while the list has entries, and FreeDbc takes the entry out again.
        env.GetConnections().push_back(conn.get());
        Handle::Register(conn.get());
        *out = static_cast<Handle*>(conn.release());
        return SQL_SUCCESS;
    });
}

SQLRETURN AllocStmt(SQLHANDLE connHandle, SQLHANDLE* out) {
    return CallFunnel::Run<Connection>(connHandle, "SQLAllocHandle", [&](Connection& conn) -> SQLRETURN {
        if (!out) ThrowKit(KitError::InvalidNullPointer);
        *out = SQL_NULL_HANDLE;
        // A statement is made from the open data source connection, so the connection must be
        // connected first.
        if (!conn.IsConnected())
            ThrowKit(KitError::ConnNotOpen);
        *out = static_cast<Handle*>(CreateStatementHandle(conn));
        return SQL_SUCCESS;
    });
}

// Freeing an environment or a connection: the call that frees it retires it (no further call can
// start on it); once that call has returned, calls that other threads started before are waited for.
SQLRETURN FreeEnv(SQLHANDLE h) {
    Environment* env = nullptr;
    SQLRETURN rc = CallFunnel::Run<Environment>(h, "SQLFreeHandle", [&](Environment& e) -> SQLRETURN {
        // Connections point back to their environment, so it may go only after FreeDbc has removed
        // each of them.
        if (!e.GetConnections().empty())
            ThrowKit(KitError::FuncSequenceError);
        // Retire fails when another thread has already retired the handle; that thread destroys
        // the object and this call must not touch it again.
        if (!Handle::Retire({&e})) return SQL_INVALID_HANDLE;
        // Set only after a successful Retire, so a non-null env after the funnel means that this
        // call owns the destruction.
        env = &e;
        return SQL_SUCCESS;
    });
    if (rc != SQL_SUCCESS || !env) return rc;
    // Waiting and deleting happen outside the funnel, which still uses the environment until Run
    // returns.
    Handle::WaitUnpinned({env});
    delete env;
    return rc;
}

// Same retire, wait, destroy sequence as FreeEnv, followed by unlisting from the environment.
SQLRETURN FreeDbc(SQLHANDLE h) {
    Connection* conn = nullptr;
    SQLRETURN rc = CallFunnel::Run<Connection>(h, "SQLFreeHandle", [&](Connection& c) -> SQLRETURN {
        // SQLDisconnect must come first; an open connection is refused and stays usable.
        if (c.IsConnected())
            ThrowKit(KitError::FuncSequenceError);
        if (!Handle::Retire({&c})) return SQL_INVALID_HANDLE;
        conn = &c;
        return SQL_SUCCESS;
    });
    if (rc != SQL_SUCCESS || !conn) return rc;
    Handle::WaitUnpinned({conn});
    // Statements and descriptors left by a connection that never connected (or failed to) go too.
    DestroyAllStatementsIfIdle(*conn);
    DestroyAllDescriptors(*conn);
    Environment* env = conn->GetEnvironment();
    {
        // The funnel call above was on the connection, so the environment's own lock is taken
        // here; AllocDbc on another thread may be adding to the same list.
        std::lock_guard<std::recursive_mutex> lock(env->GetMutex());
        auto& list = env->GetConnections();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == conn) {
                list.erase(it);
                break;
            }
        }
    }
    delete conn;
    return SQL_SUCCESS;
}

// FreeStatementHandle does its own pinning and does not go through CallFunnel, so exceptions are
// stopped here before they reach the C caller.
SQLRETURN FreeStmt(SQLHANDLE h) {
    try {
        return FreeStatementHandle(h);
    } catch (...) {
        return SQL_ERROR;
    }
}

}  // namespace

// inputHandle is the parent: ignored for an environment, an environment for a connection, and a
// connection for statements and descriptors.
KELVANE_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT handleType, SQLHANDLE inputHandle, SQLHANDLE* outputHandle) {
    switch (handleType) {
        case SQL_HANDLE_ENV: return AllocEnv(outputHandle);
        case SQL_HANDLE_DBC: return AllocDbc(inputHandle, outputHandle);
        case SQL_HANDLE_STMT: return AllocStmt(inputHandle, outputHandle);
        case SQL_HANDLE_DESC:
            return CallFunnel::Run<Connection>(inputHandle, "SQLAllocHandle", [&](Connection& conn) -> SQLRETURN {
                if (!outputHandle)
                    ThrowKit(KitError::InvalidNullPointer);
                *outputHandle = static_cast<Handle*>(CreateDescriptorHandle(conn));
                return SQL_SUCCESS;
            });
        default: return SQL_ERROR;
    }
}

// Each type has its own teardown, so handleType must match what the handle was allocated as.
KELVANE_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle) {
    switch (handleType) {
        case SQL_HANDLE_ENV: return FreeEnv(handle);
        case SQL_HANDLE_DBC: return FreeDbc(handle);
        case SQL_HANDLE_STMT: return FreeStmt(handle);
        case SQL_HANDLE_DESC: return FreeDescriptorHandle(handle);
        default: return SQL_INVALID_HANDLE;
    }
}
