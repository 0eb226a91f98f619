/*
 * Declares the environment that sits between the driver and the connections it creates.
 */
#pragma once

#include "dsi/DSIEnvironment.h"

namespace KelvaneODBC {

class KDriver;

class KEnvironment : public Simba::DSI::DSIEnvironment {
public:
    explicit KEnvironment(KDriver* driver);
    ~KEnvironment() override;
    Simba::DSI::DSIConnection* CreateConnection() override;
};

}  // namespace KelvaneODBC
