// The environment handle: owns the DSI environment and its connection handles' list.
#pragma once

#include <memory>
#include <vector>

#include "dsi/DSIEnvironment.h"
#include "odbc/Handle.h"

namespace Simba {
namespace ODBC {

class Connection;

class Environment : public Handle {
public:
    explicit Environment(std::unique_ptr<Simba::DSI::DSIEnvironment> dsiEnv);
    ~Environment() override;

    Simba::DSI::DSIEnvironment* GetDSIEnvironment() { return m_dsiEnv.get(); }

    SQLINTEGER GetOdbcVersion() const { return m_odbcVersion; }
    void SetOdbcVersion(SQLINTEGER v) { m_odbcVersion = v; }
    SQLINTEGER connectionPooling = SQL_CP_OFF;
    SQLINTEGER cpMatch = SQL_CP_STRICT_MATCH;

    // Connection handles allocated on this environment (guarded by the environment's lock).
    std::vector<Connection*>& GetConnections() { return m_connections; }

private:
    std::unique_ptr<Simba::DSI::DSIEnvironment> m_dsiEnv;
    SQLINTEGER m_odbcVersion = 0;  // unset until SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION)
    std::vector<Connection*> m_connections;
};

}  // namespace ODBC
}  // namespace Simba
