// The SQL-92 parser and the base generator: what the parser accepts comes back out as the same
// statement in the generator's normal form; what it refuses raises ErrorException and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "sql/PSSql92Generator.h"

using namespace Simba::SQLEngine;

namespace {

std::string Generate(const std::string& sql) {
    PSParseTree tree{simba_wstring(sql)};
    PSSql92Generator gen(true, true);
    gen.SetParseTree(&tree);
    return gen.GenerateNode(tree.GetRoot()).GetAsUTF8();
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct RoundTrip {
    const char* sql;
    const char* expected;
};

class BaseGeneration : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(BaseGeneration, WritesTheStatementInNormalForm) {
    EXPECT_EQ(Generate(GetParam().sql), GetParam().expected) << GetParam().sql;
}

const RoundTrip kRoundTrips[] = {
    // Query structure, quantifiers, aliases with and without AS, qualified stars, derived column lists.
    {"select distinct a as x, b y, t.* from s.t as t1 (p, q) where a = 1 group by a, 2 having sum(all b) > avg(distinct c) "
     "order by 1 asc, x desc, y",
     "SELECT DISTINCT \"a\" AS \"x\", \"b\" AS \"y\", \"t\".* FROM \"s\".\"t\" AS \"t1\" (\"p\", \"q\") WHERE \"a\" = 1 "
     "GROUP BY \"a\", 2 HAVING SUM(ALL \"b\") > AVG(DISTINCT \"c\") ORDER BY 1 ASC, \"x\" DESC, \"y\""},
    {"SELECT c.s.t.*, COUNT(*), MIN(a), MAX(b) FROM c.s.t, u", "SELECT \"c\".\"s\".\"t\".*, COUNT(*), MIN(\"a\"), MAX(\"b\") FROM \"c\".\"s\".\"t\", \"u\""},
    {"SELECT 1", "SELECT 1"},
    {"SELECT * FROM t;", "SELECT * FROM \"t\""},
    // Parentheses are kept, so nothing binds differently; operators keep their order.
    {"SELECT (a + b) * c, a + b * c, a - (b - c), a || b, 1 - -2, -(-3), +x FROM t",
     "SELECT (\"a\" + \"b\") * \"c\", \"a\" + \"b\" * \"c\", \"a\" - (\"b\" - \"c\"), \"a\" || \"b\", 1 - -2, -(-3), +\"x\" FROM \"t\""},
    {"SELECT - -x, -(-x) FROM t", "SELECT - -\"x\", -(-\"x\") FROM \"t\""},
    {"SELECT a FROM t WHERE NOT a = 1 AND (b <> 2 OR c != 3) OR d >= 4",
     "SELECT \"a\" FROM \"t\" WHERE NOT \"a\" = 1 AND (\"b\" <> 2 OR \"c\" <> 3) OR \"d\" >= 4"},
    // Predicates.
    {"SELECT a FROM t WHERE a BETWEEN 1 AND 2 AND b NOT BETWEEN 3 AND 4 AND c IN (1, 2) AND d NOT IN ('x') "
     "AND e LIKE 'a%' AND f NOT LIKE 'b!%' ESCAPE '!' AND g LIKE 'c' {escape '\\'} AND h IS NULL AND i IS NOT NULL",
     "SELECT \"a\" FROM \"t\" WHERE \"a\" BETWEEN 1 AND 2 AND \"b\" NOT BETWEEN 3 AND 4 AND \"c\" IN (1, 2) AND \"d\" NOT IN ('x') "
     "AND \"e\" LIKE 'a%' AND \"f\" NOT LIKE 'b!%' ESCAPE '!' AND \"g\" LIKE 'c' ESCAPE '\\' AND \"h\" IS NULL AND \"i\" IS NOT NULL"},
    {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u) AND NOT EXISTS (SELECT 2 FROM v) AND a IN (SELECT b FROM w) "
     "AND a > ALL (SELECT c FROM x) AND a = ANY (SELECT d FROM y) AND a < SOME (SELECT e FROM z)",
     "SELECT \"a\" FROM \"t\" WHERE EXISTS (SELECT 1 FROM \"u\") AND NOT EXISTS (SELECT 2 FROM \"v\") AND \"a\" IN (SELECT \"b\" FROM \"w\") "
     "AND \"a\" > ALL (SELECT \"c\" FROM \"x\") AND \"a\" = ANY (SELECT \"d\" FROM \"y\") AND \"a\" < SOME (SELECT \"e\" FROM \"z\")"},
    {"SELECT (SELECT MAX(b) FROM u) AS m FROM t", "SELECT (SELECT MAX(\"b\") FROM \"u\") AS \"m\" FROM \"t\""},
    // Set operations and derived tables.
    {"SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v",
     "SELECT \"a\" FROM \"t\" UNION SELECT \"b\" FROM \"u\" UNION ALL SELECT \"c\" FROM \"v\""},
    {"SELECT a FROM t EXCEPT SELECT a FROM u INTERSECT ALL SELECT a FROM v EXCEPT ALL SELECT 1",
     "SELECT \"a\" FROM \"t\" EXCEPT SELECT \"a\" FROM \"u\" INTERSECT ALL SELECT \"a\" FROM \"v\" EXCEPT ALL SELECT 1"},
    {"SELECT v.a FROM ((SELECT a FROM t) UNION ALL (SELECT b FROM u)) AS v ORDER BY 1",
     "SELECT \"v\".\"a\" FROM ((SELECT \"a\" FROM \"t\") UNION ALL (SELECT \"b\" FROM \"u\")) AS \"v\" ORDER BY 1"},
    // Joins, the outer-join escape, USING, parenthesised joins.
    {"SELECT * FROM a LEFT JOIN b USING (k) CROSS JOIN c INNER JOIN d ON d.x = c.x RIGHT OUTER JOIN e ON 1 = 1 FULL JOIN f ON 2 = 2",
     "SELECT * FROM \"a\" LEFT OUTER JOIN \"b\" USING (\"k\") CROSS JOIN \"c\" INNER JOIN \"d\" ON \"d\".\"x\" = \"c\".\"x\" "
     "RIGHT OUTER JOIN \"e\" ON 1 = 1 FULL OUTER JOIN \"f\" ON 2 = 2"},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = b.k} JOIN (c JOIN d ON c.x = d.x) ON a.y = c.y",
     "SELECT * FROM \"a\" LEFT OUTER JOIN \"b\" ON \"a\".\"k\" = \"b\".\"k\" INNER JOIN (\"c\" INNER JOIN \"d\" ON \"c\".\"x\" = \"d\".\"x\") "
     "ON \"a\".\"y\" = \"c\".\"y\""},
    // Literals of every kind; the quote doubled inside a string.
    {"SELECT 'O''Brien', N'x', X'0aF', 1.5, .5, 1e10, 2.5E-3, TRUE, FALSE, UNKNOWN, NULL",
     "SELECT 'O''Brien', N'x', X'0aF', 1.5, .5, 1e10, 2.5E-3, TRUE, FALSE, UNKNOWN, NULL"},
    {"SELECT DATE '2020-01-01', TIME '10:00:00', TIMESTAMP '2020-01-01 00:00:00', {d '2020-01-02'}, {t '10:11:12'}, "
     "{ts '2020-01-02 10:11:12.5'}",
     "SELECT DATE '2020-01-01', TIME '10:00:00', TIMESTAMP '2020-01-01 00:00:00', DATE '2020-01-02', TIME '10:11:12', "
     "TIMESTAMP '2020-01-02 10:11:12.5'"},
    {"SELECT INTERVAL '1' DAY(2) TO SECOND(3), INTERVAL -'5' HOUR, INTERVAL '1.5' SECOND(2, 1), {INTERVAL '2' MONTH}, "
     "INTERVAL '1-2' YEAR TO MONTH",
     "SELECT INTERVAL '1' DAY(2) TO SECOND(3), INTERVAL '-5' HOUR, INTERVAL '1.5' SECOND(2, 1), INTERVAL '2' MONTH, "
     "INTERVAL '1-2' YEAR TO MONTH"},
    // Value functions and the SQL-92 built-ins.
    {"SELECT CASE WHEN a > 1 THEN 'x' WHEN a < 0 THEN 'z' ELSE 'y' END, CASE a WHEN 1 THEN 2 END, COALESCE(a, b, 0), NULLIF(a, 0)",
     "SELECT CASE WHEN \"a\" > 1 THEN 'x' WHEN \"a\" < 0 THEN 'z' ELSE 'y' END, CASE \"a\" WHEN 1 THEN 2 END, COALESCE(\"a\", \"b\", 0), "
     "NULLIF(\"a\", 0)"},
    {"SELECT SUBSTRING(s FROM 2 FOR 3), SUBSTRING(s FROM 2), TRIM(BOTH ' ' FROM s), TRIM(LEADING FROM s), TRIM('x' FROM s), TRIM(s), "
     "POSITION('a' IN s), EXTRACT(YEAR FROM d), CHAR_LENGTH(s), UPPER(s)",
     "SELECT SUBSTRING(\"s\", 2, 3), SUBSTRING(\"s\", 2), TRIM(BOTH ' ' FROM \"s\"), TRIM(LEADING FROM \"s\"), TRIM('x' FROM \"s\"), "
     "TRIM(\"s\"), POSITION('a' IN \"s\"), EXTRACT(YEAR FROM \"d\"), CHAR_LENGTH(\"s\"), UPPER(\"s\")"},
    {"SELECT CURRENT_DATE, CURRENT_TIMESTAMP, CURRENT_USER, USER, current_time(3)",
     "SELECT CURRENT_DATE, CURRENT_TIMESTAMP, CURRENT_USER, USER, current_time(3)"},
    {"SELECT CAST(a AS DOUBLE PRECISION), CAST(b AS CHARACTER VARYING(10)), CAST(c AS DECIMAL(10, 2)), "
     "CAST(d AS TIMESTAMP WITH TIME ZONE), CAST(e AS INTERVAL DAY)",
     "SELECT CAST(\"a\" AS DOUBLE PRECISION), CAST(\"b\" AS CHARACTER VARYING(10)), CAST(\"c\" AS DECIMAL(10, 2)), "
     "CAST(\"d\" AS TIMESTAMP WITH TIME ZONE), CAST(\"e\" AS INTERVAL DAY)"},
    // ODBC function escapes, nested, with keyword names; CONVERT becomes a CAST to the ODBC type.
    {"SELECT {fn UCASE({fn LEFT(s, 2)})}, {fn RIGHT(s, 1)}, {fn INSERT(s, 1, 2, 'x')}, {fn CHAR(65)}, {fn USER()}, "
     "{fn DATABASE()}, {fn TRUNCATE(x, 1)}, {fn CONVERT(x, SQL_INTEGER)}, LEFT(s, 1)",
     "SELECT UCASE(LEFT(\"s\", 2)), RIGHT(\"s\", 1), INSERT(\"s\", 1, 2, 'x'), CHAR(65), USER(), DATABASE(), TRUNCATE(\"x\", 1), "
     "CAST(\"x\" AS SQL_INTEGER), LEFT(\"s\", 1)"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, t)}, {fn TIMESTAMPDIFF(sql_tsi_month, a, b)}, {fn EXTRACT(MONTH FROM d)}, "
     "{fn POSITION('a' IN s)}",
     "SELECT TIMESTAMPADD(SQL_TSI_DAY, 1, \"t\"), TIMESTAMPDIFF(SQL_TSI_MONTH, \"a\", \"b\"), EXTRACT(MONTH FROM \"d\"), "
     "POSITION('a' IN \"s\")"},
    // Identifiers: double-quoted and backtick-quoted, embedded quotes, comments, parameter markers.
    {"SELECT \"a\"\"b\", `c``d`, `e\"f` FROM `s`.\"T\" -- trailing comment\n WHERE x = ? /* block */ AND y = ?",
     "SELECT \"a\"\"b\", \"c`d\", \"e\"\"f\" FROM \"s\".\"T\" WHERE \"x\" = ? AND \"y\" = ?"},
    // Keywords that are only keywords where the grammar needs them.
    {"SELECT date, year, value FROM t", "SELECT \"date\", \"year\", \"value\" FROM \"t\""},
    // Next to a "." every word is a name part: reserved words name schemas, tables and columns.
    {"SELECT {fn UCASE(name)} FROM default.customers", "SELECT UCASE(\"name\") FROM \"default\".\"customers\""},
    {"SELECT default.c.id, user.name, t.select, default.c.* FROM default.c, user, t",
     "SELECT \"default\".\"c\".\"id\", \"user\".\"name\", \"t\".\"select\", \"default\".\"c\".* FROM "
     "\"default\".\"c\", \"user\", \"t\""},
    {"UPDATE default.t SET time = 1 WHERE default.t.position = 2",
     "UPDATE \"default\".\"t\" SET \"time\" = 1 WHERE \"default\".\"t\".\"position\" = 2"},
    {"SELECT USER, timestamp, month, day, hour, minute, second, language FROM t",
     "SELECT USER, \"timestamp\", \"month\", \"day\", \"hour\", \"minute\", \"second\", \"language\" FROM \"t\""},
    // INSERT, UPDATE, DELETE.
    {"INSERT INTO s.t (a, b) VALUES (?, 'x'), (DEFAULT, NULL)",
     "INSERT INTO \"s\".\"t\" (\"a\", \"b\") VALUES (?, 'x'), (DEFAULT, NULL)"},
    {"INSERT INTO t SELECT * FROM u", "INSERT INTO \"t\" SELECT * FROM \"u\""},
    {"INSERT INTO t DEFAULT VALUES", "INSERT INTO \"t\" DEFAULT VALUES"},
    {"UPDATE t SET a = a + 1, b = DEFAULT WHERE c = ?", "UPDATE \"t\" SET \"a\" = \"a\" + 1, \"b\" = DEFAULT WHERE \"c\" = ?"},
    {"DELETE FROM c.s.t WHERE a = 1", "DELETE FROM \"c\".\"s\".\"t\" WHERE \"a\" = 1"},
    {"DELETE FROM t", "DELETE FROM \"t\""},
};

