// The one function that builds the service command client of the chosen engine from what Connect
// gathered.
#pragma once

#include "Core/KConnection.h"
#include "kelvane/EngineClientSettings.h"

namespace KelvaneODBC {

// Builds the command client for settings.dialect. Failures are exceptions; the connection stays
// not connected.
InterfacePtr CreateEngineClient(EngineClientSettings& settings);

// Replaces the builder Connect uses (tests check what Connect hands over); null restores
// CreateEngineClient. Returns the previous replacement.
using EngineClientBuilder = InterfacePtr (*)(EngineClientSettings& settings);
EngineClientBuilder SetEngineClientBuilder(EngineClientBuilder builder);
// The builder Connect uses.
InterfacePtr BuildEngineClient(EngineClientSettings& settings);

}  // namespace KelvaneODBC
