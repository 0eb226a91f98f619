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

// A diagnostic record for 'e' that names the row (SQL_DIAG_ROW_NUMBER) and column it belongs to.
void AddDiag(Diagnostics& diags, const Simba::Support::ErrorException& e, SQLLEN row = SQL_NO_ROW_NUMBER,
             SQLINTEGER column = SQL_NO_COLUMN_NUMBER);
// The same for the outcome of a conversion (warnings and errors; Ok adds nothing).
void AddConvDiag(Diagnostics& diags, Simba::Support::ConvStatus s, SQLLEN row, SQLINTEGER column);

}  // namespace ODBC
}  // namespace Simba
