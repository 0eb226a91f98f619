// Exported statement functions: preparing, executing, parameters, results, fetching, attributes,
// cursor names and cancel. Each is a one-liner into the call funnel and the statement handle.
#include <cstring>

#include "odbc/CallFunnel.h"
#include "odbc/Export.h"
#include "odbc/HandleLifecycle.h"
#include "odbc/OutputString.h"
#include "odbc/Statement.h"
#include "odbc/StatementSupport.h"

using namespace Simba::ODBC;

namespace {

// Null is reported first, even when the length is bad too. SQL_NTS (-3) marks null-terminated text
// and passes, as does a count of 0 or more; another negative, such as -1, raises
// InvalidBufferLength before InputNarrow is reached.
simba_wstring NarrowText(SQLCHAR* text, SQLINTEGER length) {
    if (!text) ThrowKit(KitError::InvalidNullPointer);
    if (length < 0 && length != SQL_NTS) ThrowKit(KitError::InvalidBufferLength);
    return InputNarrow(text, length);
}

// Makes the same checks in the same order as NarrowText. ODBC counts statement text and cursor
// names in characters, not bytes, and the length is passed on unscaled.
simba_wstring WideText(SQLWCHAR* text, SQLINTEGER length) {
    if (!text) ThrowKit(KitError::InvalidNullPointer);
    if (length < 0 && length != SQL_NTS) ThrowKit(KitError::InvalidBufferLength);
    return InputWide(text, length);
}

// Fixes the handle type to Statement, so an entry supplies only its name and body. The bodies
// below capture the entry's parameters by reference, so a body must not be stored or run after the
// entry returns.
template <class F>
SQLRETURN OnStatement(SQLHSTMT h, const char* name, F&& body) {
    return CallFunnel::Run<Statement>(h, name, std::forward<F>(body));
}

}  // namespace

