// The column list of a result: an owning, ordered list of columns (column numbers start at 1 for
// the application, at 0 here).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsi/DSIColumn.h"

namespace Simba {
namespace DSI {

class IColumns {
public:
    virtual ~IColumns() = default;
    virtual uint16_t GetColumnCount() const = 0;
    // Zero-based; throws BadColumnException for an index at or past the count.
    virtual IColumn* GetColumn(uint16_t index) const = 0;
};

class DSIResultSetColumns : public IColumns {
public:
    DSIResultSetColumns();
    ~DSIResultSetColumns() override;

    uint16_t GetColumnCount() const override { return static_cast<uint16_t>(m_columns.size()); }
    IColumn* GetColumn(uint16_t index) const override;

    void AddColumn(std::unique_ptr<IColumn> column);
    void Clear() { m_columns.clear(); }

private:
    std::vector<std::unique_ptr<IColumn>> m_columns;
};

}  // namespace DSI
}  // namespace Simba
