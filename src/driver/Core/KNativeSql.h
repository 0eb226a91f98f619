// The body of KConnection::ToNativeSQL: ODBC SQL in, the text the engine runs out.
#pragma once

#include <cstdint>

#include "base/ILogger.h"
#include "base/simba_wstring.h"
#include "common/Dialect.h"

namespace KelvaneODBC {

// Translates the application's SQL for the engine of the given dialect. catalog is the connection's "CATALOG" setting,
// empty when none. For the Presto-like dialects, varchar(n) outside quoted sections and comments
// is reduced to varchar before parsing. A text the parser refuses is returned exactly as given,
// except a text beginning with "SELECT AS" (after blanks and tabs, any case), which raises
// ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "InvalidSelectStatement", [text]).
simba_wstring ToNativeSql(const simba_wstring& odbcSql, Dialect dialect, const simba_wstring& catalog,
                          Simba::Support::ILogger& log);

// Every varchar(<digits>) outside quoted sections and comments becomes varchar (any letter case).
simba_wstring StripVarcharLengths(const simba_wstring& sql);

}  // namespace KelvaneODBC
