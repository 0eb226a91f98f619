// SQLGetDiagRec and SQLGetDiagField, narrow and wide. They read the diagnostics the previous call
// left on the handle and never clear them.
#include <cstring>

#include "odbc/CallFunnel.h"
#include "odbc/Export.h"
#include "odbc/OutputString.h"

using namespace Simba::ODBC;

namespace {

// Runs `body` on any live handle of the given type, keeping its diagnostics.
template <class F>
SQLRETURN RunOnAnyHandle(SQLSMALLINT handleType, SQLHANDLE h, F&& body) {
    // Only these four values are enumerators of HandleKind, so the check has to come before the
    // cast below.
    if (handleType != SQL_HANDLE_ENV && handleType != SQL_HANDLE_DBC && handleType != SQL_HANDLE_STMT &&
        handleType != SQL_HANDLE_DESC)
        return SQL_INVALID_HANDLE;
    // Declared before the lock, so it is destroyed after it: the mutex is unlocked while the pin
    // still keeps the handle from being destroyed.
    PinnedHandle pin(h, static_cast<HandleKind>(handleType));
    if (!pin) return SQL_INVALID_HANDLE;
    Handle* base = pin.get();
    // The same mutex a call on the handle holds while it runs, so a read from another thread waits
    // and sees the finished set of records.
    std::lock_guard<std::recursive_mutex> lock(base->GetMutex());
    try {
        return body(base->GetDiagnostics());
    } catch (...) {
        // An exception must not leave through the C entry points. No record is added for it, since
        // that would change the very diagnostics being read.
        return SQL_ERROR;
    }
}

// Serves both SQLGetDiagRec forms; `wide` only decides how the two strings are written. Each
// output pointer is handled on its own, so a caller may ask for just the SQLSTATE or just the
// native error.
SQLRETURN GetDiagRec(SQLSMALLINT handleType, SQLHANDLE h, SQLSMALLINT recNumber, SQLPOINTER sqlState,
                     SQLINTEGER* nativeError, SQLPOINTER messageText, SQLSMALLINT bufferLength,
                     SQLSMALLINT* textLength, bool wide) {
    return RunOnAnyHandle(handleType, h, [&](Diagnostics& diags) -> SQLRETURN {
        // Tested while still signed: cast to size_t, a record number of -1 would become a huge
        // index and end as SQL_NO_DATA instead of SQL_ERROR.
        if (recNumber <= 0 || bufferLength < 0) return SQL_ERROR;
        const DiagRecord* rec = diags.Get(static_cast<std::size_t>(recNumber));
        // This is how a reading loop ends: with two records stored, numbers 1 and 2 succeed and 3
        // gives SQL_NO_DATA.
        if (!rec) return SQL_NO_DATA;
        // Room for 6 characters: the five of the SQLSTATE and the terminator. The result is
        // ignored, so only the message text below can turn the call into SQL_SUCCESS_WITH_INFO.
        if (sqlState) CopyOutString<SQLSMALLINT>(simba_wstring(rec->sqlState), sqlState, 6, nullptr, wide, LengthUnit::Chars);
        if (nativeError) *nativeError = rec->nativeError;
        // Lengths count characters here, in the wide form too, whereas GetDiagField counts bytes.
        bool truncated = CopyOutString<SQLSMALLINT>(rec->message, messageText, bufferLength, textLength, wide, LengthUnit::Chars);
        return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    });
}

// Decides by the two-character class: "HY010" and "IM002" give "ODBC 3.0", "42000" gives "ISO
// 9075". Comparing from position 0 is valid for a state shorter than two characters as well; it
// simply does not match.
const char* ClassOrigin(const std::string& state) {
    return state.compare(0, 2, "HY") == 0 || state.compare(0, 2, "IM") == 0 ? "ODBC 3.0" : "ISO 9075";
}

// Differs from ClassOrigin for ODBC's own subclasses inside an ISO class, which have an S in third
// place: for "42S02" the class origin is "ISO 9075" but the subclass origin is "ODBC 3.0". The
// size test guards the access to state[2].
const char* SubclassOrigin(const std::string& state) {
    if (state.compare(0, 2, "HY") == 0 || state.compare(0, 2, "IM") == 0) return "ODBC 3.0";
    if (state.size() >= 3 && state[2] == 'S') return "ODBC 3.0";
    return "ISO 9075";
}

// Works in two passes: header fields are answered first, without looking at recNumber, so 0 is
// fine for them; whatever falls through is taken as a field of one record. Numeric fields are
// written through a pointer of their own type and use neither bufferLength nor stringLength; only
// the text fields do.
SQLRETURN GetDiagField(SQLSMALLINT handleType, SQLHANDLE h, SQLSMALLINT recNumber, SQLSMALLINT diagId,
                       SQLPOINTER info, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, bool wide) {
    return RunOnAnyHandle(handleType, h, [&](Diagnostics& diags) -> SQLRETURN {
        auto outString = [&](const simba_wstring& s) -> SQLRETURN {
            // A negative length matters only when there is a buffer to fill; with a null `info`
            // the caller is just asking for the length.
            if (bufferLength < 0 && info) return SQL_ERROR;
            bool t = CopyOutString<SQLSMALLINT>(s, info, bufferLength, stringLength, wide, LengthUnit::Bytes);
            return t ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
        };
        // Header fields.
        switch (diagId) {
            case SQL_DIAG_NUMBER:
                if (info) *static_cast<SQLINTEGER*>(info) = static_cast<SQLINTEGER>(diags.Count());
                return SQL_SUCCESS;
            case SQL_DIAG_RETURNCODE:
                // Written as SQLRETURN, which is narrower than the SQLINTEGER of the other codes,
                // so the caller's variable must have that type.
                if (info) *static_cast<SQLRETURN*>(info) = diags.GetReturnCode();
                return SQL_SUCCESS;
            case SQL_DIAG_ROW_COUNT:
            case SQL_DIAG_CURSOR_ROW_COUNT:
                // The row counts and the dynamic function fields belong to statements; on another
                // handle type they are an error even when `info` is null.
                if (handleType != SQL_HANDLE_STMT) return SQL_ERROR;
                if (info) *static_cast<SQLLEN*>(info) = diags.GetRowCount();
                return SQL_SUCCESS;
            case SQL_DIAG_DYNAMIC_FUNCTION:
                if (handleType != SQL_HANDLE_STMT) return SQL_ERROR;
                return outString(simba_wstring(diags.GetDynamicFunction()));
            case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
                if (handleType != SQL_HANDLE_STMT) return SQL_ERROR;
                if (info) *static_cast<SQLINTEGER*>(info) = diags.GetDynamicFunctionCode();
                return SQL_SUCCESS;
            default:
                break;
        }
        // Record fields.
        if (recNumber <= 0) return SQL_ERROR;
        // The record is looked up before the identifier is known to be valid, so an unknown
        // identifier gives SQL_NO_DATA when the record is missing and SQL_ERROR when it exists.
        const DiagRecord* rec = diags.Get(static_cast<std::size_t>(recNumber));
        if (!rec) return SQL_NO_DATA;
        switch (diagId) {
            case SQL_DIAG_SQLSTATE: return outString(simba_wstring(rec->sqlState));
            case SQL_DIAG_NATIVE:
                if (info) *static_cast<SQLINTEGER*>(info) = rec->nativeError;
                return SQL_SUCCESS;
            case SQL_DIAG_MESSAGE_TEXT: return outString(rec->message);
            case SQL_DIAG_CLASS_ORIGIN: return outString(simba_wstring(ClassOrigin(rec->sqlState)));
            case SQL_DIAG_SUBCLASS_ORIGIN: return outString(simba_wstring(SubclassOrigin(rec->sqlState)));
            case SQL_DIAG_CONNECTION_NAME:
            // Answered with an empty string for every existing record, because DiagRecord stores
            // neither name.
            case SQL_DIAG_SERVER_NAME: return outString(simba_wstring());
            case SQL_DIAG_ROW_NUMBER:
                if (handleType != SQL_HANDLE_STMT) return SQL_ERROR;
                // Stays SQL_NO_ROW_NUMBER unless the record was added with a row; the column
                // number below works the same way with SQL_NO_COLUMN_NUMBER.
                if (info) *static_cast<SQLLEN*>(info) = rec->rowNumber;
                return SQL_SUCCESS;
            case SQL_DIAG_COLUMN_NUMBER:
                if (handleType != SQL_HANDLE_STMT) return SQL_ERROR;
                if (info) *static_cast<SQLINTEGER*>(info) = rec->columnNumber;
                return SQL_SUCCESS;
            default: return SQL_ERROR;
        }
    });
}

}  // namespace

// Calls the shared reader directly instead of going through CallFunnel, as do the three entry
// points below, so reading diagnostics is not itself recorded as a call on the handle.
KELVANE_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                               SQLCHAR* sqlState, SQLINTEGER* nativeError, SQLCHAR* messageText,
                                               SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    return GetDiagRec(handleType, handle, recNumber, sqlState, nativeError, messageText, bufferLength, textLength, false);
}

// bufferLength is in characters: for an array of 512 SQLWCHAR the caller passes 512, not its size
// in bytes.
KELVANE_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                                SQLWCHAR* sqlState, SQLINTEGER* nativeError, SQLWCHAR* messageText,
                                                SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    return GetDiagRec(handleType, handle, recNumber, sqlState, nativeError, messageText, bufferLength, textLength, true);
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                                 SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo,
                                                 SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    return GetDiagField(handleType, handle, recNumber, diagIdentifier, diagInfo, bufferLength, stringLength, false);
}

// Here bufferLength is in bytes: the same array of 512 two-byte SQLWCHAR is passed as 1024.
KELVANE_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                                  SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo,
                                                  SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    return GetDiagField(handleType, handle, recNumber, diagIdentifier, diagInfo, bufferLength, stringLength, true);
}
