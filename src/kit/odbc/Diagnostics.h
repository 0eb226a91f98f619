// Diagnostic records of one handle: the header (return code, row count) and the status records
// that SQLGetDiagRec / SQLGetDiagField read. Errors are kept before warnings.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "base/simba_wstring.h"

namespace Simba {
namespace ODBC {

struct DiagRecord {
    std::string sqlState;        // five characters
    SQLINTEGER nativeError = 0;
    simba_wstring message;       // the full text, "[Vendor][Component] (id) ..."
    SQLLEN rowNumber = SQL_NO_ROW_NUMBER;
    SQLINTEGER columnNumber = SQL_NO_COLUMN_NUMBER;
    bool isError = true;
};

class Diagnostics {
public:
    void Clear();
    void SetReturnCode(SQLRETURN rc) { m_returnCode = rc; }
    SQLRETURN GetReturnCode() const { return m_returnCode; }
    void SetRowCount(SQLLEN n) { m_rowCount = n; }
    SQLLEN GetRowCount() const { return m_rowCount; }
    void SetDynamicFunction(const std::string& text, SQLINTEGER code) { m_dynFunction = text; m_dynFunctionCode = code; }
    const std::string& GetDynamicFunction() const { return m_dynFunction; }
    SQLINTEGER GetDynamicFunctionCode() const { return m_dynFunctionCode; }

    void Add(DiagRecord rec);
    // A record from the kit's exception: SQLSTATE from its state code, text from the message source,
    // a warning when the SQLSTATE is of class 01; `row` and `column` as SQLGetDiagField reports them.
    void AddError(const ErrorException& e, SQLLEN row = SQL_NO_ROW_NUMBER, SQLINTEGER column = SQL_NO_COLUMN_NUMBER);
    // A kit error or warning (a warning when its SQLSTATE is of class 01) without raising it.
    void AddKitMessage(Simba::Support::KitError e, std::vector<simba_wstring> params = {});
    // A record with the given SQLSTATE and already formatted message (no vendor prefix added).
    void AddRaw(const char* sqlState, const simba_wstring& message, bool isError);

    std::size_t Count() const { return m_records.size(); }
    // 1-based, as SQLGetDiagRec counts; null when out of range.
    const DiagRecord* Get(std::size_t recNumber) const;
    bool HasErrors() const;
    bool HasWarnings() const;

private:
    std::vector<DiagRecord> m_records;
    SQLRETURN m_returnCode = SQL_SUCCESS;
    SQLLEN m_rowCount = 0;
    std::string m_dynFunction;
    SQLINTEGER m_dynFunctionCode = 0;
};

}  // namespace ODBC
}  // namespace Simba
