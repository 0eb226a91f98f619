// The kit's error: a state code, the component that raised it, a message key and parameters.
// The ODBC layer turns it into a diagnostic record: the state code picks the SQLSTATE, the
// component's message file gives the text for the key.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "base/simba_wstring.h"

namespace Simba {
namespace Support {

// Kit state codes used by the driver. The table in ErrorException.cpp maps each to its SQLSTATE.
enum DiagState : int {
    DIAG_GENERAL_WARNING = 1,            // 01000
    DIAG_STR_RIGHT_TRUNC_WARNING = 2,    // 01004
    DIAG_OPT_VAL_CHANGED = 3,            // 01S02
    DIAG_FRACT_TRUNC = 4,                // 01S07
    DIAG_UNABLE_TO_CONNECT = 21,         // 08001
    DIAG_COMM_LINK_FAILURE = 22,         // 08S01
    DIAG_CONN_NOT_OPEN = 23,             // 08003
    DIAG_INVALID_AUTH_SPEC = 28,         // 28000
    DIAG_INVALID_CURSOR_STATE = 30,      // 24000
    DIAG_STR_RIGHT_TRUNC = 32,           // 22001
    DIAG_NUMERIC_OUT_OF_RANGE = 33,      // 22003
    DIAG_INVALID_DATETIME_FORMAT = 34,   // 22007
    DIAG_DATETIME_OVERFLOW = 35,         // 22008
    DIAG_DIVISION_BY_ZERO = 36,          // 22012
    DIAG_INDICATOR_REQUIRED = 37,        // 22002
    DIAG_INVALID_CHAR_VALUE = 38,        // 22018
    DIAG_INTERVAL_FIELD_OVERFLOW = 39,   // 22015
    DIAG_SYNTAX_ERROR = 42,              // 42000
    DIAG_RESTRICTED_DATA_TYPE = 44,      // 07006
    DIAG_INVALID_DESC_INDEX = 45,        // 07009
    DIAG_COUNT_FIELD_INCORRECT = 46,     // 07002
    DIAG_INVALID_AUTH_SPEC_SETTING = 47, // 28000
    DIAG_MEMORY_ALLOC = 60,              // HY001
    DIAG_INVALID_ARG_VALUE = 61,         // HY009
    DIAG_FUNC_SEQUENCE_ERR = 62,         // HY010
    DIAG_GENERAL_ERROR = 63,             // HY000
    DIAG_INVALID_ATTR_VAL = 64,          // HY024
    DIAG_INVALID_STR_OR_BUF_LEN = 65,    // HY090
    DIAG_INVALID_ATTR_OPT = 66,          // HY092
    DIAG_OPT_FEATURE_NOT_IMPLEMENTED = 67, // HYC00
    DIAG_OPERATION_CANCELED = 68,        // HY008
    DIAG_TIMEOUT_EXPIRED = 69,           // HYT00
    DIAG_DRIVER_NOT_CAPABLE = 70,        // HYC00
    DIAG_INVALID_DESC_FIELD_ID = 71,     // HY091
    DIAG_INVALID_CURSOR_POS = 72,        // HY109
    DIAG_INVALID_APP_BUFFER_TYPE = 73,   // HY003
    DIAG_INVALID_SQL_DATA_TYPE = 74,     // HY004
    DIAG_INVALID_USE_OF_NULL_PTR = 75,   // HY009
    DIAG_INVALID_PRECISION_OR_SCALE = 76, // HY104
    DIAG_INVALID_PARAM_TYPE = 77,        // HY105
    DIAG_FETCH_TYPE_OUT_OF_RANGE = 78,   // HY106
    DIAG_INCONSISTENT_DESC_INFO = 79,    // HY021
    DIAG_NO_DATA_FOR_DAE = 80,           // HY010 (data at execution not finished)
    DIAG_CURSOR_TYPE_NOT_SUPPORTED = 81, // HYC00
    DIAG_TRANSACTION_STATE = 82,         // 25000
    DIAG_INVALID_CURSOR_NAME = 83,       // 34000
    DIAG_DUPLICATE_CURSOR_NAME = 84,     // 3C000
    DIAG_INVALID_USE_OF_IMPLICIT_DESC = 85, // HY017
    DIAG_ATTR_CANNOT_BE_SET_NOW = 86,    // HY011
    DIAG_NON_CHAR_BINARY_IN_PIECES = 87, // HY019
    DIAG_UNIQUENESS_OUT_OF_RANGE = 88,   // HY100
    DIAG_ACCURACY_OUT_OF_RANGE = 89,     // HY101
    DIAG_COLUMN_TYPE_OUT_OF_RANGE = 90,  // HY097
    DIAG_SCOPE_OUT_OF_RANGE = 91,        // HY098
    DIAG_NULLABLE_OUT_OF_RANGE = 92,     // HY099
    DIAG_STATEMENT_NOT_PREPARED = 93,    // HY007
    DIAG_CANNOT_MODIFY_IRD = 94,         // HY016
    DIAG_CONN_NAME_IN_USE = 95,          // 08002
    DIAG_INVALID_DRIVER_COMPLETION = 96, // HY110
    DIAG_INFO_TYPE_OUT_OF_RANGE = 97,    // HY096
    DIAG_FUNCTION_TYPE_OUT_OF_RANGE = 98, // HY095
    DIAG_INVALID_TRANSACTION_OP = 99,    // HY012
    DIAG_INVALID_USE_OF_DEFAULT_PARAM = 100, // 07S01
};

// The component id of the kit's own messages (the message source builds them in).
constexpr int KIT_COMPONENT_ID = 1;

// The SQLSTATE text ("HY000") for a state code; unknown codes map to HY000.
const char* SqlStateForCode(int stateCode);

class ErrorException : public std::exception {
public:
    ErrorException(int stateCode, int componentId, const simba_wstring& messageKey,
                   std::vector<simba_wstring> parameters = {});
    // An error whose SQLSTATE is given directly, for engines that report a SQLSTATE of their own.
    static ErrorException WithSqlState(const char* sqlState, int componentId, const simba_wstring& messageKey,
                                       std::vector<simba_wstring> parameters = {});

    int GetStateCode() const { return m_stateCode; }
    int GetComponentId() const { return m_componentId; }
    const simba_wstring& GetMessageKey() const { return m_messageKey; }
    const std::vector<simba_wstring>& GetParameters() const { return m_parameters; }
    // The SQLSTATE this error reports.
    const char* GetSqlState() const;
    // Key and parameters, for logs; never the resolved message (that needs the message source).
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    int m_stateCode;
    int m_componentId;
    simba_wstring m_messageKey;
    std::vector<simba_wstring> m_parameters;
    std::string m_sqlStateOverride;
    std::string m_what;
};

}  // namespace Support
}  // namespace Simba

using Simba::Support::ErrorException;
