// The one output primitive for text handed back to the application: NUL termination, truncation
// with the full length reported, narrow (UTF-8 or CP1252) or wide (UTF-16 SQLWCHAR) buffers,
// lengths in bytes or in characters.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "base/simba_wstring.h"

namespace Simba {
namespace ODBC {

enum class LengthUnit { Bytes, Chars };

// Copies `text` into `buffer` of `bufferLength` (in `unit`s; for wide buffers, SQLWCHARs when
// unit is Chars, bytes when Bytes). Writes the full length (without the NUL, in `unit`s) to
// `outLength` when given. Returns true when the text was cut short (the caller posts 01004).
// A null buffer only reports the length.
template <class LenT>
bool CopyOutString(const simba_wstring& text, SQLPOINTER buffer, SQLLEN bufferLength, LenT* outLength,
                   bool wide, LengthUnit unit);

class Diagnostics;

// CopyOutString for a result the application asked for: a cut text posts the 01004 warning on
// `diags`. SQL_SUCCESS_WITH_INFO when the text was cut, SQL_SUCCESS otherwise.
template <class LenT>
SQLRETURN ReturnText(Diagnostics& diags, const simba_wstring& text, SQLPOINTER buffer, SQLLEN bufferLength,
                     LenT* outLength, bool wide, LengthUnit unit);

// Narrow text for the application from UTF-8 bytes.
bool CopyOutNarrow(const std::string& utf8, SQLPOINTER buffer, SQLLEN bufferBytes, SQLLEN* fullBytes);

// Input strings from the application: `length` may be SQL_NTS; a null pointer gives empty text.
simba_wstring InputNarrow(const SQLCHAR* text, SQLLEN length);
simba_wstring InputWide(const SQLWCHAR* text, SQLLEN lengthInChars);

}  // namespace ODBC
}  // namespace Simba
