/*
 * Links driver and connections: the environment is built on its driver, and each connection it
 * creates gets a pointer back to it, with both steps logged.
 */
#include "Core/KEnvironment.h"

#include "Core/KConnection.h"
#include "Core/KDriver.h"

namespace KelvaneODBC {

KEnvironment::KEnvironment(KDriver* driver) : Simba::DSI::DSIEnvironment(driver) {
    GetLog()->LogFunctionEntrance("KelvaneODBC", "KEnvironment", "KEnvironment");
}

KEnvironment::~KEnvironment() = default;

Simba::DSI::DSIConnection* KEnvironment::CreateConnection() {
    GetLog()->LogFunctionEntrance("KelvaneODBC", "KEnvironment", "CreateConnection");
    return new KConnection(this);
}

}  // namespace KelvaneODBC
