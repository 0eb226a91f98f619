// The DSI environment: one per SQL_HANDLE_ENV; creates connections.
#pragma once

#include "base/ErrorException.h"
#include "base/ILogger.h"

namespace Simba {
namespace DSI {

class DSIDriver;
class DSIConnection;

class DSIEnvironment {
public:
    explicit DSIEnvironment(DSIDriver* driver) : m_driver(driver) {}
    virtual ~DSIEnvironment() = default;

    DSIEnvironment(const DSIEnvironment&) = delete;
    DSIEnvironment& operator=(const DSIEnvironment&) = delete;

    virtual DSIConnection* CreateConnection() = 0;

    DSIDriver* GetParentDriver() const { return m_driver; }
    // The environment's log: the driver log.
    virtual Simba::Support::ILogger* GetLog();

private:
    DSIDriver* m_driver;
};

}  // namespace DSI
}  // namespace Simba
