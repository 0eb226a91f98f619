// The process-wide DSI driver: created through DriverFactory on the first SQLAllocHandle, kept
// until the process ends.
#pragma once

#include <memory>

#include "base/ILogger.h"
#include "dsi/DSIDriver.h"

namespace Simba {
namespace ODBC {

class DriverHolder {
public:
    // The driver, created on first use; throws what DriverFactory throws.
    static Simba::DSI::DSIDriver& Get();
    // The driver log when a driver exists, else null. Never throws.
    static Simba::Support::ILogger* PeekLog() noexcept;
    // Installs a driver in place of the factory's (tests and the setup component).
    static void Install(std::unique_ptr<Simba::DSI::DSIDriver> driver);
};

}  // namespace ODBC
}  // namespace Simba
