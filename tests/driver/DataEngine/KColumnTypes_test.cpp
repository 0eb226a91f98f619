/*
 * Checks how the engine's type texts are turned into SQL types, precision, scale and dialect
 * names, and which cell texts count as NULL. The tests call free functions directly and share no
 * state, so they can run in any order. Most of them walk a local table of cases with EXPECT
 * macros, so a wrong row is reported with its text and the remaining rows still run.
 */
#include "DataEngine/KColumnTypes.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "DataEngine/KEngineTypes.h"
#include "base/ErrorException.h"

using namespace KelvaneODBC;

// A text that matches no known form falls back to SQL_VARCHAR instead of failing. Matching is
// exact and case-sensitive: "int(11)" is an integer, while "int(10)" and "INT" end up as VARCHAR.
TEST(ColumnTypes, SqlTypeOfTypeText) {
    struct Case {
        const char* text;
        // Matters for the date and time types, whose codes differ between ODBC versions: "date" is
        // SQL_TYPE_DATE when true and SQL_DATE when false.
        bool odbc3;
        int16_t expected;
    };
    const Case cases[] = {
        {"int", true, SQL_INTEGER},          {"integer", true, SQL_INTEGER},
        {"int(11)", true, SQL_INTEGER},      {"int(10)", true, SQL_VARCHAR},
        {"INT", true, SQL_VARCHAR},          {"float", true, SQL_REAL},
        {"real", true, SQL_REAL},            {"double", true, SQL_DOUBLE},
        {"bigint", true, SQL_BIGINT},        {"bigint(20)", true, SQL_BIGINT},
        {"boolean", true, SQL_BIT},          {"timestamp", true, SQL_TYPE_TIMESTAMP},
        {"timestamp", false, SQL_TIMESTAMP}, {"decimal", true, SQL_DECIMAL},
        {"decimal(38,10)", true, SQL_DECIMAL}, {"date", true, SQL_TYPE_DATE},
        {"date", false, SQL_DATE},           {"time", true, SQL_TYPE_TIME},
        {"time", false, SQL_TIME},
        {"binary", true, SQL_VARBINARY},     {"varbinary", true, SQL_VARBINARY},
        {"interval year to month", true, SQL_INTERVAL_YEAR_TO_MONTH},
        {"interval day to second", true, SQL_INTERVAL_DAY_TO_SECOND},
        {"string", true, SQL_VARCHAR},       {"varchar(20)", true, SQL_VARCHAR},
        {"tinyint", true, SQL_VARCHAR},      {"array<int>", true, SQL_VARCHAR},
    };
    for (const Case& c : cases) EXPECT_EQ(EngineTypeForText(c.text).SqlType(c.odbc3), c.expected) << c.text;
}

// A bare "decimal" means (10,0), and a missing scale is 0. A precision that is present but not
// numeric reads as 0, as in "decimal(x,2)".
TEST(ColumnTypes, PrecisionAndScale) {
    struct Case {
        const char* text;
        uint16_t precision;
        uint16_t scale;
    };
    const Case cases[] = {
        {"decimal", 10, 0},
        {"decimal(12)", 12, 0},
        {"decimal(12,3)", 12, 3},
        {"decimal( 12 , 3 )", 12, 3},
        {"decimal(38,10)", 38, 10},
        {"decimal(x,2)", 0, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrecisionFromTypeName(c.text), c.precision) << c.text;
        EXPECT_EQ(ScaleFromTypeName(c.text), c.scale) << c.text;
    }
    // An empty field is an error, unlike a non-numeric one. "decimal(12,)" makes even the
    // precision reader throw, although its precision field is filled.
    for (const char* bad : {"decimal(12,)", "decimal(,3)", "decimal()"}) {
        try {
            PrecisionFromTypeName(bad);
            ADD_FAILURE() << bad;
        } catch (const ErrorException& e) {
            EXPECT_STREQ(e.GetSqlState(), "HY000");
            EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "KInvalidDataTypeError");
        }
    }
    EXPECT_THROW(ScaleFromTypeName("decimal(12,)"), ErrorException);
}

// Only the character types are renamed: to "string" for Hive and Spark, to "varchar" for Presto
// and SQLCOMMAND. Their length is dropped, while decimal keeps its arguments.
TEST(ColumnTypes, NormalizeKeepsDecimalPrecisionAndScale) {
    EXPECT_EQ(NormalizeColumnType("decimal(12,2)", DIALECT_HIVE), "decimal(12,2)");
    EXPECT_EQ(NormalizeColumnType("varchar(20)", DIALECT_HIVE), "string");
    EXPECT_EQ(NormalizeColumnType("varchar(20)", DIALECT_SPARK), "string");
    EXPECT_EQ(NormalizeColumnType("char(3)", DIALECT_PRESTO), "varchar");
    EXPECT_EQ(NormalizeColumnType("string", DIALECT_SQLCOMMAND), "varchar");
    EXPECT_EQ(NormalizeColumnType("int", DIALECT_HIVE), "int");
    EXPECT_EQ(NormalizeColumnType("timestamp", DIALECT_PRESTO), "timestamp");
}

// The two checks differ on the empty cell: it is NULL for typed columns but a real, empty string
// for character ones. The marker must fill the whole cell, so "NULLX" is not NULL, and mixed case
// such as "Null" does not count.
TEST(ColumnTypes, NullCells) {
    struct Case {
        const char* cell;
        bool nullTyped;
        bool nullChar;
    };
    const Case cases[] = {
        {"", true, false},      {"\\N", true, true},   {"NULL", true, true},  {"null", true, true},
        {"Null", false, false}, {"\\n", false, false}, {"NULLX", false, false}, {"0", false, false},
    };
    for (const Case& c : cases) {
        const std::size_t len = std::char_traits<char>::length(c.cell);
        EXPECT_EQ(IsNullCell(c.cell, len), c.nullTyped) << c.cell;
        EXPECT_EQ(IsNullCharCell(c.cell, len), c.nullChar) << c.cell;
    }
}
