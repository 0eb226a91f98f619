/*
 * Checks the text work that turns a statement with "?" markers into final SQL, and the helpers
 * that classify or rewrite a statement by its text. FindParameterMarkers yields zero-based offsets
 * under a dialect's lexical rules, BuildParameterLiteral renders one value per marker, and
 * SpliceParameters puts those literals at the offsets. The offsets belong to the exact text that
 * was scanned, so scanning, building and splicing have to run in that order on the same string.
 * Most tests are tables of cases run in a loop, with the input streamed into the failure message
 * to identify the row.
 */
#include "DataEngine/KSqlText.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

using namespace KelvaneODBC;

namespace {

constexpr Dialect kHive = DIALECT_HIVE, kPresto = DIALECT_PRESTO, kSpark = DIALECT_SPARK, kTirn = DIALECT_SQLCOMMAND;

// Leaving out the dialect means Hive rules, where a backslash escapes a quote inside a literal.
// Tests that depend on another dialect's quoting must pass it.
std::vector<std::size_t> Markers(const std::string& text, Dialect dialect = kHive) {
    return FindParameterMarkers(text, LexRulesForDialect(dialect));
}

}  // namespace

TEST(ParameterMarkers, FindsOnlyMarkersOutsideQuotesAndComments) {
    struct Case {
        const char* text;
        Dialect dialect;
        std::vector<std::size_t> expected;
    };
    // Offsets count from zero in the unescaped C++ string. In SELECT 'a\', ? the literal opens at
    // 7 and the backslash is at 9. Without backslash escapes the apostrophe at 10 closes it and
    // the marker is found at 13; with them that apostrophe is content, the literal runs to the end
    // and no marker is found.
    const Case cases[] = {
        {"SELECT ?", kHive, {7}},
        {"SELECT '?', ?", kHive, {12}},
        {"SELECT \"?\", `?`, ?", kHive, {17}},
        // An apostrophe inside a literal or a comment must not hide a later marker.
        {"SELECT ? , 'O''Brien', ?", kPresto, {7, 23}},
        {"SELECT ? , 'O''Brien', ?", kHive, {7, 23}},
        {"SELECT ? -- don't\n, ?", kHive, {7, 20}},
        {"SELECT ? /* it's ? */ , ?", kHive, {7, 24}},
        {"SELECT ?, 'it\\'s ?', ?", kHive, {7, 21}},
        {"SELECT ?, 'it\\'s ?', ?", kSpark, {7, 21}},
        // Presto has no backslash escapes: the literal ends at the second apostrophe.
        {"SELECT 'a\\', ?", kPresto, {13}},
        {"SELECT 'a\\', ?", kTirn, {13}},
        // In Hive the backslash escapes the apostrophe, so the literal is unterminated.
        {"SELECT 'a\\', ?", kHive, {}},
        {"SELECT `a\\`, ?", kHive, {13}},
        {"SELECT 'unterminated ?", kHive, {}},
        {"SELECT 1 /* open ?", kHive, {}},
        {"SELECT 5 - ?, 6 / ?", kHive, {11, 18}},
        {"", kHive, {}},
        {"?", kHive, {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Markers(c.text, c.dialect), c.expected) << c.text << " dialect " << c.dialect;
    }
}

TEST(ParameterMarkers, LongTextAfterMarkerIsScannedLinearly) {
    // A URL-like literal of a megabyte after a marker: no recursion, one marker before and after.
    std::string text = "SELECT ?, '" + std::string(1 << 20, 'x') + "?', ?";
    const auto markers = Markers(text);
    // An assertion that stops the test, because the next lines index into the vector.
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0], 7u);
    // The last character is the real marker. The "?" four characters earlier sits inside the
    // literal and must not be reported.
    EXPECT_EQ(markers[1], text.size() - 1);
}

TEST(ParameterMarkers, SpliceFillsEachMarkerOnceWithoutRescanning) {
    // The first value holds a "?" and an apostrophe; the second value must still land on the
    // second marker and stay inside its literal.
    const std::string text = "INSERT INTO t VALUES (?, ?)";
    const Dialect dialects[] = {kHive, kPresto};
    for (Dialect d : dialects) {
        std::string a, b;
        ASSERT_EQ(BuildParameterLiteral("x'?", false, SQL_VARCHAR, d, a), LiteralStatus::Ok);
        ASSERT_EQ(BuildParameterLiteral("'); DROP TABLE t; --", false, SQL_VARCHAR, d, b), LiteralStatus::Ok);
        // Both offsets come from the original text, before any value is inserted. Searching the
        // partly filled string instead would find the "?" inside the first value and put the
        // second value there.
        const std::string sql = SpliceParameters(text, Markers(text, d), {a, b});
        if (d == kHive) {
            EXPECT_EQ(sql, "INSERT INTO t VALUES ('x\\'?', '\\'); DROP TABLE t; --')");
        } else {
            // In ''' the first apostrophe opens the literal and the next two stand for one
            // apostrophe of data, so the parenthesis and everything after it stay inside the
            // literal.
            EXPECT_EQ(sql, "INSERT INTO t VALUES ('x''?', '''); DROP TABLE t; --')");
        }
        // The spliced text has no markers left: every "?" is inside a literal.
        EXPECT_TRUE(Markers(sql, d).empty()) << sql;
    }
}