// The text is converted inside the lambda so that a bad pointer or length raises while the funnel
// runs the body. If it were converted ahead of OnStatement, the exception would leave this C entry
// point with nothing here to catch it.
KELVANE_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
    return OnStatement(h, "SQLPrepare", [&](Statement& s) { return s.Prepare(NarrowText(text, length)); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT h, SQLWCHAR* text, SQLINTEGER length) {
    return OnStatement(h, "SQLPrepareW", [&](Statement& s) { return s.Prepare(WideText(text, length)); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
    return OnStatement(h, "SQLExecDirect", [&](Statement& s) { return s.ExecDirect(NarrowText(text, length)); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT h, SQLWCHAR* text, SQLINTEGER length) {
    return OnStatement(h, "SQLExecDirectW", [&](Statement& s) { return s.ExecDirect(WideText(text, length)); });
}

// Takes no text: it runs what an earlier SQLPrepare left on the same handle, so the order of the
// two calls matters.
KELVANE_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
    return OnStatement(h, "SQLExecute", [&](Statement& s) { return s.Execute(); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* count) {
    return OnStatement(h, "SQLNumParams", [&](Statement& s) { return s.NumParams(count); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT param, SQLSMALLINT* type, SQLULEN* size,
                                                  SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    return OnStatement(h, "SQLDescribeParam",
                       [&](Statement& s) { return s.DescribeParam(param, type, size, digits, nullable); });
}

// ODBC binds by address: value and strLenOrInd are used when the statement executes, so the
// application must keep both alive until then.
KELVANE_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT param, SQLSMALLINT ioType, SQLSMALLINT cType,
                                                  SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                                  SQLPOINTER value, SQLLEN bufferLength, SQLLEN* strLenOrInd) {
    return OnStatement(h, "SQLBindParameter", [&](Statement& s) {
        return s.BindParameter(param, ioType, cType, sqlType, columnSize, digits, value, bufferLength, strLenOrInd);
    });
}

// Drives data-at-execution parameters. After an execute returns SQL_NEED_DATA, SQLParamData names
// the next parameter through token, SQLPutData supplies its value, in pieces if it is long, and a
// last SQLParamData lets the execution go on.
KELVANE_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT h, SQLPOINTER* token) {
    return OnStatement(h, "SQLParamData", [&](Statement& s) { return s.ParamData(token); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN length) {
    return OnStatement(h, "SQLPutData", [&](Statement& s) { return s.PutData(data, length); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
    return OnStatement(h, "SQLNumResultCols", [&](Statement& s) { return s.NumResultCols(count); });
}

// Shares DescribeCol with the wide entry: the closing false goes with a SQLCHAR buffer, and
// SQLDescribeColW passes true for SQLWCHAR. The flag and the pointer type have to change together.
KELVANE_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT bufferLength,
                                                SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                                                SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    return OnStatement(h, "SQLDescribeCol", [&](Statement& s) {
        return s.DescribeCol(col, name, bufferLength, nameLength, type, size, digits, nullable, false);
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT h, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                                 SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                                                 SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    return OnStatement(h, "SQLDescribeColW", [&](Statement& s) {
        return s.DescribeCol(col, name, bufferLength, nameLength, type, size, digits, nullable, true);
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER charAttr,
                                                 SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                                                 SQLLEN* numericAttr) {
    return OnStatement(h, "SQLColAttribute", [&](Statement& s) {
        return s.ColAttribute(col, field, charAttr, bufferLength, stringLength, numericAttr, false);
    });
}

// ODBC counts bufferLength in bytes here but in characters in SQLDescribeColW. With a two-byte
// SQLWCHAR, a buffer for 20 characters is 40 here and 20 there, and both numbers are passed on
// unscaled.
KELVANE_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER charAttr,
                                                  SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                                                  SQLLEN* numericAttr) {
    return OnStatement(h, "SQLColAttributeW", [&](Statement& s) {
        return s.ColAttribute(col, field, charAttr, bufferLength, stringLength, numericAttr, true);
    });
}

// As with SQLBindParameter, the addresses are for later use: fetches write through them, so the
// buffers must stay alive until the column is unbound or bound again.
KELVANE_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value,
                                            SQLLEN bufferLength, SQLLEN* strLenOrInd) {
    return OnStatement(h, "SQLBindCol", [&](Statement& s) { return s.BindCol(col, cType, value, bufferLength, strLenOrInd); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
    return OnStatement(h, "SQLFetch", [&](Statement& s) { return s.Fetch(); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT h, SQLSMALLINT orientation, SQLLEN offset) {
    return OnStatement(h, "SQLFetchScroll", [&](Statement& s) { return s.FetchScroll(orientation, offset); });
}

// Reads from the current row, so a fetch has to come first.
KELVANE_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value,
                                            SQLLEN bufferLength, SQLLEN* strLenOrInd) {
    return OnStatement(h, "SQLGetData", [&](Statement& s) { return s.GetData(col, cType, value, bufferLength, strLenOrInd); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
    return OnStatement(h, "SQLRowCount", [&](Statement& s) { return s.RowCount(count); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
    return OnStatement(h, "SQLMoreResults", [&](Statement& s) { return s.MoreResults(); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
    return OnStatement(h, "SQLCloseCursor", [&](Statement& s) { return s.CloseCursor(true); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
    // SQL_DROP is picked out before OnStatement because it destroys the statement: inside the
    // funnel, the object would go away while its own call was still running on it.
    if (option == SQL_DROP) {
        // Same as SQLFreeHandle(SQL_HANDLE_STMT): outside the call lock; a call running on the
        // statement from another thread is waited for.
        try {
            return FreeStatementHandle(h);
        } catch (...) {
            // This path has no funnel around it, so exceptions stop here: one must not cross the C
            // interface into the application, which gets SQL_ERROR instead.
            return SQL_ERROR;
        }
    }
    // The other options leave the handle alive, so they take the ordinary route. The value is not
    // filtered here: an unknown option reaches FreeStmt too.
    return OnStatement(h, "SQLFreeStmt", [&](Statement& s) { return s.FreeStmt(option); });
}

// SQLCancel does not take the statement's call lock: the statement may be executing on another thread.
KELVANE_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT h) {
    // Cancel can run at the same moment as another method of the same Statement, so whatever it
    // touches has to be fit for use from two threads. Under Run it would wait for the very
    // execution it is meant to stop.
    return CallFunnel::RunUnlocked<Statement>(h, "SQLCancel", [&](Statement& s) { return s.Cancel(); });
}

// Unlike the getters, the setters pass no wide flag: the standard statement attributes take
// integers and pointers rather than text, so both entries make the same SetAttr call.
KELVANE_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
    return OnStatement(h, "SQLSetStmtAttr", [&](Statement& s) { return s.SetAttr(attr, value, length); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
    return OnStatement(h, "SQLSetStmtAttrW", [&](Statement& s) { return s.SetAttr(attr, value, length); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufferLength,
                                                SQLINTEGER* stringLength) {
    return OnStatement(h, "SQLGetStmtAttr",
                       [&](Statement& s) { return s.GetAttr(attr, value, bufferLength, stringLength, false); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufferLength,
                                                 SQLINTEGER* stringLength) {
    return OnStatement(h, "SQLGetStmtAttrW",
                       [&](Statement& s) { return s.GetAttr(attr, value, bufferLength, stringLength, true); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT h, SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength) {
    return OnStatement(h, "SQLGetCursorName",
                       [&](Statement& s) { return s.GetCursorName(name, bufferLength, nameLength, false); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                                   SQLSMALLINT* nameLength) {
    return OnStatement(h, "SQLGetCursorNameW",
                       [&](Statement& s) { return s.GetCursorName(name, bufferLength, nameLength, true); });
}

// The SQLSMALLINT length widens to SQLINTEGER with its sign kept, so SQL_NTS is still -3 when
// NarrowText tests it.
KELVANE_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT h, SQLCHAR* name, SQLSMALLINT length) {
    return OnStatement(h, "SQLSetCursorName", [&](Statement& s) { return s.SetCursorName(NarrowText(name, length)); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT length) {
    return OnStatement(h, "SQLSetCursorNameW", [&](Statement& s) { return s.SetCursorName(WideText(name, length)); });
}
