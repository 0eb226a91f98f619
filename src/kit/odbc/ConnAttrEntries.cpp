// SQLSetConnectAttr and SQLGetConnectAttr (narrow and wide).
#include <string>

#include "dsi/DSIConnection.h"
#include "base/KitError.h"
#include "dsi/DSIMessageSource.h"
#include "odbc/CallFunnel.h"
#include "odbc/Connection.h"
#include "odbc/Export.h"
#include "odbc/OutputString.h"

using namespace Simba::ODBC;
using namespace Simba::DSI;
using Simba::Support::ErrorException;
namespace Diag = Simba::Support;

namespace {

// Gives the name used in error messages for attributes the setter may refuse. Two places in
// SetConnectAttr pass the result straight into the message with no fallback to the number, so an
// attribute handled there must be listed here.
const char* AttrName(SQLINTEGER attr) {
    switch (attr) {
        case SQL_ATTR_ACCESS_MODE: return "SQL_ATTR_ACCESS_MODE";
        case SQL_ATTR_AUTOCOMMIT: return "SQL_ATTR_AUTOCOMMIT";
        case SQL_ATTR_ASYNC_ENABLE: return "SQL_ATTR_ASYNC_ENABLE";
        case SQL_ATTR_TXN_ISOLATION: return "SQL_ATTR_TXN_ISOLATION";
        case SQL_ATTR_METADATA_ID: return "SQL_ATTR_METADATA_ID";
        case SQL_ATTR_ODBC_CURSORS: return "SQL_ATTR_ODBC_CURSORS";
        case SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE: return "SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE";
        default: return "";
    }
}

// Never returns, and the cases in SetConnectAttr depend on that: the lines after the range check
// store the value without testing it again.
[[noreturn]] void InvalidValue(SQLINTEGER attr) {
    std::string name = AttrName(attr);
    // An attribute without an entry in AttrName is reported by its number.
    // SQL_ATTR_RESET_CONNECTION, for example, appears as 116.
    if (name.empty()) name = std::to_string(attr);
    ThrowKit(KitError::InvalidAttrVal, {simba_wstring(name)});
}

// Reads a string attribute, whose length ODBC gives in bytes for both the narrow and the wide
// function. A null pointer yields an empty string, which clears the stored setting.
simba_wstring StringValue(SQLPOINTER value, SQLINTEGER length, bool wide) {
    if (!value) return simba_wstring();
    if (wide) {
        // InputWide counts characters, so bytes are divided by the character size: with a 2-byte
        // SQLWCHAR, 10 bytes are 5 characters, and an odd 11 also gives 5. Any negative length is
        // treated as zero-terminated.
        SQLLEN chars = length == SQL_NTS || length < 0 ? SQL_NTS : length / static_cast<SQLINTEGER>(sizeof(SQLWCHAR));
        return InputWide(static_cast<const SQLWCHAR*>(value), chars);
    }
    return InputNarrow(static_cast<const SQLCHAR*>(value), length);
}

// Serves both set exports; 'wide' matters only for string attributes. Most settings are kept on
// the Connection, where GetConnectAttr reads them, and some are also handed to the engine at once.
SQLRETURN SetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length, bool wide) {
    return CallFunnel::Run<Connection>(h, "SQLSetConnectAttr", [&](Connection& conn) -> SQLRETURN {
        // For integer attributes the pointer argument is itself the value and is never
        // dereferenced. For string attributes n is just the address and must not be used.
        auto n = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
        switch (attr) {
            case SQL_ATTR_AUTOCOMMIT:
                // The check uses the full-width n before it is narrowed. On a 64-bit build
                // 0x100000001 is refused here, whereas the cast below would turn it into 1,
                // SQL_AUTOCOMMIT_ON.
                if (n != SQL_AUTOCOMMIT_ON && n != SQL_AUTOCOMMIT_OFF) InvalidValue(attr);
                // The engine is called only on a real change, so setting the same mode twice
                // neither commits nor begins again. Before connecting, the mode is only stored.
                if (conn.IsConnected() && n != conn.autocommit) {
                    // Turning autocommit on commits the open transaction; turning it off starts one.
                    if (n == SQL_AUTOCOMMIT_ON) conn.GetDSIConnection()->Commit();
                    else conn.GetDSIConnection()->BeginTransaction();
                }
                // Stored after the engine call: if Commit or BeginTransaction throws, the handle
                // keeps the old mode and a retry is still seen as a change.
                conn.autocommit = static_cast<SQLUINTEGER>(n);
                return SQL_SUCCESS;
            case SQL_ATTR_ACCESS_MODE:
                if (n != SQL_MODE_READ_WRITE && n != SQL_MODE_READ_ONLY) InvalidValue(attr);
                conn.accessMode = static_cast<SQLUINTEGER>(n);
                return SQL_SUCCESS;
            case SQL_ATTR_LOGIN_TIMEOUT:
                conn.loginTimeout = static_cast<SQLUINTEGER>(n);
                // Passed on whether or not the connection is open, so a login timeout set
                // beforehand is already with the engine when the connect begins.
                conn.GetDSIConnection()->SetLoginTimeout(conn.loginTimeout);
                return SQL_SUCCESS;
            case SQL_ATTR_CONNECTION_TIMEOUT:
                conn.connectionTimeout = static_cast<SQLUINTEGER>(n);
                conn.GetDSIConnection()->SetConnectionTimeout(conn.connectionTimeout);
                return SQL_SUCCESS;
            case SQL_ATTR_PACKET_SIZE:
                // The packet size can only be chosen before connecting; on an open connection the
                // call fails and the stored value stays as it was.
                if (conn.IsConnected()) ThrowKit(KitError::AttributeCannotBeSetNow);
                conn.packetSize = static_cast<SQLUINTEGER>(n);
                return SQL_SUCCESS;
            case SQL_ATTR_CURRENT_CATALOG: conn.currentCatalog = StringValue(value, length, wide); return SQL_SUCCESS;
            case SQL_ATTR_METADATA_ID:
                if (n != SQL_TRUE && n != SQL_FALSE) InvalidValue(attr);
                conn.metadataId = static_cast<SQLUINTEGER>(n);
                return SQL_SUCCESS;
            case SQL_ATTR_TXN_ISOLATION:
                // Without transactions there is no isolation level to choose.
                ThrowKit(KitError::AttrValNotCapable, {simba_wstring(AttrName(attr))});
            case SQL_ATTR_ASYNC_ENABLE:
            case SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE:
                // Switching asynchronous mode off, value 0, succeeds because it is never on. Any
                // other value is refused as not supported.
                if (n != 0) ThrowKit(KitError::AttrValNotCapable, {simba_wstring(AttrName(attr))});
                return SQL_SUCCESS;
            case SQL_ATTR_ODBC_CURSORS: conn.odbcCursors = static_cast<SQLUINTEGER>(n); return SQL_SUCCESS;
            case SQL_ATTR_TRACE: conn.trace = static_cast<SQLUINTEGER>(n); return SQL_SUCCESS;
            case SQL_ATTR_TRACEFILE: conn.traceFile = StringValue(value, length, wide); return SQL_SUCCESS;
            case SQL_ATTR_TRANSLATE_LIB:
                ThrowKit(KitError::AttrValNotCapable, {simba_wstring("SQL_ATTR_TRANSLATE_LIB")});
            case SQL_ATTR_TRANSLATE_OPTION: conn.translateOption = static_cast<SQLUINTEGER>(n); return SQL_SUCCESS;
            case SQL_ATTR_QUIET_MODE: conn.quietMode = static_cast<SQLUINTEGER>(n != 0); return SQL_SUCCESS;
            case SQL_ATTR_ANSI_APP: return SQL_SUCCESS;
            case SQL_ATTR_RESET_CONNECTION:
                // SQL_RESET_CONNECTION_YES is the only value with a meaning here; this is a
                // command, not a stored setting.
                if (n != SQL_RESET_CONNECTION_YES) InvalidValue(attr);
                // The engine resets first. If it throws, the kit's settings below stay unchanged.
                // Only access mode, autocommit, metadata-id and the statement defaults go back to
                // their initial state; timeouts, catalog and trace settings are kept.
                conn.GetDSIConnection()->ResetHook();
                conn.accessMode = SQL_MODE_READ_WRITE;
                conn.autocommit = SQL_AUTOCOMMIT_ON;
                conn.metadataId = SQL_FALSE;
                conn.statementAttrDefaults.clear();
                return SQL_SUCCESS;
            // These two can be read through GetConnectAttr but not set, so they fail like unknown
            // attributes.
            case SQL_ATTR_CONNECTION_DEAD:
            case SQL_ATTR_AUTO_IPD:
                ThrowKit(KitError::InvalidAttrIdent, {simba_wstring(std::to_string(attr))});
            default:
                // Statement attributes set on a connection become the defaults of its statements.
                if (attr >= SQL_QUERY_TIMEOUT && attr <= SQL_ROW_NUMBER) {
                    // The range runs from 0 (SQL_QUERY_TIMEOUT) to 14 (SQL_ROW_NUMBER), below the
                    // connection attributes, which start at 101. SQL_ATTR_ASYNC_ENABLE is 4 but
                    // has its own case above and never gets here. The value is stored without a
                    // check.
                    conn.statementAttrDefaults[attr] = n;
                    return SQL_SUCCESS;
                }
                ThrowKit(KitError::InvalidAttrIdent, {simba_wstring(std::to_string(attr))});
        }
    });
}

