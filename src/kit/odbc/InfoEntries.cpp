// SQLGetInfo, SQLGetFunctions, SQLNativeSql and SQLEndTran.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "dsi/DSIConnection.h"
#include "base/KitError.h"
#include "dsi/DSIMessageSource.h"
#include "odbc/CallFunnel.h"
#include "odbc/Connection.h"
#include "odbc/DriverHolder.h"
#include "odbc/Environment.h"
#include "odbc/Export.h"
#include "odbc/InfoTable.h"
#include "odbc/OutputString.h"

using namespace Simba::ODBC;
using namespace Simba::DSI;
using Simba::Support::ErrorException;
namespace Diag = Simba::Support;

namespace {

// For entry points that need a live data source. It throws, so callers simply continue after it.
void RequireOpen(Connection& conn) {
    if (!conn.IsConnected()) ThrowKit(KitError::ConnNotOpen);
}

// Reads one connection setting as text. A setting that was not given yields empty text and no
// error, so SQLGetInfo still succeeds for it.
simba_wstring SettingText(Connection& conn, const char* key) {
    const ConnSettingValue* v = DSIConnection::GetOptionalSetting(simba_wstring(key), conn.GetDSIConnection()->GetConnectionSettings());
    return v ? v->GetWStringValue() : simba_wstring();
}

// Shared body of the narrow and wide entry points. A few types are answered from the connection
// itself; the rest go through ResolveInfo, whose kind decides how many bytes are written to the
// application's buffer.
SQLRETURN GetInfo(SQLHDBC h, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                  bool wide) {
    return CallFunnel::Run<Connection>(h, "SQLGetInfo", [&](Connection& conn) -> SQLRETURN {
        // SQLGetInfo counts string lengths in bytes even in its wide form, so a three-letter
        // answer reports 6 when wide and 3 when narrow.
        auto outString = [&](const simba_wstring& s) -> SQLRETURN {
            // Checked only for text: the fixed-size answers below ignore bufferLength, so a
            // negative value does no harm there.
            if (bufferLength < 0) ThrowKit(KitError::InvalidBufferLength);
            return ReturnText<SQLSMALLINT>(conn.GetDiagnostics(), s, value, bufferLength, stringLength, wide,
                                           LengthUnit::Bytes);
        };
        switch (infoType) {
            case SQL_DATA_SOURCE_NAME: return outString(SettingText(conn, "DSN"));
            case SQL_USER_NAME: return outString(SettingText(conn, "UID"));
            // Taken from the connection's current state and not from its settings, so it follows a
            // later change of catalog.
            case SQL_DATABASE_NAME: return outString(conn.currentCatalog);
            case SQL_DRIVER_HENV:
            case SQL_DRIVER_HDBC:
            case SQL_DRIVER_HSTMT:
            case SQL_DRIVER_HDESC:
            case SQL_DRIVER_HLIB:
                // The driver manager answers these from its own handles.
                if (value) *static_cast<SQLULEN*>(value) = 0;
                // The length is reported even when value is null, as for the numeric kinds below.
                if (stringLength) *stringLength = sizeof(SQLULEN);
                return SQL_SUCCESS;
            default: break;
        }
        // Both are filled by ResolveInfo and are meaningful only when it returns true.
        InfoKind kind;
        AttributeData v;
        Simba::DSI::DSIDriver* driver = &DriverHolder::Get();
        // An unknown type is an error that carries the number the application passed, so the
        // diagnostic names it.
        if (!ResolveInfo(infoType, conn.GetDSIConnection(), driver, kind, v))
            ThrowKit(KitError::InvalidInfoType, {simba_wstring(std::to_string(infoType))});
        // The width written must match the kind exactly: the application supplies a two-byte or a
        // four-byte variable, and a wider write would overrun it.
        switch (kind) {
            case InfoKind::String: return outString(v.GetWStringValue());
            case InfoKind::UInt16:
                // The property is held as a 64-bit integer and cut to 16 bits here, so UInt16
                // properties must stay within 0 to 65535.
                if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v.GetAsInt64());
                if (stringLength) *stringLength = sizeof(SQLUSMALLINT);
                return SQL_SUCCESS;
            case InfoKind::UInt32:
                if (value) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(v.GetAsInt64());
                if (stringLength) *stringLength = sizeof(SQLUINTEGER);
                return SQL_SUCCESS;
        }
        // Reached only if kind holds none of the three enumerators, since each case returns. A new
        // InfoKind needs its own case above.
        return SQL_ERROR;
    });
}

// Ties an ODBC function id to the symbol looked up for it. A function absent from the table below
// is reported as unsupported even if the library exports it, so a new entry point must be listed
// there.
struct FunctionName {
    SQLUSMALLINT id;
    const char* name;
};

