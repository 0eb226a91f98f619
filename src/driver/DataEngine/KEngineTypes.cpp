/*
 * Holds the fixed table of engine types and the lookups into it. A type text reported by the
 * engine is resolved to a row by EngineTypeForText, with the VARCHAR row as the fallback, while
 * EngineTypes exposes the whole table for listing. The lookups return references into constant
 * static data, so callers may keep them and need not free them. CatalogCharSize is separate from
 * the table and narrows the configured character size to a catalog value.
 */
#include "DataEngine/KEngineTypes.h"

#include <sql.h>
#include <sqlext.h>

#include <iterator>
#include <limits>

namespace KelvaneODBC {

namespace {

// Short aliases keep the table rows readable. Both are negative markers, not sizes, and have to be
// resolved before a value is reported.
constexpr int32_t N = kNullValue;
constexpr int32_t kChars = kMaxCharSize;

// The list holds only its terminator, so the row that uses it can never be found by text. The
// SQL_WVARCHAR row uses it, which leaves "string" to the SQL_VARCHAR row further down.
const char* const kNoTexts[] = {nullptr};
const char* const kDecimalTexts[] = {"decimal", nullptr};
// Each spelling has to be listed, because the comparison is exact: "int(11)" is found here, while
// "int(10)" matches nothing and becomes VARCHAR.
const char* const kIntegerTexts[] = {"int", "integer", "int(11)", nullptr};
const char* const kRealTexts[] = {"float", "real", nullptr};
const char* const kDoubleTexts[] = {"double", nullptr};
const char* const kBigIntTexts[] = {"bigint", "bigint(20)", nullptr};
const char* const kBooleanTexts[] = {"boolean", nullptr};
const char* const kTimestampTexts[] = {"timestamp", nullptr};
const char* const kDateTexts[] = {"date", nullptr};
const char* const kTimeTexts[] = {"time", nullptr};
// Both spellings lead to the one SQL_VARBINARY row, whatever name the dialect shows for it.
const char* const kBinaryTexts[] = {"varbinary", "binary", nullptr};
const char* const kYearMonthTexts[] = {"interval year to month", nullptr};
const char* const kDaySecondTexts[] = {"interval day to second", nullptr};
const char* const kStringTexts[] = {"string", nullptr};

// Fields: codes (ODBC 3, ODBC 2), names (Hive and Spark, Presto-like), texts, listed for Hive and
// Spark, SQLGetTypeInfo code | COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, NUM_PREC_RADIX,
// SQL_DATETIME_SUB, verbose type | literal quote, CREATE_PARAMS, case sensitive, SEARCHABLE,
// numeric, MINIMUM_SCALE, MAXIMUM_SCALE.
constexpr EngineType kTypes[] = {
    {SQL_WVARCHAR, SQL_WVARCHAR, "string", "varchar", kNoTexts, true, 0,
     kChars, kChars, N, N, N, 0,
     "'", "max length", true, SQL_SEARCHABLE, false, N, N},
    {SQL_BIT, SQL_BIT, "boolean", "boolean", kBooleanTexts, true, 0,
     1, 1, N, N, N, 0,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, false, N, N},
    {SQL_TYPE_DATE, SQL_DATE, "date", "date", kDateTexts, true, 0,
     10, 6, 10, N, SQL_CODE_DATE, SQL_DATETIME,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, false, N, N},
    {SQL_INTEGER, SQL_INTEGER, "int", "int", kIntegerTexts, true, 0,
     10, 4, 0, 10, N, 0,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, true, 0, 0},
    {SQL_REAL, SQL_REAL, "float", "float", kRealTexts, true, 0,
     24, 4, 53, 2, N, 0,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, true, N, N},
    {SQL_DECIMAL, SQL_DECIMAL, "decimal", "decimal", kDecimalTexts, true, 0,
     kDeclared, 38, kDeclared, 10, N, 0,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, true, 0, 10},
    {SQL_BIGINT, SQL_BIGINT, "bigint", "bigint", kBigIntTexts, false, 0,
     19, 20, 0, 10, N, 0,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, true, 0, 0},
    {SQL_TYPE_TIME, SQL_TIME, "time", "time", kTimeTexts, false, SQL_TIME,
     0, 6, 8, N, SQL_CODE_TIME, SQL_DATETIME,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, false, 0, 0},
    {SQL_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, "interval year to month", "interval year to month",
     kYearMonthTexts, false, 0,
     5, 34, N, N, SQL_CODE_YEAR_TO_MONTH, SQL_INTERVAL,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, false, N, N},
    {SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, "interval day to second", "interval day to second",
     kDaySecondTexts, false, 0,
     18, 34, N, N, SQL_CODE_DAY_TO_SECOND, SQL_INTERVAL,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, false, N, N},
    {SQL_VARBINARY, SQL_VARBINARY, "binary", "varbinary", kBinaryTexts, true, 0,
     kChars, kChars, N, N, N, 0,
     nullptr, nullptr, false, SQL_SEARCHABLE, false, N, N},
    {SQL_DOUBLE, SQL_DOUBLE, "double", "double", kDoubleTexts, true, 0,
     53, 8, 53, 2, N, 0,
     nullptr, nullptr, false, SQL_ALL_EXCEPT_LIKE, true, N, N},
    {SQL_VARCHAR, SQL_VARCHAR, "string", "varchar", kStringTexts, true, 0,
     kChars, kChars, N, N, N, 0,
     "'", "max length", true, SQL_SEARCHABLE, false, N, N},
    {SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, "timestamp", "timestamp", kTimestampTexts, true, 0,
     29, 16, 9, N, SQL_CODE_TIMESTAMP, SQL_DATETIME,
     "'", nullptr, false, SQL_SEARCHABLE, false, 9, 9},
};

// Finds a row by its ODBC 3 code with a linear search. The codes in that column are distinct, so
// the order of the rows does not affect the answer.
const EngineType& Row(int16_t sqlType) {
    for (const EngineType& t : kTypes) {
        if (t.sqlType == sqlType) return t;
    }
    return kTypes[0];  // not reached: every caller names a row of the table
}

}  // namespace

// The count is taken from the array, so a row added to the table is listed without a change here.
EngineTypeList EngineTypes() { return {kTypes, std::size(kTypes)}; }

const EngineType& EngineTypeForText(std::string_view text) {
    // Decimal texts carry their precision and scale, so only the first seven characters are
    // compared: "decimal(10,2)" gives the DECIMAL row. A shorter text is compared whole and does
    // not match.
    if (text.substr(0, 7) == "decimal") return Row(SQL_DECIMAL);
    for (const EngineType& t : kTypes) {
        // The walk stops at the null terminator, which every text list must therefore end with.
        for (const char* const* p = t.texts; *p != nullptr; ++p) {
            if (text == *p) return t;
        }
    }
    // Parameterized character types such as "varchar(20)" arrive here too, as does an empty text.
    return CharacterType();
}

const EngineType& CharacterType() { return Row(SQL_VARCHAR); }

// The comparison is made in 64 bits before narrowing, so the cast cannot overflow: 100000 stays
// 100000, while 3000000000 becomes 2147483647.
int32_t CatalogCharSize(uint64_t maxCharSize) {
    const uint64_t cap = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(maxCharSize < cap ? maxCharSize : cap);
}

}  // namespace KelvaneODBC