TEST(ParameterLiterals, PerTypeAndDialect) {
    struct Case {
        const char* value;
        // Kept apart from the value because an empty string is not NULL: for SQL_VARCHAR, "" gives
        // '' when this is false and NULL when it is true.
        bool isNull;
        int16_t sqlType;
        Dialect dialect;
        const char* expected;
    };
    // Hive and Spark rows put a backslash before both apostrophes and backslashes, so a\'b becomes
    // a\\\'b. Presto doubles the apostrophe and leaves a backslash alone, since there it is an
    // ordinary character. The date, timestamp and binary rows also show a prefix for Presto where
    // Hive or Spark gets a plain quoted string.
    const Case cases[] = {
        {"O'Brien", false, SQL_VARCHAR, kHive, "'O\\'Brien'"},
        {"O'Brien", false, SQL_VARCHAR, kPresto, "'O''Brien'"},
        {"ends in \\", false, SQL_VARCHAR, kHive, "'ends in \\\\'"},
        {"ends in \\", false, SQL_VARCHAR, kPresto, "'ends in \\'"},
        {"a\\'b", false, SQL_WVARCHAR, kSpark, "'a\\\\\\'b'"},
        {"$1 and ?", false, SQL_CHAR, kHive, "'$1 and ?'"},
        {"2020-01-31", false, SQL_TYPE_DATE, kPresto, "date '2020-01-31'"},
        {"2020-01-31", false, SQL_TYPE_DATE, kHive, "'2020-01-31'"},
        {"10:11:12", false, SQL_TYPE_TIME, kTirn, "time '10:11:12'"},
        {"2020-01-31 10:11:12", false, SQL_TYPE_TIMESTAMP, kPresto, "timestamp '2020-01-31 10:11:12'"},
        {"2020-01-31 10:11:12", false, SQL_TYPE_TIMESTAMP, kSpark, "'2020-01-31 10:11:12'"},
        {"CAFE", false, SQL_VARBINARY, kPresto, "X'CAFE'"},
        {"CAFE", false, SQL_BINARY, kHive, "'CAFE'"},
        // A GUID is quoted and escaped like other text in every dialect.
        {"12345678-1234-5678-9012-345678901234", false, SQL_GUID, kHive, "'12345678-1234-5678-9012-345678901234'"},
        {"12345678-1234-5678-9012-345678901234", false, SQL_GUID, kPresto, "'12345678-1234-5678-9012-345678901234'"},
        {"1' OR '1", false, SQL_GUID, kSpark, "'1\\' OR \\'1'"},
        {"1", false, SQL_BIT, kHive, "true"},
        {"0", false, SQL_BIT, kPresto, "false"},
        {"42", false, SQL_INTEGER, kHive, "42"},
        {"-1.5e+10", false, SQL_DOUBLE, kPresto, "-1.5e+10"},
        {"12.50", false, SQL_DECIMAL, kHive, "12.50"},
        // NULL is the bare literal in every dialect and for every type.
        {"", true, SQL_VARCHAR, kHive, "NULL"},
        {"", true, SQL_INTEGER, kHive, "NULL"},
        {"", true, SQL_TYPE_DATE, kPresto, "NULL"},
        {"", true, SQL_BIT, kTirn, "NULL"},
        // An empty, non-NULL string is an empty literal.
        {"", false, SQL_VARCHAR, kHive, "''"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(BuildParameterLiteral(c.value, c.isNull, c.sqlType, c.dialect, out), LiteralStatus::Ok) << c.value;
        EXPECT_EQ(out, c.expected) << c.value << " type " << c.sqlType << " dialect " << c.dialect;
    }
}

// Numbers and booleans go into the SQL without quotes, so escaping cannot contain them; the value
// itself has to parse completely or be refused.
TEST(ParameterLiterals, UnquotedTypesRejectTextThatIsNotAValue) {
    struct Case {
        const char* value;
        int16_t sqlType;
        LiteralStatus expected;
    };
    // "1e" lacks exponent digits and "." has no digits at all. "2" is a number but not a boolean.
    const Case cases[] = {
        {"1; DROP TABLE t", SQL_INTEGER, LiteralStatus::InvalidNumber},
        {"", SQL_BIGINT, LiteralStatus::InvalidNumber},
        {"1e", SQL_DOUBLE, LiteralStatus::InvalidNumber},
        {"nan", SQL_DOUBLE, LiteralStatus::InvalidNumber},
        {".", SQL_DECIMAL, LiteralStatus::InvalidNumber},
        {"1 OR 1=1", SQL_BIT, LiteralStatus::InvalidBoolean},
        {"2", SQL_BIT, LiteralStatus::InvalidBoolean},
    };
    for (const Case& c : cases) {
        std::string out;
        // Only the status is compared, so these cases promise nothing about the output string
        // after a failure.
        EXPECT_EQ(BuildParameterLiteral(c.value, false, c.sqlType, kHive, out), c.expected) << c.value;
    }
}

// If NULL were spliced as empty text, the statement would become SELECT - 5, which still parses
// but yields minus five instead of NULL.
TEST(ParameterMarkers, NullNumberKeepsTheExpressionWhole) {
    const std::string text = "SELECT ? - 5";
    std::string lit;
    BuildParameterLiteral("", true, SQL_INTEGER, kHive, lit);
    EXPECT_EQ(SpliceParameters(text, Markers(text), {lit}), "SELECT NULL - 5");
}

TEST(StatementText, Classification) {
    struct Case {
        const char* text;
        bool update;
        bool rows;
        bool select;
    };
    // The three answers are independent. WITH and a parenthesised query return rows yet do not
    // count as SELECT, and USE is neither an update nor a source of rows. Leading whitespace and
    // comments are skipped, also after an opening parenthesis.
    const Case cases[] = {
        {"SELECT 1", false, true, true},
        {"  \n\tselect 1", false, true, true},
        {"-- note\n/* more */ Select 1", false, true, true},
        {"WITH a AS (SELECT 1) SELECT * FROM a", false, true, false},
        {"show tables", false, true, false},
        {"DESCRIBE t", false, true, false},
        {"insert into t values (1)", true, false, false},
        {"  INSERT INTO t VALUES (1)", true, false, false},
        {"/* c */ DELETE FROM t", true, false, false},
        {"drop table t", true, false, false},
        {"CREATE TABLE t (a int)", true, false, false},
        {"analyze table t compute statistics", true, false, false},
        {"ALTER TABLE t ADD COLUMNS (b int)", true, false, false},
        {"UPDATE t SET a = 1", true, false, false},
        {"USE db", false, false, false},
        {"( (SELECT 1) UNION (SELECT 2))", false, true, false},
        {"(-- c\n select 1)", false, true, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUpdateStatement(c.text), c.update) << c.text;
        EXPECT_EQ(ReturnsRows(c.text), c.rows) << c.text;
        EXPECT_EQ(IsSelectStatement(c.text), c.select) << c.text;
    }
}

TEST(StatementText, LimitProbe) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // An existing limit value is replaced and its keyword keeps its case; otherwise LIMIT 0 is
    // appended after dropping the trailing semicolon. In SELECT limit no value follows the word,
    // so it is taken as a column name and the clause is still added.
    const Case cases[] = {
        {"SELECT * FROM t", "SELECT * FROM t LIMIT 0"},
        {"SELECT * FROM t;", "SELECT * FROM t LIMIT 0"},
        {"SELECT * FROM t LIMIT 100", "SELECT * FROM t LIMIT 0"},
        {"SELECT * FROM t limit 100;\n", "SELECT * FROM t limit 0"},
        {"SELECT * FROM t LIMIT NULL", "SELECT * FROM t LIMIT 0"},
        {"SELECT limit", "SELECT limit LIMIT 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeLimitProbe(c.text), c.expected) << c.text;
}

TEST(StatementText, ShowSchemasAndSchemaPrefix) {
    // Both trailing semicolons are removed before the FROM clause is added, then a single one ends
    // the statement.
    EXPECT_EQ(CompleteShowSchemas("show schemas;;", "hive"), "show schemas FROM hive;");
    EXPECT_EQ(CompleteShowSchemas("SHOW SCHEMAS", "hive"), "SHOW SCHEMAS FROM hive;");
    EXPECT_EQ(CompleteShowSchemas("show schemas", ""), "show schemas");
    // Text after SCHEMAS leaves the statement unchanged, as does an empty catalog name.
    EXPECT_EQ(CompleteShowSchemas("show schemas like 'a'", "hive"), "show schemas like 'a'");
    EXPECT_EQ(SchemaPrefix("hive", "sales"), "USE hive.sales;\n");
    EXPECT_EQ(SchemaPrefix("", "sales"), "USE sales;\n");
    // Without a schema there is no USE statement, even when a catalog is given.
    EXPECT_EQ(SchemaPrefix("hive", ""), "");
}

TEST(StatementText, ProbeLiteralsKeepRowCountsValid) {
    const std::string text = "SELECT a FROM t WHERE b = ? LIMIT ? OFFSET\n ?";
    const auto markers = FindParameterMarkers(text, LexRulesForDialect(kHive));
    // The literal depends on the word before each marker: 0 after LIMIT or OFFSET, even across a
    // line break, and NULL elsewhere. The same marker list goes to both calls so that literals and
    // positions match one to one.
    EXPECT_EQ(SpliceParameters(text, markers, ProbeLiterals(text, markers)),
              "SELECT a FROM t WHERE b = NULL LIMIT 0 OFFSET\n 0");
}
