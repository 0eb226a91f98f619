/*
 * Serves catalog rows from fixed data: a one-column list of table types, and a source that has no
 * rows. A reader calls Move before each row, then GetMetadata for its value. m_started and
 * m_position together form the cursor, and CloseCursor resets both so the list can be read again.
 */
#include "dsi/DSIMetadataSources.h"

#include "base/KitError.h"
#include "dsi/DSIStatementExceptions.h"
#include "types/DSITypeUtilities.h"
#include "types/SqlData.h"

namespace Simba {
namespace DSI {

DSITableTypeOnlyMetadataSource::DSITableTypeOnlyMetadataSource(const DSIMetadataRestrictions& restrictions)
    : DSIMetadataSource(restrictions), m_types{"TABLE", "SYSTEM TABLE", "VIEW"} {}

DSITableTypeOnlyMetadataSource::~DSITableTypeOnlyMetadataSource() = default;

void DSITableTypeOnlyMetadataSource::CloseCursor() {
    m_started = false;
    m_position = 0;
}

// Direction and offset are ignored. The first call stays on index 0; with three types, calls one
// to three return true, and the fourth moves to 3 and returns false, as do later calls.
bool DSITableTypeOnlyMetadataSource::Move(DSIDirection, int64_t) {
    if (!m_started) {
        m_started = true;
        m_position = 0;
    } else if (m_position < m_types.size()) {
        ++m_position;
    }
    return m_position < m_types.size();
}

bool DSITableTypeOnlyMetadataSource::GetMetadata(DSIOutputMetadataColumnTag tag, Support::SqlData* data, int64_t offset,
                                                 int64_t maxSize) {
    if (tag != DSI_TABLE_TYPE_COLUMN_TAG) {
        throw BadColumnException("InvalidColumnNum", {simba_wstring(std::to_string(static_cast<int>(tag)))});
    }
    // Catches a read before the first Move as well as one past the last row.
    if (!m_started || m_position >= m_types.size()) {
        ThrowKit(KitError::InvalidCursorState);
    }
    return DSITypeUtilities::OutputWVarCharStringData(m_types[m_position], data, offset, maxSize);
}

DSIEmptyMetadataSource::DSIEmptyMetadataSource(const DSIMetadataRestrictions& restrictions)
    : DSIMetadataSource(restrictions) {}

DSIEmptyMetadataSource::~DSIEmptyMetadataSource() = default;

bool DSIEmptyMetadataSource::GetMetadata(DSIOutputMetadataColumnTag tag, Support::SqlData*, int64_t, int64_t) {
    throw BadColumnException("InvalidColumnNum", {simba_wstring(std::to_string(static_cast<int>(tag)))});
}

}  // namespace DSI
}  // namespace Simba