// Every ODBC function id with the name of its entry point.
const FunctionName kFunctions[] = {
    {SQL_API_SQLALLOCCONNECT, "SQLAllocConnect"}, {SQL_API_SQLALLOCENV, "SQLAllocEnv"},
    {SQL_API_SQLALLOCSTMT, "SQLAllocStmt"}, {SQL_API_SQLBINDCOL, "SQLBindCol"}, {SQL_API_SQLCANCEL, "SQLCancel"},
    {SQL_API_SQLCOLATTRIBUTE, "SQLColAttribute"}, {SQL_API_SQLCONNECT, "SQLConnect"},
    {SQL_API_SQLDESCRIBECOL, "SQLDescribeCol"}, {SQL_API_SQLDISCONNECT, "SQLDisconnect"},
    {SQL_API_SQLERROR, "SQLError"}, {SQL_API_SQLEXECDIRECT, "SQLExecDirect"}, {SQL_API_SQLEXECUTE, "SQLExecute"},
    {SQL_API_SQLFETCH, "SQLFetch"}, {SQL_API_SQLFREECONNECT, "SQLFreeConnect"}, {SQL_API_SQLFREEENV, "SQLFreeEnv"},
    {SQL_API_SQLFREESTMT, "SQLFreeStmt"}, {SQL_API_SQLGETCURSORNAME, "SQLGetCursorName"},
    {SQL_API_SQLNUMRESULTCOLS, "SQLNumResultCols"}, {SQL_API_SQLPREPARE, "SQLPrepare"},
    {SQL_API_SQLROWCOUNT, "SQLRowCount"}, {SQL_API_SQLSETCURSORNAME, "SQLSetCursorName"},
    {SQL_API_SQLSETPARAM, "SQLSetParam"}, {SQL_API_SQLTRANSACT, "SQLTransact"},
    {SQL_API_SQLBULKOPERATIONS, "SQLBulkOperations"}, {SQL_API_SQLCOLUMNS, "SQLColumns"},
    {SQL_API_SQLDRIVERCONNECT, "SQLDriverConnect"}, {SQL_API_SQLGETCONNECTOPTION, "SQLGetConnectOption"},
    {SQL_API_SQLGETDATA, "SQLGetData"}, {SQL_API_SQLGETFUNCTIONS, "SQLGetFunctions"},
    {SQL_API_SQLGETINFO, "SQLGetInfo"}, {SQL_API_SQLGETSTMTOPTION, "SQLGetStmtOption"},
    {SQL_API_SQLGETTYPEINFO, "SQLGetTypeInfo"}, {SQL_API_SQLPARAMDATA, "SQLParamData"},
    {SQL_API_SQLPUTDATA, "SQLPutData"}, {SQL_API_SQLSETCONNECTOPTION, "SQLSetConnectOption"},
    {SQL_API_SQLSETSTMTOPTION, "SQLSetStmtOption"}, {SQL_API_SQLSPECIALCOLUMNS, "SQLSpecialColumns"},
    {SQL_API_SQLSTATISTICS, "SQLStatistics"}, {SQL_API_SQLTABLES, "SQLTables"},
    {SQL_API_SQLBROWSECONNECT, "SQLBrowseConnect"}, {SQL_API_SQLCOLUMNPRIVILEGES, "SQLColumnPrivileges"},
    {SQL_API_SQLDATASOURCES, "SQLDataSources"}, {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam"},
    {SQL_API_SQLEXTENDEDFETCH, "SQLExtendedFetch"}, {SQL_API_SQLFOREIGNKEYS, "SQLForeignKeys"},
    {SQL_API_SQLMORERESULTS, "SQLMoreResults"}, {SQL_API_SQLNATIVESQL, "SQLNativeSql"},
    {SQL_API_SQLNUMPARAMS, "SQLNumParams"}, {SQL_API_SQLPARAMOPTIONS, "SQLParamOptions"},
    {SQL_API_SQLPRIMARYKEYS, "SQLPrimaryKeys"}, {SQL_API_SQLPROCEDURECOLUMNS, "SQLProcedureColumns"},
    {SQL_API_SQLPROCEDURES, "SQLProcedures"}, {SQL_API_SQLSETPOS, "SQLSetPos"},
    {SQL_API_SQLSETSCROLLOPTIONS, "SQLSetScrollOptions"}, {SQL_API_SQLTABLEPRIVILEGES, "SQLTablePrivileges"},
    {SQL_API_SQLDRIVERS, "SQLDrivers"}, {SQL_API_SQLBINDPARAMETER, "SQLBindParameter"},
    {SQL_API_SQLALLOCHANDLE, "SQLAllocHandle"}, {SQL_API_SQLBINDPARAM, "SQLBindParam"},
    {SQL_API_SQLCLOSECURSOR, "SQLCloseCursor"}, {SQL_API_SQLCOPYDESC, "SQLCopyDesc"},
    {SQL_API_SQLENDTRAN, "SQLEndTran"}, {SQL_API_SQLFREEHANDLE, "SQLFreeHandle"},
    {SQL_API_SQLGETCONNECTATTR, "SQLGetConnectAttr"}, {SQL_API_SQLGETDESCFIELD, "SQLGetDescField"},
    {SQL_API_SQLGETDESCREC, "SQLGetDescRec"}, {SQL_API_SQLGETDIAGFIELD, "SQLGetDiagField"},
    {SQL_API_SQLGETDIAGREC, "SQLGetDiagRec"}, {SQL_API_SQLGETENVATTR, "SQLGetEnvAttr"},
    {SQL_API_SQLGETSTMTATTR, "SQLGetStmtAttr"}, {SQL_API_SQLSETCONNECTATTR, "SQLSetConnectAttr"},
    {SQL_API_SQLSETDESCFIELD, "SQLSetDescField"}, {SQL_API_SQLSETDESCREC, "SQLSetDescRec"},
    {SQL_API_SQLSETENVATTR, "SQLSetEnvAttr"}, {SQL_API_SQLSETSTMTATTR, "SQLSetStmtAttr"},
    {SQL_API_SQLFETCHSCROLL, "SQLFetchScroll"}, {SQL_API_SQLCANCELHANDLE, "SQLCancelHandle"},
};

// Whether the driver library exports the function (narrow or wide form). The answer follows the
// library itself, so it can never claim a function the driver manager would not find.
bool IsExported(const char* name) {
    // Computed once, on the first call; C++ makes the initialisation of a local static
    // thread-safe. The handle is kept for the life of the process and reused by each lookup.
    static void* self = [] {
        // Asks the loader which library contains this very function, which gives the driver's own
        // path without knowing where it is installed.
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&IsExported), &info) || !info.dli_fname) return static_cast<void*>(nullptr);
        // RTLD_NOLOAD returns a handle to the library already in memory and does not load it if it
        // is absent.
        return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    }();
    // Without a handle to the library nothing can be looked up, so each function is reported as
    // unsupported.
    if (!self) return false;
    // Either form is enough: for SQLGetInfo the lookup tries SQLGetInfo and then SQLGetInfoW.
    std::string w = std::string(name) + "W";
    return dlsym(self, name) != nullptr || dlsym(self, w.c_str()) != nullptr;
}

}  // namespace

