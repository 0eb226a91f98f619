// Output of character and binary values into a SqlData, in parts: RetrieveData and the metadata
// sources call these with the offset of the bytes already returned and the most bytes the caller
// can take now (-1 for all). The copy is written in the SqlData's own encoding (UTF-8 for narrow
// character types, UTF-16 for wide ones, bytes for binary), converting from the source encoding
// when the two differ; offset and maximum size count bytes of that output encoding.
// Each returns true when bytes of the value remain after this part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/simba_wstring.h"
#include "types/SqlData.h"

namespace Simba {
namespace DSI {

class DSITypeUtilities {
public:
    // Narrow text (UTF-8) of a VARCHAR-like value.
    static bool OutputVarCharStringData(const char* text, std::size_t length, Simba::Support::SqlData* out,
                                        int64_t offset, int64_t maxSize);
    static bool OutputVarCharStringData(const std::string& text, Simba::Support::SqlData* out, int64_t offset,
                                        int64_t maxSize) {
        return OutputVarCharStringData(text.data(), text.size(), out, offset, maxSize);
    }
    // Wide text of a WVARCHAR-like value (also accepted by narrow SqlData, which gets UTF-8).
    static bool OutputWVarCharStringData(const simba_wstring& text, Simba::Support::SqlData* out, int64_t offset,
                                         int64_t maxSize);
    // Binary bytes; never altered.
    static bool OutputVarBinaryData(const void* bytes, std::size_t length, Simba::Support::SqlData* out,
                                    int64_t offset, int64_t maxSize);
};

}  // namespace DSI
}  // namespace Simba

using Simba::DSI::DSITypeUtilities;
