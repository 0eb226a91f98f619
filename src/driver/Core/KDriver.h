// The driver object: installs the driver log, registers the message file and sets the driver
// properties.
#pragma once

#include "dsi/DSIDriver.h"

namespace KelvaneODBC {

class KDriver : public Simba::DSI::DSIDriver {
public:
    KDriver();
    ~KDriver() override;
    Simba::DSI::DSIEnvironment* CreateEnvironment() override;

private:
    void SetDriverProperties();
};

}  // namespace KelvaneODBC
