// Includes that go downwards: each compiles with the include directories of the layer named by
// KELVANE_LAYER (so the tests above fail for the header they name, not for a broken command).
#include "base/ErrorException.h"
#include "dsi/DSIDriver.h"
#if KELVANE_LAYER >= 1
#include "win32/RegistryIni.h"
#endif
#if KELVANE_LAYER >= 2
#include "Core/KConnection.h"
#endif
