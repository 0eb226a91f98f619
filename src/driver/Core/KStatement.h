#pragma once

#include "DataEngine/KCatalogCancel.h"
#include "dsi/DSIStatement.h"

namespace kelvane {
class Interface;
}

namespace KelvaneODBC {

class KConnection;

class KStatement : public Simba::DSI::DSIStatement {
public:
    KStatement(KConnection* conn, kelvane::Interface* iface);
    ~KStatement() override;
    Simba::DSI::DSIDataEngine* CreateDataEngine() override;

    kelvane::Interface* GetInterface() const { return m_interface; }

    // SQLCancel, from any thread: ends a running catalog call (queries are cancelled through
    // their executor).
    void Cancel() override;
    // The query timeout of the catalog calls that follow (and of the fetches of their rows).
    void SetQueryTimeout(uint64_t seconds) override;

private:
    kelvane::Interface* m_interface;  // not owned: the connection owns it
    KCatalogCancel m_catalogCancel;
};

}  // namespace KelvaneODBC
