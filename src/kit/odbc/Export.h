// Exported ODBC entry points: C linkage, default visibility (everything else stays hidden).
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#define KELVANE_EXPORT extern "C" __attribute__((visibility("default")))
