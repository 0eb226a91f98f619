// The filtered metadata result: the row set of a catalog function. It gives the function's standard
// column list, walks the engine's row source, and keeps only the rows whose values match the
// function's arguments (see CatalogArgument).
#pragma once

#include <memory>
#include <vector>

#include "dsi/CatalogArgument.h"
#include "dsi/DSIMetadataSource.h"
#include "dsi/DSIResultSetColumns.h"
#include "dsi/IResult.h"

namespace Simba {
namespace Support {
class SqlData;
}
namespace DSI {

// One argument applied to one result column.
struct MetadataFilter {
    DSIOutputMetadataColumnTag tag;
    CatalogArgument argument;
};

class DSIMetadataResult : public IResult {
public:
    // 'dataTypeFilter' applies to SQLGetTypeInfo only (SQL_ALL_TYPES = 0: every row).
    DSIMetadataResult(DSIMetadataTableID tableId, std::unique_ptr<DSIMetadataSource> source,
                      std::vector<MetadataFilter> filters, int16_t dataTypeFilter = 0);
    ~DSIMetadataResult() override;

    IColumns* GetSelectColumns() override { return &m_columns; }
    bool HasRowCount() override { return false; }
    int64_t GetRowCount() override { return ROW_COUNT_UNKNOWN; }
    bool Move(DSIDirection direction, int64_t offset) override;
    bool RetrieveData(uint16_t column, Support::SqlData* data, int64_t offset, int64_t maxSize) override;
    void CloseCursor() override;

    // The standard column names of a catalog function's result, in order (for tests and SQLColAttribute).
    static std::vector<const char*> ColumnNames(DSIMetadataTableID tableId);

private:
    struct ColumnDef;
    bool RowPasses();

    DSIMetadataTableID m_tableId;
    std::unique_ptr<DSIMetadataSource> m_source;
    std::vector<MetadataFilter> m_filters;
    int16_t m_dataTypeFilter;
    DSIResultSetColumns m_columns;
    // Per column: the source's tag, or -1 when the column is always NULL for this table.
    std::vector<int> m_tags;
    std::unique_ptr<Support::SqlData> m_textScratch;
    std::unique_ptr<Support::SqlData> m_shortScratch;
    bool m_onRow = false;
};

}  // namespace DSI
}  // namespace Simba
