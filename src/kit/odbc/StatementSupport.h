// Small helpers shared by the statement and descriptor code.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "conv/ConvStatus.h"
#include "base/ErrorException.h"
#include "base/KitError.h"
#include "odbc/Diagnostics.h"

namespace Simba {
namespace ODBC {

using Simba::Support::ThrowKit;

// A diagnostic record for the outcome of a conversion (warnings and errors; Ok adds nothing) that names
// the row (SQL_DIAG_ROW_NUMBER) and column it belongs to.
void AddConvDiag(Diagnostics& diags, Simba::Support::ConvStatus s, SQLLEN row, SQLINTEGER column);

}  // namespace ODBC
}  // namespace Simba