INSTANTIATE_TEST_SUITE_P(Statements, BaseGeneration, ::testing::ValuesIn(kRoundTrips));

// Texts outside the grammar, or broken, raise ErrorException (and nothing else).
TEST(Parser, RefusesWhatItCannotReadWithErrorException) {
    const char* const kRefused[] = {
        "",
        "   ",
        "SELECT",
        "SELECT AS x FROM t",
        "SELECT 'abc",
        "SELECT \"abc",
        "SELECT \"\" FROM t",
        "SELECT a FROM t NATURAL JOIN u",
        "SELECT 1; SELECT 2",
        "SELECT (1",
        "SELECT 1 +",
        "SELECT a FROM t WHERE",
        "SELECT a FROM t GROUP a",
        "SELECT a FROM t WHERE a NOT 1",
        "SELECT INTERVAL '1' MONTH TO DAY",
        "SELECT INTERVAL '1' DAY TO YEAR",
        "SELECT #a",
        "/* open",
        "SELECT a.b.c.d.e FROM t",
        "SELECT CAST(a AS) FROM t",
        "SELECT NULLIF(a) FROM t",
        "SELECT {fn} FROM t",
        // Escaped calls under words that open other constructs could not be written back bare.
        "SELECT {fn DISTINCT(x, 2)}",
        "SELECT a FROM t WHERE a = {fn ANY(1)}",
        "SELECT {fn NULL(x)}",
        "SELECT {fn SELECT(1)}",
        "SELECT {call p} FROM t",
        "SELECT X'0G'",
        "CREATE TABLE t (a int)",
        "SHOW TABLES",
        "SELECT * FROM t LIMIT 10",
        "SELECT CASE END",
    };
    for (const char* sql : kRefused) {
        EXPECT_THROW(Generate(sql), ErrorException) << sql;
    }
}

