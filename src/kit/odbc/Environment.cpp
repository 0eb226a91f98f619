/*
 * Builds the environment handle, which takes over ownership of the DSI environment.
 */
#include "odbc/Environment.h"

namespace Simba {
namespace ODBC {

Environment::Environment(std::unique_ptr<Simba::DSI::DSIEnvironment> dsiEnv) : Handle(HandleKind::Env), m_dsiEnv(std::move(dsiEnv)) {}
Environment::~Environment() = default;

}  // namespace ODBC
}  // namespace Simba
