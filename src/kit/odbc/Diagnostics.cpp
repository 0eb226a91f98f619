/*
 * Builds and orders the diagnostic records of a handle. Kit messages become exceptions and go
 * through AddError, which formats the text and derives the severity; raw records skip that step,
 * and both end in Add, which alone decides the position. Readers then address the records by a
 * number starting at 1.
 */
#include "odbc/Diagnostics.h"

#include <algorithm>

#include "dsi/DSIMessageSource.h"

namespace Simba {
namespace ODBC {

// Pointers obtained from Get are invalid after this.
void Diagnostics::Clear() {
    m_records.clear();
    m_returnCode = SQL_SUCCESS;
    m_rowCount = 0;
}

void Diagnostics::Add(DiagRecord rec) {
    if (rec.isError) {
        // Errors come before warnings; among themselves records keep their order.
        auto firstWarning = std::find_if(m_records.begin(), m_records.end(), [](const DiagRecord& r) { return !r.isError; });
        // With E1, W1 stored, adding E2 gives E1, E2, W1. Without warnings the search returns
        // end() and this appends.
        m_records.insert(firstWarning, std::move(rec));
    } else {
        m_records.push_back(std::move(rec));
    }
}

void Diagnostics::AddError(const ErrorException& e, SQLLEN row, SQLINTEGER column) {
    DiagRecord rec;
    rec.sqlState = e.GetSqlState();
    rec.nativeError = e.GetComponentId();
    rec.message = Simba::DSI::DSIMessageSource::Instance().FormatDiagnostic(e.GetComponentId(), e.GetMessageKey(),
                                                                            e.GetParameters());
    // "01004" is stored as a warning, "HY000" as an error.
    rec.isError = rec.sqlState.compare(0, 2, "01") != 0;
    rec.rowNumber = row;
    rec.columnNumber = column;
    Add(std::move(rec));
}

void Diagnostics::AddKitMessage(Simba::Support::KitError e, std::vector<simba_wstring> params) {
    AddError(Simba::Support::KitException(e, std::move(params)));
}

// Severity comes from the caller, not from the SQLSTATE; native error, row and column keep their
// defaults.
void Diagnostics::AddRaw(const char* sqlState, const simba_wstring& message, bool isError) {
    DiagRecord rec;
    rec.sqlState = sqlState;
    rec.message = message;
    rec.isError = isError;
    Add(std::move(rec));
}

// The pointer refers into the vector, so a later Add may invalidate it.
const DiagRecord* Diagnostics::Get(std::size_t recNumber) const {
    if (recNumber == 0 || recNumber > m_records.size()) return nullptr;
    return &m_records[recNumber - 1];
}

bool Diagnostics::HasErrors() const {
    return std::any_of(m_records.begin(), m_records.end(), [](const DiagRecord& r) { return r.isError; });
}

bool Diagnostics::HasWarnings() const {
    return std::any_of(m_records.begin(), m_records.end(), [](const DiagRecord& r) { return !r.isError; });
}

}  // namespace ODBC
}  // namespace Simba
