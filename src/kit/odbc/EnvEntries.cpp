// SQLSetEnvAttr and SQLGetEnvAttr.
#include "dsi/DSIMessageSource.h"
#include "base/KitError.h"
#include "odbc/CallFunnel.h"
#include "odbc/Environment.h"
#include "odbc/Export.h"

using namespace Simba::ODBC;
using Simba::Support::ErrorException;
namespace Diag = Simba::Support;

KELVANE_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV envHandle, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER stringLength) {
    return CallFunnel::Run<Environment>(envHandle, "SQLSetEnvAttr", [&](Environment& env) -> SQLRETURN {
        // The attribute value travels in the pointer argument itself and is never dereferenced. It
        // goes through SQLLEN, which is as wide as a pointer, before being narrowed.
        auto v = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
        switch (attribute) {
            case SQL_ATTR_ODBC_VERSION:
                if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != SQL_OV_ODBC3_80)
                    ThrowKit(KitError::InvalidAttrVal, {"SQL_ATTR_ODBC_VERSION"});
                // The version can change only while no connection handle is allocated on the
                // environment; after that it is a sequence error, even for the value already set.
                if (!env.GetConnections().empty())
                    ThrowKit(KitError::FuncSequenceError);
                env.SetOdbcVersion(v);
                return SQL_SUCCESS;
            case SQL_ATTR_CONNECTION_POOLING:
                if (v != SQL_CP_OFF && v != SQL_CP_ONE_PER_DRIVER && v != SQL_CP_ONE_PER_HENV)
                    ThrowKit(KitError::InvalidAttrVal, {"SQL_ATTR_CONNECTION_POOLING"});
                // Only stored on the environment, for SQLGetEnvAttr and other readers of the
                // field; the same goes for cpMatch.
                env.connectionPooling = v;
                return SQL_SUCCESS;
            case SQL_ATTR_CP_MATCH:
                if (v != SQL_CP_STRICT_MATCH && v != SQL_CP_RELAXED_MATCH)
                    ThrowKit(KitError::InvalidAttrVal, {"SQL_ATTR_CP_MATCH"});
                env.cpMatch = v;
                return SQL_SUCCESS;
            case SQL_ATTR_OUTPUT_NTS:
                // Output strings are always null-terminated, so SQL_TRUE is accepted without
                // storing anything and SQLGetEnvAttr reports it as a constant.
                if (v != SQL_TRUE)
                    ThrowKit(KitError::AttrValNotImplemented, {"SQL_ATTR_OUTPUT_NTS"});
                return SQL_SUCCESS;
            default:
                ThrowKit(KitError::InvalidAttrIdent, {simba_wstring(std::to_string(attribute))});
        }
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV envHandle, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    return CallFunnel::Run<Environment>(envHandle, "SQLGetEnvAttr", [&](Environment& env) -> SQLRETURN {
        // Left without a value because each case either sets it or, for an unknown attribute,
        // throws before it is read.
        SQLINTEGER v;
        switch (attribute) {
            // An unset version is 0 and is reported as SQL_OV_ODBC3; the environment itself stays
            // unset.
            case SQL_ATTR_ODBC_VERSION: v = env.GetOdbcVersion() ? env.GetOdbcVersion() : SQL_OV_ODBC3; break;
            case SQL_ATTR_CONNECTION_POOLING: v = env.connectionPooling; break;
            case SQL_ATTR_CP_MATCH: v = env.cpMatch; break;
            case SQL_ATTR_OUTPUT_NTS: v = SQL_TRUE; break;
            default:
                ThrowKit(KitError::InvalidAttrIdent, {simba_wstring(std::to_string(attribute))});
        }
        // A null `value` is allowed and still yields the length.
        if (value) *static_cast<SQLINTEGER*>(value) = v;
        // Every attribute here is an SQLINTEGER, so the length is fixed and bufferLength is not
        // consulted.
        if (stringLength) *stringLength = sizeof(SQLINTEGER);
        return SQL_SUCCESS;
    });
}
