// Value output shared by the catalog, schema, table and column row sources.
#pragma once

#include <cstdint>
#include <string>

#include "dsi/DSIMetadataSource.h"
#include "types/SqlData.h"

namespace KelvaneODBC {
namespace metadata_output {

// Text as the kit's wide character output writes it; true when more of the text remains.
bool PutText(const simba_wstring& text, Simba::Support::SqlData* data, int64_t offset, int64_t maxSize);
inline bool PutText(const std::string& text, Simba::Support::SqlData* data, int64_t offset, int64_t maxSize) {
    return PutText(simba_wstring(text), data, offset, maxSize);
}
inline bool PutShort(Simba::Support::SqlData* data, int16_t value) {
    data->Set<int16_t>(value);
    return false;
}
inline bool PutInt(Simba::Support::SqlData* data, int32_t value) {
    data->Set<int32_t>(value);
    return false;
}
inline bool PutNull(Simba::Support::SqlData* data) {
    data->SetNull(true);
    return false;
}
// "InvalidColumnNum" with the tag as its parameter.
[[noreturn]] void ThrowBadColumn(Simba::DSI::DSIOutputMetadataColumnTag tag);
// A read while the source is not on a row.
[[noreturn]] void ThrowNoRow();

}  // namespace metadata_output
}  // namespace KelvaneODBC
