/*
 * Keeps a result's columns in the order they were added and lends out raw pointers, which Clear or
 * destruction of the list invalidates.
 */
#include "dsi/DSIResultSetColumns.h"

#include "dsi/DSIStatementExceptions.h"

namespace Simba {
namespace DSI {

DSIResultSetColumns::DSIResultSetColumns() = default;
DSIResultSetColumns::~DSIResultSetColumns() = default;

IColumn* DSIResultSetColumns::GetColumn(uint16_t index) const {
    if (index >= m_columns.size()) {
        // The message uses the 1-based number: index 4 is reported as 5.
        throw BadColumnException("InvalidColumnNum", {simba_wstring(std::to_string(index + 1))});
    }
    return m_columns[index].get();
}

void DSIResultSetColumns::AddColumn(std::unique_ptr<IColumn> column) { m_columns.push_back(std::move(column)); }

}  // namespace DSI
}  // namespace Simba