// Deep nesting is refused with an error instead of exhausting the stack; long flat chains are
// fine because AND, OR and lists do not nest.
TEST(Parser, BoundsNestingButNotLength) {
    const struct {
        std::string sql;
        bool accepted;
    } kCases[] = {
        {"SELECT " + std::string(5000, '(') + "1" + std::string(5000, ')'), false},
        {"SELECT " + std::string(100000, '('), false},
        {"SELECT " + std::string(3000, '-') + "1", false},
        {"SELECT 1 FROM t WHERE " + Repeat("NOT ", 3000) + "a = 1", false},
        {"SELECT " + std::string(20, '(') + "1" + std::string(20, ')'), true},
    };
    for (const auto& c : kCases) {
        if (c.accepted) EXPECT_NO_THROW(Generate(c.sql));
        else EXPECT_THROW(Generate(c.sql), ErrorException);
    }
    std::string ors = "SELECT a FROM t WHERE a = 0";
    std::string in = "SELECT a FROM t WHERE a IN (0";
    for (int i = 1; i < 5000; ++i) {
        ors += " OR a = " + std::to_string(i);
        in += ", " + std::to_string(i);
    }
    in += ")";
    EXPECT_NO_THROW(Generate(ors));
    EXPECT_NO_THROW(Generate(in));
    // A long left-deep arithmetic chain is refused by the tree height bound, not by a crash.
    std::string sum = "SELECT 0";
    for (int i = 0; i < 5000; ++i) sum += " + 1";
    EXPECT_THROW(Generate(sum), ErrorException);
}

