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
// SQLFreeHandle(SQL_HANDLE_STMT) and SQLFreeStmt(SQL_DROP): retires the statement and its implicit
// descriptors, cancels a call running on it from another thread until it ends and waits for the
// calls still running on them (SQLCancel included), then unlists and destroys it.
// SQL_INVALID_HANDLE when `h` is no live statement.
SQLRETURN FreeStatementHandle(SQLHANDLE h);
// SQLDisconnect: destroys every statement and application descriptor of the connection, unless a
// call runs on one of them on another thread (freeing one included); then nothing is destroyed and
// the result is false.
bool DestroyAllStatementsIfIdle(Connection& conn);

}  // namespace ODBC
}  // namespace Simba
