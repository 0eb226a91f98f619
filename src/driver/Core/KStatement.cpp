#include "Core/KStatement.h"

#include "Core/KConnection.h"
#include "core/ErrorException.h"

namespace KelvaneODBC {

KStatement::KStatement(KConnection* conn, kelvane::Interface* iface)
    : Simba::DSI::DSIStatement(conn, true), m_interface(iface) {
    GetLog()->LogFunctionEntrance("KelvaneODBC", "KStatement", "KStatement");
}

KStatement::~KStatement() = default;

Simba::DSI::DSIDataEngine* KStatement::CreateDataEngine() {
    GetLog()->LogFunctionEntrance("KelvaneODBC", "KStatement", "CreateDataEngine");
    // The data engine comes with the execution layer.
    throw ErrorException(Simba::Support::DIAG_DRIVER_NOT_CAPABLE, 1, "NotImplemented", {"CreateDataEngine"});
}

}  // namespace KelvaneODBC
