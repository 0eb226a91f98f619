// See HiveInterface.h: the three engine clients share one header.
#pragma once

#include "kelvane/HiveInterface.h"
