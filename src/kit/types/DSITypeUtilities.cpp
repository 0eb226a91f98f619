/*
 * Copies one part of a value into a SqlData and tells whether bytes remain. The character writers
 * first convert the whole text when the output's encoding differs, since offsets count converted
 * bytes, and then all writers end in CopyPart.
 */
#include "types/DSITypeUtilities.h"

#include <algorithm>

#include "base/ErrorException.h"
#include "base/KitError.h"

namespace Simba {
namespace DSI {

using Simba::Support::SqlData;

namespace {
// With 10 bytes, offset 4 and maxSize 4, bytes 4 to 7 are copied and the result is true; offset 8
// then copies the last 2 and returns false.
bool CopyPart(const void* bytes, std::size_t length, SqlData* out, int64_t offset, int64_t maxSize) {
    if (out == nullptr || out->IsFixedSize()) {
        ThrowKit(KitError::InvalidSqlDataType);
    }
    // An offset past the end is cut to length, so the part is empty and the result false.
    const std::size_t start = offset <= 0 ? 0 : std::min(static_cast<std::size_t>(offset), length);
    std::size_t n = length - start;
    if (maxSize >= 0 && static_cast<std::size_t>(maxSize) < n) n = static_cast<std::size_t>(maxSize);
    out->SetData(static_cast<const unsigned char*>(bytes) + start, n);
    return start + n < length;
}
}  // namespace

bool DSITypeUtilities::OutputVarCharStringData(const char* text, std::size_t length, SqlData* out, int64_t offset,
                                               int64_t maxSize) {
    // A null out skips the conversion and is rejected in CopyPart.
    if (out != nullptr && Simba::Support::IsWideCharacterType(out->GetType())) {
        const std::u16string wide = Simba::Support::Utf8ToUtf16(text, length);
        return CopyPart(wide.data(), wide.size() * sizeof(char16_t), out, offset, maxSize);
    }
    return CopyPart(text, length, out, offset, maxSize);
}

bool DSITypeUtilities::OutputWVarCharStringData(const simba_wstring& text, SqlData* out, int64_t offset,
                                                int64_t maxSize) {
    if (out != nullptr && Simba::Support::IsNarrowCharacterType(out->GetType())) {
        const std::string narrow = text.GetAsUTF8();
        return CopyPart(narrow.data(), narrow.size(), out, offset, maxSize);
    }
    return CopyPart(text.GetBuffer(), text.GetLength() * sizeof(char16_t), out, offset, maxSize);
}

bool DSITypeUtilities::OutputVarBinaryData(const void* bytes, std::size_t length, SqlData* out, int64_t offset,
                                           int64_t maxSize) {
    return CopyPart(bytes, length, out, offset, maxSize);
}

}  // namespace DSI
}  // namespace Simba
