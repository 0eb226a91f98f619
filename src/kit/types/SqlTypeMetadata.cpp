/*
 * Translates between ODBC SQL type codes and kit types, and derives the ODBC descriptor values of
 * a type from its kit type, length, precision and scale. One table serves both directions of the
 * translation; the factory uses it to build a metadata object and then fills in defaults, which
 * callers may override through the setters. The size methods compute their answer on each call
 * from the current fields, so a changed precision or length shows at once. Most of them switch on
 * the kit type first and test the broader families (character, binary, interval) only for what the
 * switch leaves over.
 */
#include "types/SqlTypeMetadata.h"

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "base/ErrorException.h"
#include "base/KitError.h"

namespace Simba {
namespace Support {

namespace {
// One SQL code with its two kit types. They differ only in the four integer rows (TINYINT to
// BIGINT); elsewhere both columns must hold the same type, so that isSigned has no effect.
struct TypeRow {
    int16_t sqlType;
    TDWType signedType;
    TDWType unsignedType;
};
// Row order matters for the date and time types, where two SQL codes share one kit type.
// SqlTypeForTDWType takes the first match, so the SQL_TYPE_ row has to stay above its ODBC 2 twin;
// swapped, TDW_SQL_TYPE_DATE would give SQL_DATE (9) and not SQL_TYPE_DATE (91).
const TypeRow kTypes[] = {
    {SQL_CHAR, TDW_SQL_CHAR, TDW_SQL_CHAR},
    {SQL_VARCHAR, TDW_SQL_VARCHAR, TDW_SQL_VARCHAR},
    {SQL_LONGVARCHAR, TDW_SQL_LONGVARCHAR, TDW_SQL_LONGVARCHAR},
    {SQL_WCHAR, TDW_SQL_WCHAR, TDW_SQL_WCHAR},
    {SQL_WVARCHAR, TDW_SQL_WVARCHAR, TDW_SQL_WVARCHAR},
    {SQL_WLONGVARCHAR, TDW_SQL_WLONGVARCHAR, TDW_SQL_WLONGVARCHAR},
    {SQL_BIT, TDW_SQL_BIT, TDW_SQL_BIT},
    {SQL_BINARY, TDW_SQL_BINARY, TDW_SQL_BINARY},
    {SQL_VARBINARY, TDW_SQL_VARBINARY, TDW_SQL_VARBINARY},
    {SQL_LONGVARBINARY, TDW_SQL_LONGVARBINARY, TDW_SQL_LONGVARBINARY},
    {SQL_NUMERIC, TDW_SQL_NUMERIC, TDW_SQL_NUMERIC},
    {SQL_DECIMAL, TDW_SQL_DECIMAL, TDW_SQL_DECIMAL},
    {SQL_TINYINT, TDW_SQL_STINYINT, TDW_SQL_UTINYINT},
    {SQL_SMALLINT, TDW_SQL_SSMALLINT, TDW_SQL_USMALLINT},
    {SQL_INTEGER, TDW_SQL_SINTEGER, TDW_SQL_UINTEGER},
    {SQL_BIGINT, TDW_SQL_SBIGINT, TDW_SQL_UBIGINT},
    {SQL_REAL, TDW_SQL_REAL, TDW_SQL_REAL},
    {SQL_FLOAT, TDW_SQL_FLOAT, TDW_SQL_FLOAT},
    {SQL_DOUBLE, TDW_SQL_DOUBLE, TDW_SQL_DOUBLE},
    {SQL_TYPE_DATE, TDW_SQL_TYPE_DATE, TDW_SQL_TYPE_DATE},
    {SQL_DATE, TDW_SQL_TYPE_DATE, TDW_SQL_TYPE_DATE},
    {SQL_TYPE_TIME, TDW_SQL_TYPE_TIME, TDW_SQL_TYPE_TIME},
    {SQL_TIME, TDW_SQL_TYPE_TIME, TDW_SQL_TYPE_TIME},
    {SQL_TYPE_TIMESTAMP, TDW_SQL_TYPE_TIMESTAMP, TDW_SQL_TYPE_TIMESTAMP},
    {SQL_TIMESTAMP, TDW_SQL_TYPE_TIMESTAMP, TDW_SQL_TYPE_TIMESTAMP},
    {SQL_INTERVAL_YEAR, TDW_SQL_INTERVAL_YEAR, TDW_SQL_INTERVAL_YEAR},
    {SQL_INTERVAL_MONTH, TDW_SQL_INTERVAL_MONTH, TDW_SQL_INTERVAL_MONTH},
    {SQL_INTERVAL_DAY, TDW_SQL_INTERVAL_DAY, TDW_SQL_INTERVAL_DAY},
    {SQL_INTERVAL_HOUR, TDW_SQL_INTERVAL_HOUR, TDW_SQL_INTERVAL_HOUR},
    {SQL_INTERVAL_MINUTE, TDW_SQL_INTERVAL_MINUTE, TDW_SQL_INTERVAL_MINUTE},
    {SQL_INTERVAL_SECOND, TDW_SQL_INTERVAL_SECOND, TDW_SQL_INTERVAL_SECOND},
    {SQL_INTERVAL_YEAR_TO_MONTH, TDW_SQL_INTERVAL_YEAR_TO_MONTH, TDW_SQL_INTERVAL_YEAR_TO_MONTH},
    {SQL_INTERVAL_DAY_TO_HOUR, TDW_SQL_INTERVAL_DAY_TO_HOUR, TDW_SQL_INTERVAL_DAY_TO_HOUR},
    {SQL_INTERVAL_DAY_TO_MINUTE, TDW_SQL_INTERVAL_DAY_TO_MINUTE, TDW_SQL_INTERVAL_DAY_TO_MINUTE},
    {SQL_INTERVAL_DAY_TO_SECOND, TDW_SQL_INTERVAL_DAY_TO_SECOND, TDW_SQL_INTERVAL_DAY_TO_SECOND},
    {SQL_INTERVAL_HOUR_TO_MINUTE, TDW_SQL_INTERVAL_HOUR_TO_MINUTE, TDW_SQL_INTERVAL_HOUR_TO_MINUTE},
    {SQL_INTERVAL_HOUR_TO_SECOND, TDW_SQL_INTERVAL_HOUR_TO_SECOND, TDW_SQL_INTERVAL_HOUR_TO_SECOND},
    {SQL_INTERVAL_MINUTE_TO_SECOND, TDW_SQL_INTERVAL_MINUTE_TO_SECOND, TDW_SQL_INTERVAL_MINUTE_TO_SECOND},
    {SQL_GUID, TDW_SQL_GUID, TDW_SQL_GUID},
};

// Decides which interval kinds get a default fraction of 6 digits and report decimal digits.
// GetColumnSize lists the kinds with a fraction in its own switch, so the two must agree.
bool HasSeconds(TDWType t) {
    return t == TDW_SQL_INTERVAL_SECOND || t == TDW_SQL_INTERVAL_DAY_TO_SECOND ||
           t == TDW_SQL_INTERVAL_HOUR_TO_SECOND || t == TDW_SQL_INTERVAL_MINUTE_TO_SECOND;
}
}  // namespace

TDWType SqlTypeMetadataFactory::TDWTypeForSqlType(int16_t sqlType, bool isSigned) {
    for (const auto& row : kTypes) {
        if (row.sqlType == sqlType) return isSigned ? row.signedType : row.unsignedType;
    }
    return TDW_SQL_UNKNOWN;
}

// Accepts either signedness: the signed and the unsigned BIGINT both give SQL_BIGINT. A kit type
// without a row gives 0.
int16_t SqlTypeMetadataFactory::SqlTypeForTDWType(TDWType type) {
    for (const auto& row : kTypes) {
        if (row.signedType == type || row.unsignedType == type) return row.sqlType;
    }
    return 0;
}

std::unique_ptr<SqlTypeMetadata> SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(int16_t sqlType, bool isSigned) {
    TDWType t = TDWTypeForSqlType(sqlType, isSigned);
    // The lookup itself only reports an unknown code; here it becomes an exception, before any
    // object is made.
    if (t == TDW_SQL_UNKNOWN) {
        ThrowKit(KitError::InvalidSqlType, {simba_wstring(std::to_string(sqlType))});
    }
    // The object keeps the caller's code, so one made from SQL_DATE still returns SQL_DATE from
    // GetSqlType although its kit type is TDW_SQL_TYPE_DATE. Length, precision and scale start at
    // 0, which is why TIME and the plain numbers need no branch below.
    auto m = std::make_unique<SqlTypeMetadata>(sqlType, t);
    if (IsCharacterOrBinaryType(t)) {
        m->SetLengthOrIntervalPrecision(255);
    } else if (t == TDW_SQL_DECIMAL || t == TDW_SQL_NUMERIC) {
        m->SetPrecision(38);
        m->SetScale(0);
    } else if (t == TDW_SQL_TYPE_TIMESTAMP) {
        m->SetPrecision(9);
    } else if (IsIntervalType(t)) {
        // For intervals this field is the leading precision and m_precision the fraction, so DAY
        // TO SECOND starts with 2 and 6, DAY TO HOUR with 2 and 0.
        m->SetLengthOrIntervalPrecision(2);
        m->SetPrecision(HasSeconds(t) ? 6 : 0);
    }
    return m;
}

SqlTypeMetadata::SqlTypeMetadata(int16_t sqlType, TDWType tdwType) : m_sqlType(sqlType), m_tdwType(tdwType) {}

// Together with GetDatetimeIntervalCode this splits a concise type into its two descriptor parts:
// a DATE gives SQL_DATETIME and SQL_CODE_DATE.
int16_t SqlTypeMetadata::GetVerboseType() const {
    if (IsDateTimeType()) return SQL_DATETIME;
    if (IsIntervalType()) return SQL_INTERVAL;
    return m_sqlType;
}

int16_t SqlTypeMetadata::GetDatetimeIntervalCode() const {
    switch (m_tdwType) {
        case TDW_SQL_TYPE_DATE: return SQL_CODE_DATE;
        case TDW_SQL_TYPE_TIME: return SQL_CODE_TIME;
        case TDW_SQL_TYPE_TIMESTAMP: return SQL_CODE_TIMESTAMP;
        default: break;
    }
    // ODBC numbers the concise interval types as 100 plus their subcode, so SQL_INTERVAL_YEAR
    // (101) gives 1 and SQL_INTERVAL_DAY_TO_SECOND (110) gives 10.
    if (IsIntervalType()) return static_cast<int16_t>(SqlTypeMetadataFactory::SqlTypeForTDWType(m_tdwType) - 100);
    return 0;
}

// DECIMAL and NUMERIC default to text, as ODBC prescribes, and integers to the C type of their own
// signedness, so SetSigned changes the answer here too. A type that matches nothing falls back to
// SQL_C_CHAR.
int16_t SqlTypeMetadata::GetDefaultCType() const {
    switch (m_tdwType) {
        case TDW_SQL_CHAR:
        case TDW_SQL_VARCHAR:
        case TDW_SQL_LONGVARCHAR:
        case TDW_SQL_DECIMAL:
        case TDW_SQL_NUMERIC: return SQL_C_CHAR;
        case TDW_SQL_WCHAR:
        case TDW_SQL_WVARCHAR:
        case TDW_SQL_WLONGVARCHAR: return SQL_C_WCHAR;
        case TDW_SQL_BIT: return SQL_C_BIT;
        case TDW_SQL_BINARY:
        case TDW_SQL_VARBINARY:
        case TDW_SQL_LONGVARBINARY: return SQL_C_BINARY;
        case TDW_SQL_STINYINT: return SQL_C_STINYINT;
        case TDW_SQL_UTINYINT: return SQL_C_UTINYINT;
        case TDW_SQL_SSMALLINT: return SQL_C_SSHORT;
        case TDW_SQL_USMALLINT: return SQL_C_USHORT;
        case TDW_SQL_SINTEGER: return SQL_C_SLONG;
        case TDW_SQL_UINTEGER: return SQL_C_ULONG;
        case TDW_SQL_SBIGINT: return SQL_C_SBIGINT;
        case TDW_SQL_UBIGINT: return SQL_C_UBIGINT;
        case TDW_SQL_REAL: return SQL_C_FLOAT;
        case TDW_SQL_FLOAT:
        case TDW_SQL_DOUBLE: return SQL_C_DOUBLE;
        case TDW_SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
        case TDW_SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
        case TDW_SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
        case TDW_SQL_GUID: return SQL_C_GUID;
        default: break;
    }
    if (IsIntervalType()) return SqlTypeMetadataFactory::SqlTypeForTDWType(m_tdwType);  // C codes equal SQL codes
    return SQL_C_CHAR;
}

bool SqlTypeMetadata::IsSigned() const {
    // The unsigned test comes first so that the family tests below cannot report an unsigned
    // integer as signed.
    if (IsUnsignedType(m_tdwType)) return false;
    return IsExactNumericType() || IsApproximateNumericType() || IsIntervalType();
}

void SqlTypeMetadata::SetSigned(bool isSigned) {
    if (!IsIntegerType(m_tdwType)) return;
    // Goes through the shared SQL code to reach the sibling type: TDW_SQL_UINTEGER gives
    // SQL_INTEGER, which with isSigned true gives TDW_SQL_SINTEGER. m_sqlType needs no change,
    // since the code is the same for both.
    m_tdwType = SqlTypeMetadataFactory::TDWTypeForSqlType(SqlTypeMetadataFactory::SqlTypeForTDWType(m_tdwType),
                                                          isSigned);
}

uint64_t SqlTypeMetadata::GetColumnSize() const {
    // Room for the fraction including its point: precision 3 takes 4 characters, precision 0 takes
    // none, not even the point. A TIMESTAMP with 9 digits is therefore 19 + 10 = 29 wide.
    const uint64_t frac = m_precision > 0 ? static_cast<uint64_t>(m_precision) + 1 : 0;
    switch (m_tdwType) {
        case TDW_SQL_BIT: return 1;
        case TDW_SQL_STINYINT:
        case TDW_SQL_UTINYINT: return 3;
        case TDW_SQL_SSMALLINT:
        case TDW_SQL_USMALLINT: return 5;
        case TDW_SQL_SINTEGER:
        case TDW_SQL_UINTEGER: return 10;
        // Digits only, without a sign. The largest unsigned value needs one digit more than the
        // signed one, hence 20 below.
        case TDW_SQL_SBIGINT: return 19;
        case TDW_SQL_UBIGINT: return 20;
        case TDW_SQL_REAL: return 7;
        case TDW_SQL_FLOAT:
        case TDW_SQL_DOUBLE: return 15;
        case TDW_SQL_DECIMAL:
        case TDW_SQL_NUMERIC: return static_cast<uint64_t>(m_precision);
        case TDW_SQL_TYPE_DATE: return 10;
        case TDW_SQL_TYPE_TIME: return 8 + frac;
        case TDW_SQL_TYPE_TIMESTAMP: return 19 + frac;
        case TDW_SQL_GUID: return 36;
        default: break;
    }
    if (IsCharacterOrBinaryType()) return m_lengthOrIntervalPrecision;
    if (IsIntervalType()) {
        // Sign, leading field, then the fixed-width trailing fields and the fraction.
        const uint64_t lead = m_lengthOrIntervalPrecision + 1;
        // Each trailing field costs 3: a separator and two digits. DAY TO SECOND with leading
        // precision 2 and fraction 6 gives lead 3, plus 9, plus 7, so 19, as in "-12
        // 11:22:33.123456".
        switch (m_tdwType) {
            case TDW_SQL_INTERVAL_YEAR_TO_MONTH: return lead + 3;
            case TDW_SQL_INTERVAL_DAY_TO_HOUR: return lead + 3;
            case TDW_SQL_INTERVAL_DAY_TO_MINUTE: return lead + 6;
            case TDW_SQL_INTERVAL_DAY_TO_SECOND: return lead + 9 + frac;
            case TDW_SQL_INTERVAL_HOUR_TO_MINUTE: return lead + 3;
            case TDW_SQL_INTERVAL_HOUR_TO_SECOND: return lead + 6 + frac;
            case TDW_SQL_INTERVAL_MINUTE_TO_SECOND: return lead + 3 + frac;
            case TDW_SQL_INTERVAL_SECOND: return lead + frac;
            default: return lead;
        }
    }
    return 0;
}

int64_t SqlTypeMetadata::GetOctetLength() const {
    switch (m_tdwType) {
        case TDW_SQL_BIT:
        case TDW_SQL_STINYINT:
        case TDW_SQL_UTINYINT: return 1;
        case TDW_SQL_SSMALLINT:
        case TDW_SQL_USMALLINT: return 2;
        case TDW_SQL_SINTEGER:
        case TDW_SQL_UINTEGER:
        case TDW_SQL_REAL: return 4;
        case TDW_SQL_SBIGINT:
        case TDW_SQL_UBIGINT:
        case TDW_SQL_FLOAT:
        case TDW_SQL_DOUBLE: return 8;
        case TDW_SQL_DECIMAL:
        // Counted as text, matching the default C type: one byte per digit plus the sign and the
        // decimal point, so precision 38 gives 40.
        case TDW_SQL_NUMERIC: return static_cast<int64_t>(m_precision) + 2;
        // The ODBC date and time structures hold three 16-bit fields each. The timestamp has six
        // of them and a 32-bit fraction, hence 16.
        case TDW_SQL_TYPE_DATE:
        case TDW_SQL_TYPE_TIME: return 6;
        case TDW_SQL_TYPE_TIMESTAMP: return 16;
        case TDW_SQL_GUID: return 16;
        default: break;
    }
    // Must precede the general character test, which would count a wide column of length 255 as
    // 255 bytes, not 510.
    if (IsWideCharacterType()) return static_cast<int64_t>(m_lengthOrIntervalPrecision) * 2;
    if (IsCharacterOrBinaryType()) return static_cast<int64_t>(m_lengthOrIntervalPrecision);
    if (IsIntervalType()) return static_cast<int64_t>(sizeof(SQL_INTERVAL_STRUCT));
    return 0;
}

// Differs from the column size where the text needs more than digits: a signed INTEGER has 10
// digits and a sign, so 11.
uint64_t SqlTypeMetadata::GetDisplaySize() const {
    switch (m_tdwType) {
        case TDW_SQL_BIT: return 1;
        case TDW_SQL_STINYINT: return 4;
        case TDW_SQL_UTINYINT: return 3;
        case TDW_SQL_SSMALLINT: return 6;
        case TDW_SQL_USMALLINT: return 5;
        case TDW_SQL_SINTEGER: return 11;
        case TDW_SQL_UINTEGER: return 10;
        case TDW_SQL_SBIGINT:
        case TDW_SQL_UBIGINT: return 20;
        case TDW_SQL_REAL: return 14;
        case TDW_SQL_FLOAT:
        case TDW_SQL_DOUBLE: return 24;
        case TDW_SQL_DECIMAL:
        case TDW_SQL_NUMERIC: return static_cast<uint64_t>(m_precision) + 2;
        default: break;
    }
    // Binary data is shown as two hex digits per byte.
    if (IsBinaryType()) return m_lengthOrIntervalPrecision * 2;
    // Character types, dates, times, intervals and GUID already have column sizes counted in
    // characters, so a change there changes the display size as well.
    return GetColumnSize();
}

int16_t SqlTypeMetadata::GetNumPrecRadix() const {
    // Column sizes of REAL and DOUBLE are given in decimal digits (7 and 15), so the radix is 10 too.
    if (IsExactNumericType() || IsApproximateNumericType()) return 10;
    return 0;
}

int16_t SqlTypeMetadata::GetDecimalDigits() const {
    if (m_tdwType == TDW_SQL_DECIMAL || m_tdwType == TDW_SQL_NUMERIC) return m_scale;
    // A precision set on an interval without seconds, such as DAY TO HOUR, is not reported; the
    // result stays 0.
    if (m_tdwType == TDW_SQL_TYPE_TIME || m_tdwType == TDW_SQL_TYPE_TIMESTAMP || HasSeconds(m_tdwType)) {
        return m_precision;
    }
    return 0;
}

}  // namespace Support
}  // namespace Simba
