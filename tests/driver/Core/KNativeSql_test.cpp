// The native-SQL conversion: the varchar rewrite, the parse, the pass-through of refused text
// and the "SELECT AS" error.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "Core/KNativeSql.h"
#include "base/ErrorException.h"
#include "win32/DriverComponent.h"

namespace {

using KelvaneODBC::Dialect;
constexpr Dialect HIVE = KelvaneODBC::DIALECT_HIVE, PRESTO = KelvaneODBC::DIALECT_PRESTO,
                  SPARK = KelvaneODBC::DIALECT_SPARK, TIRN = KelvaneODBC::DIALECT_SQLCOMMAND;

// Keeps the entries by level, to show that a refused text leaves a trace in the log, at DEBUG:
// statements outside the ODBC grammar are normal, not errors.
class RecordingLogger : public Simba::Support::ILogger {
public:
    Simba::Support::LogLevel GetLogLevel() const override { return Simba::Support::LOG_TRACE; }
    void SetLogLevel(Simba::Support::LogLevel) override {}
    std::vector<std::string> errors;
    std::vector<std::string> debug;

protected:
    void WriteEntry(Simba::Support::LogLevel level, const char*, const char*, const char*, const char* message) override {
        if (level <= Simba::Support::LOG_WARNING) errors.emplace_back(message);
        if (level == Simba::Support::LOG_DEBUG) debug.emplace_back(message);
    }
};

std::string Native(const std::string& sql, Dialect dialect, const std::string& catalog = "") {
    Simba::Support::NullLogger log;
    return KelvaneODBC::ToNativeSql(simba_wstring(sql), dialect, simba_wstring(catalog), log).GetAsUTF8();
}

struct Case {
    const char* sql;
    Dialect dialect;
    const char* expected;
};

TEST(NativeSql, TranslatesOrPassesThrough) {
    const Case kCases[] = {
        // Presto-like: varchar(n) is reduced before parsing, in any letter case.
        {"SELECT CAST(a AS VarChar(10)) FROM t", PRESTO, "SELECT CAST(\"a\" AS varchar) FROM \"t\""},
        {"SELECT CAST(a AS VARCHAR(255)) FROM t", TIRN, "SELECT CAST(\"a\" AS varchar) FROM \"t\""},
        // ... but never inside string literals, quoted identifiers or comments.
        {"SELECT CAST(\"varchar(5)\" AS varchar(5)) FROM t WHERE a = 'varchar(255)'", PRESTO,
         "SELECT CAST(\"varchar(5)\" AS varchar) FROM \"t\" WHERE \"a\" = 'varchar(255)'"},
        {"SELECT 'it''s varchar(3)', `varchar(4)` FROM t -- varchar(9)\n", PRESTO,
         "SELECT 'it''s varchar(3)', \"varchar(4)\" FROM \"t\""},
        // Hive and Spark keep the length and write it.
        {"SELECT CAST(a AS VARCHAR(10)) FROM t", HIVE, "SELECT CAST(`a` AS varchar(10)) FROM `t`"},
        {"SELECT CAST(a AS VARCHAR(10)) FROM t", SPARK, "SELECT CAST(`a` AS varchar(10)) FROM `t`"},
        // Refused texts reach the engine exactly as written, without the varchar rewrite.
        {"SHOW TABLES LIKE 'varchar(10)' varchar(10)", PRESTO, "SHOW TABLES LIKE 'varchar(10)' varchar(10)"},
        {"SELECT CAST(a AS VARCHAR(10)) FROM t LIMIT 5", PRESTO, "SELECT CAST(a AS VARCHAR(10)) FROM t LIMIT 5"},
        {"set hive.exec.dynamic.partition=true", HIVE, "set hive.exec.dynamic.partition=true"},
        {"", HIVE, ""},
        {"  SELECT 1 AS", PRESTO, "  SELECT 1 AS"},
        {"SELECTAS x", HIVE, "SELECTAS x"},
        // Reserved words as qualifiers are names: the escapes are translated and the names quoted.
        {"SELECT {fn UCASE(name)} FROM default.customers", HIVE, "SELECT UCASE(`name`) FROM `default`.`customers`"},
        {"SELECT user.id FROM default.user", PRESTO, "SELECT \"user\".\"id\" FROM \"default\".\"user\""},
        // Other dialect codes are written the Hive way.
        {"SELECT \"A\" FROM t", KelvaneODBC::DIALECT_UNKNOWN, "SELECT `a` FROM `t`"},
    };
    for (const Case& c : kCases) EXPECT_EQ(Native(c.sql, c.dialect), c.expected) << c.sql << " on " << c.dialect;
}

TEST(NativeSql, SelectAsFailsWithInvalidSelectStatement) {
    const char* const kTexts[] = {"SELECT AS x FROM t", "  select as", "\t \tSelect As 1", "SELECT AS"};
    for (const char* sql : kTexts) {
        for (Dialect d : {HIVE, PRESTO}) {
            try {
                Native(sql, d);
                ADD_FAILURE() << "no error for " << sql;
            } catch (const ErrorException& e) {
                EXPECT_EQ(e.GetMessageKey(), simba_wstring("InvalidSelectStatement"));
                EXPECT_EQ(e.GetStateCode(), 63);
                EXPECT_EQ(e.GetComponentId(), KELVANE_COMPONENT_ID);
                ASSERT_EQ(e.GetParameters().size(), 1u);
                EXPECT_EQ(e.GetParameters()[0], simba_wstring(sql));
                EXPECT_STREQ(e.GetSqlState(), "HY000");
            }
        }
    }
}

TEST(NativeSql, LogsARefusedTextAtDebugLevel) {
    RecordingLogger log;
    const simba_wstring sql("SHOW DATABASES");
    EXPECT_EQ(KelvaneODBC::ToNativeSql(sql, HIVE, simba_wstring(), log), sql);
    ASSERT_EQ(log.debug.size(), 1u);
    EXPECT_NE(log.debug[0].find("Passed through unchanged"), std::string::npos);
    EXPECT_EQ(KelvaneODBC::ToNativeSql(simba_wstring("SELECT 1"), HIVE, simba_wstring(), log), simba_wstring("SELECT 1"));
    EXPECT_EQ(log.debug.size(), 1u);
    EXPECT_TRUE(log.errors.empty());
}

TEST(NativeSql, CatalogReachesTheGenerator) {
    EXPECT_EQ(Native("SELECT a FROM s.t", PRESTO, "hive"), "SELECT \"a\" FROM \"hive\".\"s\".\"t\"");
    EXPECT_EQ(Native("SELECT a FROM s.t", HIVE, "hive"), "SELECT `a` FROM `s`.`t`");
}

TEST(StripVarcharLengths, RewritesOnlyOutsideQuotesAndComments) {
    const struct {
        const char* in;
        const char* out;
    } kCases[] = {
        {"varchar(1) VARCHAR(22) VarChar(333)", "varchar varchar varchar"},
        {"nvarchar(10)", "nvarchar"},
        {"varchar() varchar(x) varchar( 1) varchar(1", "varchar() varchar(x) varchar( 1) varchar(1"},
        {"'varchar(1)' \"varchar(2)\" `varchar(3)` varchar(4)", "'varchar(1)' \"varchar(2)\" `varchar(3)` varchar"},
        {"'a''varchar(1)' varchar(2)", "'a''varchar(1)' varchar"},
        {"/* varchar(1) */ varchar(2) -- varchar(3)\nvarchar(4)", "/* varchar(1) */ varchar -- varchar(3)\nvarchar"},
        {"'unterminated varchar(1)", "'unterminated varchar(1)"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(KelvaneODBC::StripVarcharLengths(simba_wstring(c.in)).GetAsUTF8(), c.out) << c.in;
    }
}

}  // namespace
