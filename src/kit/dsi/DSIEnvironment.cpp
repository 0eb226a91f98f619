#include "dsi/DSIEnvironment.h"

#include "dsi/DSIDriver.h"

namespace Simba {
namespace DSI {

Simba::Support::ILogger* DSIEnvironment::GetLog() { return m_driver->GetDriverLog(); }

}  // namespace DSI
}  // namespace Simba
