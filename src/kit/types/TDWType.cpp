/*
 * Sorts type codes into families and turns a code into its SQL name. The narrow, wide and binary
 * tests are leaves; the broader character, exact numeric and day-second tests are built from other
 * tests, so a code added to a leaf reaches those above it. Some families are compared as numeric
 * ranges and depend on the order of the enum's values, while others list their members. Nothing is
 * stored, and a code outside the enum belongs to no family.
 */
#include "types/TDWType.h"

namespace Simba {
namespace Support {

bool IsNarrowCharacterType(TDWType t) {
    return t == TDW_SQL_CHAR || t == TDW_SQL_VARCHAR || t == TDW_SQL_LONGVARCHAR;
}
bool IsWideCharacterType(TDWType t) {
    return t == TDW_SQL_WCHAR || t == TDW_SQL_WVARCHAR || t == TDW_SQL_WLONGVARCHAR;
}
bool IsCharacterType(TDWType t) { return IsNarrowCharacterType(t) || IsWideCharacterType(t); }
bool IsBinaryType(TDWType t) {
    return t == TDW_SQL_BINARY || t == TDW_SQL_VARBINARY || t == TDW_SQL_LONGVARBINARY;
}
bool IsCharacterOrBinaryType(TDWType t) { return IsCharacterType(t) || IsBinaryType(t); }
// Relies on the integer codes being contiguous, 51 to 58, with signed and unsigned alternating. A
// new code placed among them would count as an integer; BIT, at 45, does not.
bool IsIntegerType(TDWType t) { return t >= TDW_SQL_STINYINT && t <= TDW_SQL_UBIGINT; }
bool IsExactNumericType(TDWType t) { return IsIntegerType(t) || t == TDW_SQL_DECIMAL || t == TDW_SQL_NUMERIC; }
bool IsApproximateNumericType(TDWType t) { return t == TDW_SQL_REAL || t == TDW_SQL_FLOAT || t == TDW_SQL_DOUBLE; }
bool IsDateTimeType(TDWType t) { return t >= TDW_SQL_TYPE_DATE && t <= TDW_SQL_TYPE_TIMESTAMP; }
// Spans 65 to 77, where year-month and day-second kinds are mixed; GUID, at 78, is the first code
// past it.
bool IsIntervalType(TDWType t) { return t >= TDW_SQL_INTERVAL_DAY && t <= TDW_SQL_INTERVAL_YEAR_TO_MONTH; }
// Listed one by one because INTERVAL_SECOND, 75, sits between MONTH, 74, and YEAR, 76: a range
// from 74 to 77 would take it in.
bool IsYearMonthIntervalType(TDWType t) {
    return t == TDW_SQL_INTERVAL_YEAR || t == TDW_SQL_INTERVAL_MONTH || t == TDW_SQL_INTERVAL_YEAR_TO_MONTH;
}
// An interval code missing from the year-month list lands here, so a new year-month type must be
// added there too.
bool IsDaySecondIntervalType(TDWType t) { return IsIntervalType(t) && !IsYearMonthIntervalType(t); }
// False does not mean signed: DECIMAL and VARCHAR give false too.
bool IsUnsignedType(TDWType t) {
    return t == TDW_SQL_UTINYINT || t == TDW_SQL_USMALLINT || t == TDW_SQL_UINTEGER || t == TDW_SQL_UBIGINT;
}

const char* TDWTypeName(TDWType t) {
    switch (t) {
        case TDW_SQL_CHAR: return "CHAR";
        case TDW_SQL_VARCHAR: return "VARCHAR";
        case TDW_SQL_LONGVARCHAR: return "LONGVARCHAR";
        case TDW_SQL_WCHAR: return "WCHAR";
        case TDW_SQL_WVARCHAR: return "WVARCHAR";
        case TDW_SQL_WLONGVARCHAR: return "WLONGVARCHAR";
        case TDW_SQL_BIT: return "BIT";
        case TDW_SQL_BINARY: return "BINARY";
        case TDW_SQL_VARBINARY: return "VARBINARY";
        case TDW_SQL_LONGVARBINARY: return "LONGVARBINARY";
        case TDW_SQL_NUMERIC: return "NUMERIC";
        case TDW_SQL_DECIMAL: return "DECIMAL";
        case TDW_SQL_STINYINT: return "TINYINT";
        case TDW_SQL_UTINYINT: return "TINYINT UNSIGNED";
        case TDW_SQL_SSMALLINT: return "SMALLINT";
        case TDW_SQL_USMALLINT: return "SMALLINT UNSIGNED";
        case TDW_SQL_SINTEGER: return "INTEGER";
        case TDW_SQL_UINTEGER: return "INTEGER UNSIGNED";
        case TDW_SQL_SBIGINT: return "BIGINT";
        case TDW_SQL_UBIGINT: return "BIGINT UNSIGNED";
        case TDW_SQL_REAL: return "REAL";
        case TDW_SQL_FLOAT: return "FLOAT";
        case TDW_SQL_DOUBLE: return "DOUBLE";
        case TDW_SQL_TYPE_DATE: return "DATE";
        case TDW_SQL_TYPE_TIME: return "TIME";
        case TDW_SQL_TYPE_TIMESTAMP: return "TIMESTAMP";
        case TDW_SQL_INTERVAL_DAY: return "INTERVAL DAY";
        case TDW_SQL_INTERVAL_DAY_TO_HOUR: return "INTERVAL DAY TO HOUR";
        case TDW_SQL_INTERVAL_DAY_TO_MINUTE: return "INTERVAL DAY TO MINUTE";
        case TDW_SQL_INTERVAL_DAY_TO_SECOND: return "INTERVAL DAY TO SECOND";
        case TDW_SQL_INTERVAL_HOUR: return "INTERVAL HOUR";
        case TDW_SQL_INTERVAL_HOUR_TO_MINUTE: return "INTERVAL HOUR TO MINUTE";
        case TDW_SQL_INTERVAL_HOUR_TO_SECOND: return "INTERVAL HOUR TO SECOND";
        case TDW_SQL_INTERVAL_MINUTE: return "INTERVAL MINUTE";
        case TDW_SQL_INTERVAL_MINUTE_TO_SECOND: return "INTERVAL MINUTE TO SECOND";
        case TDW_SQL_INTERVAL_MONTH: return "INTERVAL MONTH";
        case TDW_SQL_INTERVAL_SECOND: return "INTERVAL SECOND";
        case TDW_SQL_INTERVAL_YEAR: return "INTERVAL YEAR";
        case TDW_SQL_INTERVAL_YEAR_TO_MONTH: return "INTERVAL YEAR TO MONTH";
        case TDW_SQL_GUID: return "GUID";
        // Takes TDW_SQL_UNKNOWN and numbers outside the enum, so the result is never null.
        default: return "UNKNOWN";
    }
}

}  // namespace Support
}  // namespace Simba
