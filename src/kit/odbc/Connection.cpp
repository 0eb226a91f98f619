/*
 * Keeps the connection's statement list and a count of statements that have left it but still
 * await destruction, both under one mutex, so that TakeStatementsIf empties the list only when
 * that count is zero.
 */
#include "odbc/Connection.h"

#include <algorithm>

namespace Simba {
namespace ODBC {

Connection::Connection(Environment* env, std::unique_ptr<Simba::DSI::DSIConnection> dsiConn)
    : Handle(HandleKind::Dbc), m_env(env), m_dsiConn(std::move(dsiConn)) {}

Connection::~Connection() = default;

void Connection::AddStatement(Statement* s) {
    std::lock_guard<std::mutex> lock(m_stmtListMutex);
    m_statements.push_back(s);
}

void Connection::RemoveStatement(Statement* s) {
    std::lock_guard<std::mutex> lock(m_stmtListMutex);
    m_statements.erase(std::remove(m_statements.begin(), m_statements.end(), s), m_statements.end());
    // Rises even when s was not listed, so each call needs one later StatementDestroyed.
    ++m_destroying;
}

void Connection::StatementDestroyed() {
    std::lock_guard<std::mutex> lock(m_stmtListMutex);
    --m_destroying;
}

bool Connection::TakeStatementsIf(const std::function<bool(const std::vector<Statement*>&)>& mayTake,
                                  std::vector<Statement*>& taken) {
    std::lock_guard<std::mutex> lock(m_stmtListMutex);
    if (m_destroying > 0 || !mayTake(m_statements)) return false;
    taken = std::move(m_statements);
    // A moved-from vector has unspecified contents; clear makes it empty for certain.
    m_statements.clear();
    return true;
}

}  // namespace ODBC
}  // namespace Simba
