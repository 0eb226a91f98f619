/*
 * Writes text through the kit's wide character output and raises the two errors the metadata
 * sources share, one for a column tag they do not supply and one for a read off a row.
 */
#include "DataEngine/Metadata/KMetadataOutput.h"

#include "base/KitError.h"
#include "dsi/DSIStatementExceptions.h"
#include "types/DSITypeUtilities.h"

namespace KelvaneODBC {
namespace metadata_output {

bool PutText(const simba_wstring& text, Simba::Support::SqlData* data, int64_t offset, int64_t maxSize) {
    return Simba::DSI::DSITypeUtilities::OutputWVarCharStringData(text, data, offset, maxSize);
}

void ThrowBadColumn(Simba::DSI::DSIOutputMetadataColumnTag tag) {
    throw Simba::DSI::BadColumnException("InvalidColumnNum", {simba_wstring(std::to_string(static_cast<int>(tag)))});
}

void ThrowNoRow() {
    Simba::Support::ThrowKit(KitError::InvalidCursorState);
}

}  // namespace metadata_output
}  // namespace KelvaneODBC
