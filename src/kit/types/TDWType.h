// The kit's data type codes. Every column, parameter and SqlData value carries one; the
// conversions switch on it. The codes are stable numbers: the driver stores them (for instance
// in a result's column kind list) and compares them with these constants.
#pragma once

#include <cstdint>

namespace Simba {
namespace Support {

enum TDWType : int32_t {
    TDW_SQL_UNKNOWN = 0,

    TDW_SQL_CHAR = 39,
    TDW_SQL_VARCHAR = 40,
    TDW_SQL_LONGVARCHAR = 41,
    TDW_SQL_WCHAR = 42,
    TDW_SQL_WVARCHAR = 43,
    TDW_SQL_WLONGVARCHAR = 44,
    TDW_SQL_BIT = 45,
    TDW_SQL_BINARY = 46,
    TDW_SQL_VARBINARY = 47,
    TDW_SQL_LONGVARBINARY = 48,
    TDW_SQL_NUMERIC = 49,
    TDW_SQL_DECIMAL = 50,
    TDW_SQL_STINYINT = 51,
    TDW_SQL_UTINYINT = 52,
    TDW_SQL_SSMALLINT = 53,
    TDW_SQL_USMALLINT = 54,
    TDW_SQL_SINTEGER = 55,
    TDW_SQL_UINTEGER = 56,
    TDW_SQL_SBIGINT = 57,
    TDW_SQL_UBIGINT = 58,
    TDW_SQL_REAL = 59,
    TDW_SQL_FLOAT = 60,
    TDW_SQL_DOUBLE = 61,
    TDW_SQL_TYPE_DATE = 62,
    TDW_SQL_TYPE_TIME = 63,
    TDW_SQL_TYPE_TIMESTAMP = 64,
    TDW_SQL_INTERVAL_DAY = 65,
    TDW_SQL_INTERVAL_DAY_TO_HOUR = 66,
    TDW_SQL_INTERVAL_DAY_TO_MINUTE = 67,
    TDW_SQL_INTERVAL_DAY_TO_SECOND = 68,
    TDW_SQL_INTERVAL_HOUR = 69,
    TDW_SQL_INTERVAL_HOUR_TO_MINUTE = 70,
    TDW_SQL_INTERVAL_HOUR_TO_SECOND = 71,
    TDW_SQL_INTERVAL_MINUTE = 72,
    TDW_SQL_INTERVAL_MINUTE_TO_SECOND = 73,
    TDW_SQL_INTERVAL_MONTH = 74,
    TDW_SQL_INTERVAL_SECOND = 75,
    TDW_SQL_INTERVAL_YEAR = 76,
    TDW_SQL_INTERVAL_YEAR_TO_MONTH = 77,
    TDW_SQL_GUID = 78,
};

// Classification used by the statement layer, the result objects and the conversions.
// Character-like means character, wide character or binary: values that are returned in parts.
bool IsNarrowCharacterType(TDWType t);
bool IsWideCharacterType(TDWType t);
bool IsCharacterType(TDWType t);  // narrow or wide
bool IsBinaryType(TDWType t);
bool IsCharacterOrBinaryType(TDWType t);
bool IsIntegerType(TDWType t);
bool IsExactNumericType(TDWType t);        // integers, DECIMAL, NUMERIC
bool IsApproximateNumericType(TDWType t);  // REAL, FLOAT, DOUBLE
bool IsDateTimeType(TDWType t);
bool IsIntervalType(TDWType t);
bool IsYearMonthIntervalType(TDWType t);
bool IsDaySecondIntervalType(TDWType t);
bool IsUnsignedType(TDWType t);
// The upper-case type name, for messages ("VARCHAR", "INTEGER", "INTERVAL DAY TO SECOND"...).
const char* TDWTypeName(TDWType t);

}  // namespace Support
}  // namespace Simba

using Simba::Support::TDWType;
