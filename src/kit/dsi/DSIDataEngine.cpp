#include "dsi/DSIDataEngine.h"

namespace Simba {
namespace DSI {

namespace {
// -1: no scope open on this thread; 0 / 1: the ODBC-3 flag of the innermost scope.
thread_local int t_creationOdbc3 = -1;
}  // namespace

DataEngineCreationScope::DataEngineCreationScope(bool isODBC3) : m_previous(t_creationOdbc3) {
    t_creationOdbc3 = isODBC3 ? 1 : 0;
}

DataEngineCreationScope::~DataEngineCreationScope() { t_creationOdbc3 = m_previous; }

DSIDataEngine::DSIDataEngine(DSIStatement* statement)
    : m_statement(statement), m_isODBC3(t_creationOdbc3 != 0) {}

DSIDataEngine::~DSIDataEngine() = default;

}  // namespace DSI
}  // namespace Simba
