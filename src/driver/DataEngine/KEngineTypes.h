// The engines' types: one table, one row per SQL type, holding what the driver says about the type
// in result columns, SQLColumns and SQLGetTypeInfo, for every dialect. Codes are the sqlext.h ones.
//
// Result columns take the SQL type and the name from here; the kit derives their sizes from the
// SQL type, so SQLDescribeCol's sizes are the kit's, not the catalog values below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/Dialect.h"

namespace KelvaneODBC {

// Values of the fields below that stand for something other than a fixed number.
constexpr int32_t kNullValue = -1;     // the catalog column is NULL
constexpr int32_t kMaxCharSize = -2;   // the connection's MAX_CHAR_SIZE
constexpr int32_t kDeclared = -3;      // the precision or scale written in the type text, as decimal(p,s)

struct EngineType {
    int16_t sqlType;         // for an ODBC 3 application
    int16_t sqlTypeOdbc2;    // for an ODBC 2 application (the date and time types differ)
    const char* hiveName;    // the name in Hive and Spark
    const char* prestoName;  // the name in the Presto-like dialects
    // The engine type texts that mean this type, compared exactly; null-terminated list. The
    // DECIMAL row also takes every text that begins with "decimal"; the VARCHAR row every unknown
    // text.
    const char* const* texts;
    bool hiveLists;          // SQLGetTypeInfo lists it for Hive and Spark; the Presto-like dialects list every row
    // SQLGetTypeInfo's DATA_TYPE when it is not the data type of the application's version: TIME
    // has always been listed under its ODBC 2 code. 0: the data type.
    int16_t typeInfoCode;

    // SQLColumns and SQLGetTypeInfo. A type-level COLUMN_SIZE of kDeclared (DECIMAL) is 0 in
    // SQLGetTypeInfo, which describes no particular column.
    int32_t columnSize;
    int32_t bufferLength;    // SQLColumns
    int32_t decimalDigits;   // SQLColumns; also the fractional precision of timestamp result columns
    int32_t radix;           // NUM_PREC_RADIX
    int32_t datetimeSub;     // SQL_DATETIME_SUB: the subcode of the date, time and interval types
    // SQL_DATA_TYPE in SQLGetTypeInfo: SQL_DATETIME or SQL_INTERVAL; 0: the data type. SQLColumns
    // reports the data type there.
    int16_t verboseType;

    // SQLGetTypeInfo.
    const char* literalQuote;  // LITERAL_PREFIX and LITERAL_SUFFIX; null: NULL
    const char* createParams;  // CREATE_PARAMS; null: NULL
    bool caseSensitive;
    int16_t searchable;        // SQL_SEARCHABLE or SQL_ALL_EXCEPT_LIKE
    bool numeric;              // UNSIGNED_ATTRIBUTE is 0 (else NULL)
    int32_t minimumScale;      // kNullValue: NULL
    int32_t maximumScale;

    int16_t SqlType(bool odbc3) const { return odbc3 ? sqlType : sqlTypeOdbc2; }
    const char* NameIn(Dialect dialect) const { return IsPrestoLike(dialect) ? prestoName : hiveName; }
    bool ListedIn(Dialect dialect) const { return hiveLists || IsPrestoLike(dialect); }
    int16_t TypeInfoCode(bool odbc3) const { return typeInfoCode != 0 ? typeInfoCode : SqlType(odbc3); }
    // Character and binary types: sized by MAX_CHAR_SIZE.
    bool IsCharacterOrBinary() const { return columnSize == kMaxCharSize; }
};

// Every row, in SQLGetTypeInfo order.
struct EngineTypeList {
    const EngineType* first;
    std::size_t count;
    const EngineType* begin() const { return first; }
    const EngineType* end() const { return first + count; }
};
EngineTypeList EngineTypes();

// The row of an engine type text (see EngineType::texts); unknown texts are VARCHAR.
const EngineType& EngineTypeForText(std::string_view text);
// The VARCHAR row: the type of unknown texts, and the name result columns give every character
// and binary column.
const EngineType& CharacterType();

// MAX_CHAR_SIZE as a catalog column's 32-bit value, capped at the largest it can hold.
int32_t CatalogCharSize(uint64_t maxCharSize);

}  // namespace KelvaneODBC
