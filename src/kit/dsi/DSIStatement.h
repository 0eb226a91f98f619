// The DSI statement: one per SQL_HANDLE_STMT. It creates the statement's data engine the first
// time the statement needs it; the ODBC statement handle owns the data engine from then on.
#pragma once

#include <cstdint>

#include "base/ILogger.h"

namespace Simba {
namespace DSI {

class DSIConnection;
class DSIDataEngine;

class DSIStatement {
public:
    // `applyDefaults` sets the kit's default statement properties.
    explicit DSIStatement(DSIConnection* conn, bool applyDefaults = true) : m_connection(conn) {}
    virtual ~DSIStatement() = default;

    DSIStatement(const DSIStatement&) = delete;
    DSIStatement& operator=(const DSIStatement&) = delete;

    virtual DSIDataEngine* CreateDataEngine() = 0;
    // Cancellation reaches the driver through the query executor; these do nothing by default.
    virtual void Cancel() {}
    virtual void ClearCancel() {}
    // The application's query timeout (seconds, 0: none) for the catalog calls that follow and the
    // fetches of their rows; executions get theirs through the query executor.
    virtual void SetQueryTimeout(uint64_t seconds) { (void)seconds; }

    DSIConnection* GetParentConnection() const { return m_connection; }
    Simba::Support::ILogger* GetLog();

private:
    DSIConnection* m_connection;
};

}  // namespace DSI
}  // namespace Simba