KELVANE_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                            SQLSMALLINT* stringLength) {
    return GetInfo(h, infoType, value, bufferLength, stringLength, false);
}

// Differs from the narrow form only in the text written; bufferLength and the reported length are
// bytes in both.
KELVANE_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC h, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                             SQLSMALLINT* stringLength) {
    return GetInfo(h, infoType, value, bufferLength, stringLength, true);
}

// Answers in one of three shapes chosen by functionId: a bitmap of all functions, an array of 100
// flags, or a single flag. The caller must supply an array of the matching size, which cannot be
// checked here.
KELVANE_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC h, SQLUSMALLINT functionId, SQLUSMALLINT* supported) {
    return CallFunnel::Run<Connection>(h, "SQLGetFunctions", [&](Connection&) -> SQLRETURN {
        if (!supported) ThrowKit(KitError::InvalidNullPointer);
        if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
            // The bitmap is cleared first because the loop only sets bits; ids without a table
            // entry therefore read as unsupported.
            std::memset(supported, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
            for (const auto& f : kFunctions) {
                // One bit per id, 16 to an element: id 1001 lands in element 62 (1001 / 16) at bit
                // 9 (1001 - 992). This is the layout that the SQL_FUNC_EXISTS macro reads.
                if (IsExported(f.name)) supported[f.id >> 4] |= static_cast<SQLUSMALLINT>(1u << (f.id & 0xF));
            }
            return SQL_SUCCESS;
        }
        // The older ODBC 2 form, with one whole element per id.
        if (functionId == SQL_API_ALL_FUNCTIONS) {
            std::memset(supported, 0, sizeof(SQLUSMALLINT) * 100);
            for (const auto& f : kFunctions) {
                // The array has 100 elements, so larger ids such as 1001 for SQLAllocHandle must
                // be skipped or they would be written past its end.
                if (f.id < 100 && IsExported(f.name)) supported[f.id] = SQL_TRUE;
            }
            return SQL_SUCCESS;
        }
        *supported = SQL_FALSE;
        // A single id: the table is searched in order and the first match decides.
        for (const auto& f : kFunctions) {
            if (f.id == functionId) {
                *supported = IsExported(f.name) ? SQL_TRUE : SQL_FALSE;
                return SQL_SUCCESS;
            }
        }
        // The bitmap covers 250 * 16 = 4000 ids. An id below 4000 that is not in the table is a
        // valid question answered with SQL_FALSE; from 4000 on it is an error.
        if (functionId >= SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16)
            ThrowKit(KitError::InvalidFunctionId, {simba_wstring(std::to_string(functionId))});
        return SQL_SUCCESS;
    });
}

