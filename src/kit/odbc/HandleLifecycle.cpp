#include "odbc/HandleLifecycle.h"

#include <memory>

#include "dsi/DSIConnection.h"
#include "dsi/DSIStatement.h"
#include "odbc/Connection.h"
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

void DestroyStatementHandle(Statement* stmt) {
    if (!stmt) return;
    Handle::Unregister(stmt);
    stmt->GetConnection()->RemoveStatement(stmt);
    {
        // A call still running on the statement from another thread finishes first.
        std::lock_guard<std::recursive_mutex> lock(stmt->GetMutex());
    }
    delete stmt;
}

void DestroyAllStatements(Connection& conn) {
    for (Statement* s : conn.GetStatements()) DestroyStatementHandle(s);
}

}  // namespace ODBC
}  // namespace Simba
