#include "odbc/Statement.h"

#include "odbc/Connection.h"

namespace Simba {
namespace ODBC {

Statement::Statement(Connection* conn, std::unique_ptr<Simba::DSI::DSIStatement> dsiStmt)
    : Handle(HandleKind::Stmt), m_conn(conn), m_dsiStmt(std::move(dsiStmt)) {}

Statement::~Statement() = default;

SQLRETURN Statement::Cancel() {
    m_cancelRequested.store(true, std::memory_order_release);
    if (m_dsiStmt) m_dsiStmt->Cancel();
    return SQL_SUCCESS;
}

}  // namespace ODBC
}  // namespace Simba
