// Small helpers shared by the statement and descriptor code.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "conv/ConvStatus.h"
#include "base/ErrorException.h"
#include "odbc/Diagnostics.h"

namespace Simba {
namespace ODBC {

// Raises a kit error with the given SQLSTATE and message key (component of the kit's own messages).
[[noreturn]] inline void ThrowKit(const char* sqlState, const char* key, std::vector<simba_wstring> params = {}) {
    throw Simba::Support::ErrorException::WithSqlState(sqlState, 1, key, std::move(params));
}

// A diagnostic record for 'e' that names the row (SQL_DIAG_ROW_NUMBER) and column it belongs to.
void AddDiag(Diagnostics& diags, const Simba::Support::ErrorException& e, SQLLEN row = SQL_NO_ROW_NUMBER,
             SQLINTEGER column = SQL_NO_COLUMN_NUMBER);
// The same for the outcome of a conversion (warnings and errors; Ok adds nothing).
void AddConvDiag(Diagnostics& diags, Simba::Support::ConvStatus s, SQLLEN row, SQLINTEGER column);

}  // namespace ODBC
}  // namespace Simba