// The child positions the engine generator depends on.
TEST(ParseTree, KeepsTheChildPositionsGeneratorsRelyOn) {
    PSParseTree tree{simba_wstring(
        "SELECT a, COUNT(*) FROM s.t LEFT OUTER JOIN u ON t.k = u.k GROUP BY 1 HAVING COUNT(*) > 1 ORDER BY a")};
    PSParseNode* stmt = tree.GetRoot();
    ASSERT_TRUE(stmt->Is(PS_NT_STATEMENT));
    PSParseNode* spec = stmt->GetChild(0);
    ASSERT_EQ(spec->GetNonTerminalType(), PS_NT_QUERY_SPECIFICATION);
    EXPECT_EQ(spec->GetChild(2)->GetNonTerminalType(), PS_NT_SELECT_LIST);
    EXPECT_EQ(spec->GetChild(2)->GetChild(1)->GetNonTerminalType(), PS_NT_DERIVED_COLUMN);
    EXPECT_EQ(spec->GetChild(2)->GetChild(1)->GetChild(0)->GetNonTerminalType(), PS_NT_COUNT);
    EXPECT_EQ(spec->GetChild(5)->GetNonTerminalType(), PS_NT_GROUP_BY_CLAUSE);
    EXPECT_EQ(spec->GetChild(5)->GetChild(0)->GetChild(0)->GetNodeType(), PS_DT_LITERAL);
    EXPECT_EQ(spec->GetChild(6)->GetNonTerminalType(), PS_NT_HAVING_CLAUSE);

    PSParseNode* join = spec->GetChild(3)->GetChild(0);
    ASSERT_EQ(join->GetNonTerminalType(), 64);
    PSParseNode* tableName = join->GetChild(0)->GetChild(0);
    ASSERT_EQ(tableName->GetNonTerminalType(), PS_NT_TABLE_NAME);
    EXPECT_TRUE(tableName->GetChild(0)->GetChild(0)->IsNull());  // no catalog
    EXPECT_EQ(tableName->GetChild(0)->GetChild(1)->GetStringValue(), simba_wstring("s"));
    EXPECT_EQ(tableName->GetChild(1)->GetStringValue(), simba_wstring("t"));
    EXPECT_EQ(join->GetChild(2)->GetNonTerminalType(), PS_NT_COMPARISON);

    PSParseNode* sort = stmt->GetChild(1)->GetChild(0);
    EXPECT_EQ(sort->GetChild(sort->GetChildCount() - 1)->GetFlagValue(), 5);

    PSParseTree cast{simba_wstring("SELECT CAST(x AS VARCHAR(10)), {fn TIMESTAMPADD(SQL_TSI_DAY, 1, t)}, INTERVAL '3' DAY")};
    PSParseNode* items = cast.GetRoot()->GetChild(0)->GetChild(2);
    PSParseNode* castFn = items->GetChild(0)->GetChild(0);
    EXPECT_EQ(castFn->GetChild(0)->GetNodeType(), PS_DT_SCALARORAGGRFN);
    EXPECT_EQ(castFn->GetChild(0)->GetStringValue(), simba_wstring("CAST"));
    PSParseNode* castArgs = castFn->GetChild(1);
    EXPECT_EQ(castArgs->GetNonTerminalType(), PS_NT_PARAMETER_LIST);
    ASSERT_EQ(castArgs->GetChildCount(), 3u);
    EXPECT_EQ(castArgs->GetChild(1)->GetNodeType(), PS_DT_IDENTIFIER);
    EXPECT_TRUE(castArgs->GetChild(1)->IsTypeName());
    PSParseNode* tsi = items->GetChild(1)->GetChild(0)->GetChild(1)->GetChild(0);
    EXPECT_EQ(tsi->GetNodeType(), PS_DT_INTERVAL_DATATYPE);
    EXPECT_EQ(tsi->GetStringValue(), simba_wstring("SQL_TSI_DAY"));
    PSParseNode* interval = items->GetChild(2)->GetChild(0);
    EXPECT_EQ(interval->GetNodeType(), PS_DT_INTERVAL_LITERAL);
    EXPECT_EQ(interval->GetLiteralType(), PS_LITERAL_INTERVAL_DAY);

    // Out-of-range access is an error, not undefined behaviour.
    EXPECT_THROW(stmt->GetChild(99), ErrorException);
    EXPECT_THROW(sort->GetChild(1)->GetNonTerminalType(), ErrorException);
}

}  // namespace
