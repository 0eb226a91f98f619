// A kit source that includes a win32 header: not found with the kit's include directories.
#include "win32/RegistryIni.h"
