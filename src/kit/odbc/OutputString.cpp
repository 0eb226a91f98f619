/*
 * Moves text between the application's buffers and the internal string type, in both directions.
 * CopyOutString does the output work: it reports the full length, copies what fits, terminates it
 * and tells whether anything was lost. ReturnText adds the diagnostic and return code on top of
 * it, and CopyOutNarrow is a shortcut for UTF-8 bytes. The input functions take a counted or
 * NUL-terminated buffer and read a null pointer as empty text.
 */
#include "odbc/OutputString.h"

#include <cstring>
#include <limits>

#include "base/KitError.h"
#include "odbc/Diagnostics.h"

namespace Simba {
namespace ODBC {

namespace {
// Cuts a UTF-8 string at `maxBytes` without splitting a character.
std::size_t Utf8Cut(const std::string& s, std::size_t maxBytes) {
    // Everything fits, so no cut is needed and s[n] below is never read past the text.
    if (maxBytes >= s.size()) return s.size();
    // Steps back while the first byte left out is a continuation byte. For the bytes 61 C3 A9 and
    // a limit of 2, s[2] is A9, so n drops to 1 and the two-byte character is left out whole.
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}
}  // namespace

template <class LenT>
bool CopyOutString(const simba_wstring& text, SQLPOINTER buffer, SQLLEN bufferLength, LenT* outLength, bool wide,
                   LengthUnit unit) {
    // A length beyond the range of the length type is reported as its largest value, with the
    // truncation warning: a wrapped (negative or small) length would be believed.
    bool truncated = false;
    auto report = [&](std::size_t full) {
        if (!outLength) return;
        // For SQLSMALLINT the limit is 32767: a full length of 40000 is reported as 32767 and
        // counts as truncated, even if no buffer was given.
        if (full > static_cast<std::size_t>(std::numeric_limits<LenT>::max())) {
            *outLength = std::numeric_limits<LenT>::max();
            truncated = true;
        } else {
            *outLength = static_cast<LenT>(full);
        }
    };
    if (wide) {
        const std::u16string& u = text.GetU16();
        std::size_t full = u.size();
        report(unit == LengthUnit::Bytes ? full * sizeof(SQLWCHAR) : full);
        if (buffer && bufferLength > 0) {
            // A byte length is rounded down to whole units, so 7 bytes hold 3 SQLWCHARs.
            std::size_t capUnits =
                unit == LengthUnit::Bytes ? static_cast<std::size_t>(bufferLength) / sizeof(SQLWCHAR)
                                          : static_cast<std::size_t>(bufferLength);
            // Not even the terminator fits, so nothing is written.
            if (capUnits == 0) return full > 0;
            // One unit is kept for the NUL: 5 units of text need room for 6, and with room for 5
            // only 4 are copied.
            std::size_t n = full < capUnits ? full : capUnits - 1;
            // Keep surrogate pairs whole.
            if (n < full && n > 0 && u[n - 1] >= 0xD800 && u[n - 1] <= 0xDBFF) --n;
            std::memcpy(buffer, u.data(), n * sizeof(SQLWCHAR));
            static_cast<SQLWCHAR*>(buffer)[n] = 0;
            truncated = truncated || n < full;
        } else if (full > 0 && buffer) {
            truncated = true;
        }
        return truncated;
    }
    std::string s = text.GetAsUTF8();
    report(s.size());
    if (buffer && bufferLength > 0) {
        // Narrow lengths are bytes whatever unit says; one byte is kept for the NUL.
        std::size_t n = Utf8Cut(s, static_cast<std::size_t>(bufferLength) - 1);
        std::memcpy(buffer, s.data(), n);
        static_cast<char*>(buffer)[n] = '\0';
        truncated = truncated || n < s.size();
    } else if (!s.empty() && buffer) {
        truncated = true;
    }
    return truncated;
}

// The template bodies live in this source file, so other sources can link only against the length
// types instantiated here.
template bool CopyOutString<SQLSMALLINT>(const simba_wstring&, SQLPOINTER, SQLLEN, SQLSMALLINT*, bool, LengthUnit);
template bool CopyOutString<SQLINTEGER>(const simba_wstring&, SQLPOINTER, SQLLEN, SQLINTEGER*, bool, LengthUnit);
template bool CopyOutString<SQLLEN>(const simba_wstring&, SQLPOINTER, SQLLEN, SQLLEN*, bool, LengthUnit);

template <class LenT>
SQLRETURN ReturnText(Diagnostics& diags, const simba_wstring& text, SQLPOINTER buffer, SQLLEN bufferLength,
                     LenT* outLength, bool wide, LengthUnit unit) {
    if (!CopyOutString<LenT>(text, buffer, bufferLength, outLength, wide, unit)) return SQL_SUCCESS;
    diags.AddKitMessage(KitError::StringRightTruncated);
    return SQL_SUCCESS_WITH_INFO;
}

template SQLRETURN ReturnText<SQLSMALLINT>(Diagnostics&, const simba_wstring&, SQLPOINTER, SQLLEN, SQLSMALLINT*, bool,
                                           LengthUnit);
template SQLRETURN ReturnText<SQLINTEGER>(Diagnostics&, const simba_wstring&, SQLPOINTER, SQLLEN, SQLINTEGER*, bool,
                                          LengthUnit);

bool CopyOutNarrow(const std::string& utf8, SQLPOINTER buffer, SQLLEN bufferBytes, SQLLEN* fullBytes) {
    return CopyOutString<SQLLEN>(simba_wstring(utf8), buffer, bufferBytes, fullBytes, false, LengthUnit::Bytes);
}

simba_wstring InputNarrow(const SQLCHAR* text, SQLLEN length) {
    if (!text) return simba_wstring();
    const char* p = reinterpret_cast<const char*>(text);
    // A negative length of any value means NUL-terminated; callers that must reject others check
    // beforehand.
    std::size_t n = length == SQL_NTS || length < 0 ? std::strlen(p) : static_cast<std::size_t>(length);
    return simba_wstring::FromUtf8(p, n);
}

simba_wstring InputWide(const SQLWCHAR* text, SQLLEN lengthInChars) {
    if (!text) return simba_wstring();
    std::size_t n = 0;
    if (lengthInChars == SQL_NTS || lengthInChars < 0) {
        while (text[n]) ++n;
    } else {
        n = static_cast<std::size_t>(lengthInChars);
    }
    return simba_wstring(reinterpret_cast<const char16_t*>(text), n);
}

}  // namespace ODBC
}  // namespace Simba
