#pragma once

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

private:
    kelvane::Interface* m_interface;  // not owned: the connection owns it
};

}  // namespace KelvaneODBC
