// One result of an execution: a row set (a forward-only cursor over rows) or a row count.
#pragma once

#include <cstdint>
#include <vector>

#include "dsi/DSIResultSetColumns.h"
#include "dsi/IBulkProcessor.h"

namespace Simba {
namespace Support {
class SqlData;
}  // namespace Support

namespace DSI {

// Directions of IResult::Move. Cursors of this kit are forward-only.
enum DSIDirection : int {
    DSI_DIR_NEXT = 1,
};

// Row count value for "not known".
constexpr int64_t ROW_COUNT_UNKNOWN = -1;

enum DSIResultType : int {
    RESULT_SET = 0,   // rows with columns (SQLNumResultCols > 0)
    ROW_COUNT = 1,    // no columns; only a count of affected rows
};

class IResult {
public:
    virtual ~IResult() = default;

    // A result with a column list is a row set; one without is a row count.
    virtual DSIResultType GetResultType();

    // The columns of the rows; never null for a row set. May be empty for a row-count result.
    virtual IColumns* GetSelectColumns() = 0;

    // Whether GetRowCount is known now (without reading further).
    virtual bool HasRowCount() = 0;
    // Rows of the result (row set) or rows affected (row count); ROW_COUNT_UNKNOWN when not known.
    virtual int64_t GetRowCount() = 0;

    // Positions on the next row; false at the end. Only DSI_DIR_NEXT with offset 0 is used.
    virtual bool Move(DSIDirection direction, int64_t offset) = 0;

    // Writes one cell of the current row into 'data' (whose type is the column's SQL type). For character
    // and binary data, 'offset' is the number of bytes already returned and 'maxSize' the most bytes the
    // caller can take (-1: all). Returns true when more of the value remains after what was written.
    // A NULL cell sets the SqlData's null flag and returns false.
    virtual bool RetrieveData(uint16_t column, Support::SqlData* data, int64_t offset, int64_t maxSize) = 0;

    // Bulk fetch: whether the result can fill column blocks for these bound columns.
    virtual bool IsBulkFetchSupported() { return false; }
    // Fills up to 'rowsWanted' rows from the row after the current one, calling each processor once, and
    // returns the rows filled (0 at the end). The cursor is then on the last row filled. The kit calls it
    // again for the rest of a rowset while it returns a positive count below what it asked for.
    virtual int64_t BulkFetch(uint64_t rowsWanted, const std::vector<IBulkProcessor*>& processors);

    // The application closed the cursor (SQLCloseCursor, SQLFreeStmt(SQL_CLOSE)).
    virtual void CloseCursor() = 0;
};

}  // namespace DSI
}  // namespace Simba
