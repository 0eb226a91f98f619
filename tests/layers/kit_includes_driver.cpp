// A kit source that includes a driver header. Compiled with the kit's include directories, it must
// fail: the driver's headers are not on the kit's include path.
#include "Core/KConnection.h"
