// A win32 source that includes a driver header: not found with win32's include directories.
#include "Core/KConnection.h"
