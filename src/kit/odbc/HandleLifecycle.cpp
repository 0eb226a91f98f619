#include "odbc/HandleLifecycle.h"

#include <memory>
#include <vector>

#include "dsi/DSIConnection.h"
#include "dsi/DSIStatement.h"
#include "odbc/Connection.h"
#include "odbc/Descriptor.h"
#include "odbc/DescriptorLifecycle.h"
#include "odbc/Statement.h"

namespace Simba {
namespace ODBC {

Statement* CreateStatementHandle(Connection& conn) {
    std::unique_ptr<Simba::DSI::DSIStatement> dsi(conn.GetDSIConnection()->CreateStatement());
    std::unique_ptr<Statement> stmt(new Statement(&conn, std::move(dsi)));
    // Statement attributes the application set on the connection are the statement's defaults.
    for (const auto& kv : conn.statementAttrDefaults) {
        try {
            stmt->SetAttr(kv.first, reinterpret_cast<SQLPOINTER>(kv.second), 0);
        } catch (...) {
            // A value the statement refuses leaves its own default.
        }
    }
    stmt->GetDiagnostics().Clear();
    conn.AddStatement(stmt.get());
    Handle::Register(stmt.get());
    return stmt.release();
}

std::vector<Handle*> StatementHandles(Statement* stmt) {
    std::vector<Handle*> handles{stmt};
    for (Descriptor* d : stmt->ImplicitDescriptors()) handles.push_back(d);
    return handles;
}

SQLRETURN FreeStatementHandle(SQLHANDLE h) {
    Statement* stmt;
    std::vector<Handle*> handles;
    {
        PinnedHandle pin(h, HandleKind::Stmt);
        if (!pin) return SQL_INVALID_HANDLE;
        stmt = static_cast<Statement*>(pin.get());
        handles = StatementHandles(stmt);
        // Of two threads freeing the statement at once, the one that retires it destroys it.
        if (!Handle::Retire(handles)) return SQL_INVALID_HANDLE;
    }
    // A call still running on the statement (or its descriptors) from another thread finishes first.
    // An execution or fetch running on the statement is of no use any more: it is cancelled (as
    // SQLCancel does) so the wait is short, and again while it runs, because a cancel that comes
    // before the call has anything to stop (while it prepares, say) is lost. Only this thread
    // destroys the statement.
    Handle::WaitUnpinned(handles, [stmt] {
        if (Handle::InUse({stmt})) stmt->Cancel();
    });
    // Until the statement is gone its connection counts it as in use: SQLDisconnect on another
    // thread is refused meanwhile and does not destroy the connection's side under it.
    Connection* conn = stmt->GetConnection();
    conn->RemoveStatement(stmt);
    delete stmt;
    conn->StatementDestroyed();
    return SQL_SUCCESS;
}

bool DestroyAllStatementsIfIdle(Connection& conn) {
    std::vector<Statement*> statements;
    // With the list locked no listed statement can be destroyed. One that another thread frees is
    // still listed but retired, or being destroyed: either refuses the request, as a call in
    // progress on any of the handles does; otherwise none can start now.
    const bool idle = conn.TakeStatementsIf(
        [&conn](const std::vector<Statement*>& listed) {
            std::vector<Handle*> handles;
            for (Statement* s : listed) {
                const std::vector<Handle*> own = StatementHandles(s);
                handles.insert(handles.end(), own.begin(), own.end());
            }
            for (Descriptor* d : ApplicationDescriptorsOf(conn)) handles.push_back(d);
            return Handle::RetireIfIdle(handles);
        },
        statements);
    if (!idle) return false;
    for (Statement* s : statements) delete s;
    DestroyAllDescriptors(conn);
    return true;
}

}  // namespace ODBC
}  // namespace Simba
