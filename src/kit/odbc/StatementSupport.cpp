/*
 * Drops an Ok conversion outcome and records any other one, with its row and column, as a
 * diagnostic.
 */
#include "odbc/StatementSupport.h"

namespace Simba {
namespace ODBC {

void AddConvDiag(Diagnostics& diags, Simba::Support::ConvStatus s, SQLLEN row, SQLINTEGER column) {
    if (s == Simba::Support::ConvStatus::Ok) return;
    diags.AddError(Simba::Support::ConvException(s, column), row, column);
}

}  // namespace ODBC
}  // namespace Simba
