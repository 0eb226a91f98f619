/*
 * Supplies default result behaviour: the type follows from the column list, bulk fetch throws
 * unless overridden, and simple row sets pass cursor calls on to their two protected hooks.
 */
#include "dsi/IResult.h"

#include "base/KitError.h"
#include "dsi/DSISimpleResultSet.h"
#include "dsi/DSIStatementExceptions.h"

namespace Simba {
namespace DSI {

DSIResultType IResult::GetResultType() {
    // A null list and an empty one both mean ROW_COUNT.
    IColumns* columns = GetSelectColumns();
    return (columns != nullptr && columns->GetColumnCount() > 0) ? RESULT_SET : ROW_COUNT;
}

int64_t IResult::BulkFetch(uint64_t, const std::vector<IBulkProcessor*>&) {
    throw InvalidOperationException("BulkFetchNotSupported");
}

bool DSISimpleResultSet::Move(DSIDirection direction, int64_t offset) {
    if (direction != DSI_DIR_NEXT || offset != 0) {
        ThrowKit(KitError::FetchTypeOutOfRange);
    }
    return MoveToNextRow();
}

void DSISimpleResultSet::CloseCursor() { DoCloseCursor(); }

}  // namespace DSI
}  // namespace Simba
