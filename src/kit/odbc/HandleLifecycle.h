// Creation and destruction of handle objects, shared by SQLAllocHandle, SQLFreeHandle,
// SQLFreeStmt(SQL_DROP) and SQLDisconnect.
#pragma once

#include <sql.h>

namespace Simba {
namespace ODBC {

class Connection;
class Statement;

// Creates, registers and lists a statement of `conn` (the caller holds the connection's lock).
Statement* CreateStatementHandle(Connection& conn);
// Unregisters, unlists and destroys a statement. Waits for a running SQLCancel on it to return.
void DestroyStatementHandle(Statement* stmt);
// Destroys every statement of the connection (SQLDisconnect).
void DestroyAllStatements(Connection& conn);

}  // namespace ODBC
}  // namespace Simba