// Answers from the Connection's stored fields or from constants; it makes no call to the engine.
// Each case must pick the helper whose width matches the attribute's ODBC type, because the helper
// writes that many bytes into the application's buffer.
SQLRETURN GetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength,
                         bool wide) {
    return CallFunnel::Run<Connection>(h, "SQLGetConnectAttr", [&](Connection& conn) -> SQLRETURN {
        // Both output pointers are optional, and each is tested separately. The buffer length is
        // ignored for integers, as ODBC defines fixed-size attributes.
        auto outU32 = [&](SQLUINTEGER v) -> SQLRETURN {
            if (value) *static_cast<SQLUINTEGER*>(value) = v;
            if (stringLength) *stringLength = sizeof(SQLUINTEGER);
            return SQL_SUCCESS;
        };
        // Writes a SQLULEN, which is 8 bytes on a 64-bit build. Using it for an attribute the
        // application reads into a SQLUINTEGER would overwrite the 4 bytes after its variable.
        auto outULen = [&](SQLULEN v) -> SQLRETURN {
            if (value) *static_cast<SQLULEN*>(value) = v;
            if (stringLength) *stringLength = sizeof(SQLULEN);
            return SQL_SUCCESS;
        };
        auto outString = [&](const simba_wstring& s) -> SQLRETURN {
            // A negative length matters only if there is a buffer to fill; with a null buffer the
            // application is just asking for the length.
            if (bufferLength < 0 && value)
                ThrowKit(KitError::InvalidBufferLength);
            // Lengths are in bytes here, unlike the connect functions, which count characters:
            // "abc" in 2-byte characters is reported as 6.
            return ReturnText<SQLINTEGER>(conn.GetDiagnostics(), s, value, bufferLength, stringLength, wide,
                                          LengthUnit::Bytes);
        };
        switch (attr) {
            case SQL_ATTR_AUTOCOMMIT: return outU32(conn.autocommit);
            case SQL_ATTR_ACCESS_MODE: return outU32(conn.accessMode);
            case SQL_ATTR_LOGIN_TIMEOUT: return outU32(conn.loginTimeout);
            case SQL_ATTR_CONNECTION_TIMEOUT: return outU32(conn.connectionTimeout);
            case SQL_ATTR_PACKET_SIZE: return outU32(conn.packetSize);
            case SQL_ATTR_CURRENT_CATALOG: return outString(conn.currentCatalog);
            case SQL_ATTR_METADATA_ID: return outU32(conn.metadataId);
            case SQL_ATTR_TXN_ISOLATION: return outU32(0);
            case SQL_ATTR_ASYNC_ENABLE: return outULen(SQL_ASYNC_ENABLE_OFF);
            case SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE: return outU32(SQL_ASYNC_DBC_ENABLE_OFF);
            case SQL_ATTR_ODBC_CURSORS: return outULen(conn.odbcCursors);
            case SQL_ATTR_TRACE: return outU32(conn.trace);
            case SQL_ATTR_TRACEFILE: return outString(conn.traceFile);
            case SQL_ATTR_TRANSLATE_LIB: return outString(simba_wstring());
            case SQL_ATTR_TRANSLATE_OPTION: return outU32(conn.translateOption);
            case SQL_ATTR_QUIET_MODE: return outULen(0);
            case SQL_ATTR_AUTO_IPD: return outU32(SQL_FALSE);
            // The sense is inverted: the attribute asks whether the connection is dead, so an open
            // one answers SQL_CD_FALSE.
            case SQL_ATTR_CONNECTION_DEAD: return outU32(conn.IsConnected() ? SQL_CD_FALSE : SQL_CD_TRUE);
            default: {
                // Finds only statement defaults set earlier on this connection. One that was never
                // set, or was cleared by a reset, fails as an unknown attribute.
                auto it = conn.statementAttrDefaults.find(attr);
                if (it != conn.statementAttrDefaults.end()) return outULen(it->second);
                ThrowKit(KitError::InvalidAttrIdent, {simba_wstring(std::to_string(attr))});
            }
        }
    });
}

}  // namespace

// The last argument states the character type behind 'value' and must agree with the export: false
// for narrow, true for the W form.
KELVANE_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
    return SetConnectAttr(h, attr, value, length, false);
}

KELVANE_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
    return SetConnectAttr(h, attr, value, length, true);
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufferLength,
                                                   SQLINTEGER* stringLength) {
    return GetConnectAttr(h, attr, value, bufferLength, stringLength, false);
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                                    SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    return GetConnectAttr(h, attr, value, bufferLength, stringLength, true);
}
