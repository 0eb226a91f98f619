// The driver object: installs the driver log, registers the message file and sets the driver
// properties.
#pragma once

#include "base/FileLogger.h"
#include "dsi/DSIDriver.h"

namespace KelvaneODBC {

class KDriver : public Simba::DSI::DSIDriver {
public:
    KDriver();
    ~KDriver() override;
    Simba::DSI::DSIEnvironment* CreateEnvironment() override;

    // The file logger's settings, read from the driver-wide settings file now.
    static Simba::Support::FileLoggerSettings LogSettings();

private:
    void SetDriverProperties();
};

}  // namespace KelvaneODBC
