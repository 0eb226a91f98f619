#include "odbc/StatementSupport.h"

#include "dsi/DSIMessageSource.h"

namespace Simba {
namespace ODBC {

void AddDiag(Diagnostics& diags, const Simba::Support::ErrorException& e, SQLLEN row, SQLINTEGER column) {
    DiagRecord rec;
    rec.sqlState = e.GetSqlState();
    rec.nativeError = e.GetComponentId();
    rec.message = Simba::DSI::DSIMessageSource::Instance().FormatDiagnostic(e.GetComponentId(), e.GetMessageKey(),
                                                                            e.GetParameters());
    rec.isError = rec.sqlState.compare(0, 2, "01") != 0;
    rec.rowNumber = row;
    rec.columnNumber = column;
    diags.Add(std::move(rec));
}

void AddConvDiag(Diagnostics& diags, Simba::Support::ConvStatus s, SQLLEN row, SQLINTEGER column) {
    if (s == Simba::Support::ConvStatus::Ok) return;
    std::vector<simba_wstring> params;
    if (column > 0) params.push_back(simba_wstring(std::to_string(column)));
    AddDiag(diags,
            Simba::Support::ErrorException(Simba::Support::DiagStateForConvStatus(s), Simba::Support::KIT_COMPONENT_ID,
                                           Simba::Support::MessageKeyForConvStatus(s), params),
            row, column);
}

}  // namespace ODBC
}  // namespace Simba
