/*
 * Gives each statement its own cancel state and shares it with the data engine it creates. Cancel
 * and SetQueryTimeout act on that same object, so they reach the engine's catalog calls.
 */
#include "Core/KStatement.h"

#include "Core/KConnection.h"
#include "DataEngine/KDataEngine.h"
#include "base/ErrorException.h"

namespace KelvaneODBC {

KStatement::KStatement(KConnection* conn, kelvane::Interface* iface)
    : Simba::DSI::DSIStatement(conn, true), m_interface(iface) {
    GetLog()->LogFunctionEntrance("KelvaneODBC", "KStatement", "KStatement");
}

KStatement::~KStatement() = default;

Simba::DSI::DSIDataEngine* KStatement::CreateDataEngine() {
    GetLog()->LogFunctionEntrance("KelvaneODBC", "KStatement", "CreateDataEngine");
    // The engine gets the address of a member, so it must not use it after this statement is
    // destroyed.
    return new KDataEngine(this, m_interface, &m_catalogCancel);
}

void KStatement::Cancel() { m_catalogCancel.Cancel(); }

void KStatement::SetQueryTimeout(uint64_t seconds) { m_catalogCancel.SetTimeout(seconds); }

}  // namespace KelvaneODBC
