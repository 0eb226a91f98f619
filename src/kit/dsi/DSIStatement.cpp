#include "dsi/DSIStatement.h"

#include "dsi/DSIConnection.h"

namespace Simba {
namespace DSI {

Simba::Support::ILogger* DSIStatement::GetLog() { return m_connection->GetLog(); }

}  // namespace DSI
}  // namespace Simba