namespace {
// Converts the application's text to the internal string, lets the data source connection
// translate it, and copies the result back with the usual truncation warning. The statement is not
// executed.
SQLRETURN NativeSql(SQLHDBC h, const SQLPOINTER in, SQLINTEGER inLen, SQLPOINTER out, SQLINTEGER outMax,
                    SQLINTEGER* outLen, bool wide) {
    return CallFunnel::Run<Connection>(h, "SQLNativeSql", [&](Connection& conn) -> SQLRETURN {
        RequireOpen(conn);
        if (!in) ThrowKit(KitError::InvalidNullPointer);
        // InputNarrow and InputWide treat any negative length as NUL-terminated, so negative
        // values other than SQL_NTS have to be refused before they get there.
        if (inLen < 0 && inLen != SQL_NTS)
            ThrowKit(KitError::InvalidBufferLength);
        // With a null output buffer the call only asks for the length, and outMax is then ignored.
        if (out && outMax < 0) ThrowKit(KitError::InvalidBufferLength);
        // inLen counts bytes for narrow text and SQLWCHAR units for wide text.
        simba_wstring text = wide ? InputWide(static_cast<const SQLWCHAR*>(in), inLen)
                                  : InputNarrow(static_cast<const SQLCHAR*>(in), inLen);
        simba_wstring native;
        conn.GetDSIConnection()->ToNativeSQL(text, native);
        // Unlike SQLGetInfo, lengths here are in characters: a wide result of 10 units reports 10,
        // not 20.
        return ReturnText<SQLINTEGER>(conn.GetDiagnostics(), native, out, outMax, outLen, wide, LengthUnit::Chars);
    });
}

// Run before anything else in both SQLEndTran branches, so a bad value is an error in autocommit
// mode too, and no transaction is touched.
void CheckCompletionType(SQLSMALLINT completionType) {
    if (completionType != SQL_COMMIT && completionType != SQL_ROLLBACK)
        ThrowKit(KitError::InvalidTransactionOp, {simba_wstring(std::to_string(completionType))});
}
}  // namespace

KELVANE_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC h, SQLCHAR* in, SQLINTEGER inLen, SQLCHAR* out, SQLINTEGER outMax,
                                              SQLINTEGER* outLen) {
    return NativeSql(h, in, inLen, out, outMax, outLen, false);
}

// The wide form takes and reports lengths in SQLWCHAR units, not bytes.
KELVANE_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC h, SQLWCHAR* in, SQLINTEGER inLen, SQLWCHAR* out,
                                               SQLINTEGER outMax, SQLINTEGER* outLen) {
    return NativeSql(h, in, inLen, out, outMax, outLen, true);
}

// In autocommit mode there is never a transaction to end: commit and rollback succeed without
// doing anything, as ODBC prescribes. In manual-commit mode the connection decides.
KELVANE_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handleType, SQLHANDLE h, SQLSMALLINT completionType) {
    switch (handleType) {
        case SQL_HANDLE_ENV:
            return CallFunnel::Run<Environment>(h, "SQLEndTran", [&](Environment&) -> SQLRETURN {
                CheckCompletionType(completionType);
                return SQL_SUCCESS;
            });
        case SQL_HANDLE_DBC:
            return CallFunnel::Run<Connection>(h, "SQLEndTran", [&](Connection& conn) -> SQLRETURN {
                CheckCompletionType(completionType);
                // Checked after the completion type, so a call wrong in both respects reports the
                // completion type.
                RequireOpen(conn);
                // Only manual-commit mode reaches the data source.
                if (conn.autocommit == SQL_AUTOCOMMIT_OFF) {
                    // CheckCompletionType has left just two values, so anything other than
                    // SQL_COMMIT is SQL_ROLLBACK.
                    if (completionType == SQL_COMMIT) conn.GetDSIConnection()->Commit();
                    else conn.GetDSIConnection()->Rollback();
                }
                return SQL_SUCCESS;
            });
        // Statements and descriptors have no transaction of their own, so their handle types are
        // refused.
        default: return SQL_INVALID_HANDLE;
    }
}
