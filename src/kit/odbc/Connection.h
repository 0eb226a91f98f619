// The connection handle: owns the DSI connection and keeps the list of its statement handles.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dsi/DSIConnection.h"
#include "odbc/Handle.h"

namespace Simba {
namespace ODBC {

class Environment;
class Statement;

class Connection : public Handle {
public:
    Connection(Environment* env, std::unique_ptr<Simba::DSI::DSIConnection> dsiConn);
    ~Connection() override;

    Environment* GetEnvironment() const { return m_env; }
    Simba::DSI::DSIConnection* GetDSIConnection() { return m_dsiConn.get(); }

    bool IsConnected() const { return m_connected; }
    void SetConnected(bool v) { m_connected = v; }

    // Statement handles of this connection. Guarded by its own small lock, so a statement call
    // never needs the connection's call lock to add or remove itself. A statement leaves the list
    // before it is destroyed (so a listed statement is never destroyed while the lock is held) and
    // counts as being destroyed until StatementDestroyed.
    void AddStatement(Statement* s);
    void RemoveStatement(Statement* s);
    void StatementDestroyed();
    // Calls fn with the list, the lock held.
    template <class F>
    void WithStatements(F&& fn) {
        std::lock_guard<std::mutex> lock(m_stmtListMutex);
        fn(static_cast<const std::vector<Statement*>&>(m_statements));
    }
    // Moves the whole list into `taken` when no statement is being destroyed and `mayTake`, called
    // on the list with the lock held, agrees; otherwise changes nothing and returns false.
    bool TakeStatementsIf(const std::function<bool(const std::vector<Statement*>&)>& mayTake,
                          std::vector<Statement*>& taken);

    // Connection attributes the kit keeps itself.
    SQLUINTEGER accessMode = SQL_MODE_READ_WRITE;
    SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
    SQLUINTEGER loginTimeout = 0;
    SQLUINTEGER connectionTimeout = 0;
    SQLUINTEGER packetSize = 0;
    SQLUINTEGER txnIsolation = SQL_TXN_READ_COMMITTED;
    SQLUINTEGER metadataId = SQL_FALSE;
    SQLUINTEGER asyncEnable = SQL_ASYNC_ENABLE_OFF;
    SQLUINTEGER odbcCursors = SQL_CUR_USE_DRIVER;
    SQLUINTEGER trace = SQL_OPT_TRACE_OFF;
    simba_wstring currentCatalog;
    simba_wstring traceFile;
    simba_wstring translateLib;
    SQLUINTEGER translateOption = 0;
    SQLUINTEGER quietMode = 0;
    // Statement attributes set on the connection: the defaults of its new statements.
    std::map<SQLINTEGER, SQLULEN> statementAttrDefaults;
    // Settings gathered by SQLBrowseConnect between its calls.
    Simba::DSI::DSIConnSettingRequestMap browseSettings;

private:
    Environment* m_env;
    std::unique_ptr<Simba::DSI::DSIConnection> m_dsiConn;
    bool m_connected = false;
    std::mutex m_stmtListMutex;
    std::vector<Statement*> m_statements;
    int m_destroying = 0;
};

}  // namespace ODBC
}  // namespace Simba
