// The engine generator: ODBC text, dialect and catalog setting in, exact engine text out.
#include <gtest/gtest.h>

#include <string>

#include "Core/HiveQLGenerator.h"

using namespace Simba::SQLEngine;
using KelvaneODBC::HiveQLGenerator;

namespace {

using KelvaneODBC::Dialect;
// Short names keep each table row readable. The expected texts fall into two families: HIVE and
// SPARK quote names with backquotes, while PRESTO and TIRN use double quotes and share the
// rewritten function forms.
constexpr Dialect HIVE = KelvaneODBC::DIALECT_HIVE, PRESTO = KelvaneODBC::DIALECT_PRESTO,
                  SPARK = KelvaneODBC::DIALECT_SPARK, TIRN = KelvaneODBC::DIALECT_SQLCOMMAND;

// Runs the whole path for one statement: parse the ODBC text, generate from the root node, return
// UTF-8. Each call builds its own log, tree and generator, so no row can affect another.
std::string Translate(const std::string& sql, Dialect dialect, const std::string& catalog = "") {
    // The generator receives the log, the catalog string and the tree by pointer. All three are
    // declared before it, so they are destroyed after it and the pointers stay valid for its whole
    // life.
    Simba::Support::NullLogger log;
    simba_wstring cat(catalog);
    // The braces matter: with parentheses this line would declare a function named tree that takes
    // a simba_wstring parameter called sql, and no tree would be built.
    PSParseTree tree{simba_wstring(sql)};
    HiveQLGenerator gen(dialect, &log, &cat);
    gen.SetParseTree(&tree);
    // The generator returns a wide string. Converting it to UTF-8 lets the tests compare it with
    // plain char literals.
    return gen.GenerateNode(tree.GetRoot()).GetAsUTF8();
}

// Rows are written positionally, and three of the four fields are plain C strings, so swapping the
// catalog and the expected text would still compile. The pointers refer to string literals, which
// last for the whole program; nothing here is owned.
struct Case {
    const char* sql;
    Dialect dialect;
    // Passed to the generator as raw text, without quotes. The generator quotes it like any other
    // name, so a catalog of hi"ve comes out as "hi""ve" in front of the schema.
    const char* catalog;
    // Compared character for character, spacing included. The space that the Presto-like output
    // leaves before some closing parentheses, as in upper("s" ), is part of the expectation.
    const char* expected;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as Case. Without it a failing row would be reported as a dump of the struct's bytes
// instead of its dialect, catalog and SQL.
void PrintTo(const Case& c, std::ostream* os) { *os << "[" << c.dialect << "|" << c.catalog << "] " << c.sql; }

// An empty fixture shared by all the Case tables. Each table is attached by its own
// INSTANTIATE_TEST_SUITE_P, whose prefix must be unique within this suite.
class Translation : public ::testing::TestWithParam<Case> {};

// One row makes one test, so a failing row does not stop the others and can be run alone by its
// index.
TEST_P(Translation, WritesTheEngineText) {
    const Case& c = GetParam();
    // The left side is a std::string, so this compares contents and not pointers.
    EXPECT_EQ(Translate(c.sql, c.dialect, c.catalog), c.expected);
}

// Identifiers, string literals and table names.
const Case kNames[] = {
    {"SELECT \"MyCol\" FROM T", HIVE, "", "SELECT `mycol` FROM `t`"},
    {"SELECT \"a`b\", `c``d` FROM t", SPARK, "", "SELECT `a``b`, `c``d` FROM `t`"},
    {"SELECT x, \"MyCol\" FROM t", PRESTO, "", "SELECT \"x\", \"MyCol\" FROM \"t\""},
    // Presto: an embedded double quote is doubled, so the name cannot end early.
    {"SELECT \"a\"\"b\" FROM t", PRESTO, "", "SELECT \"a\"\"b\" FROM \"t\""},
    {"SELECT `x\"y` FROM t", TIRN, "", "SELECT \"x\"\"y\" FROM \"t\""},
    // Names that begin with TRUE or FALSE stay names; only the boolean literals are bare.
    {"SELECT \"True Count\", TRUE_FLAG, \"FALSE\", TRUE, FALSE FROM t", PRESTO, "",
     "SELECT \"True Count\", \"TRUE_FLAG\", \"FALSE\", TRUE, FALSE FROM \"t\""},
    {"SELECT a FROM t WHERE b = TRUE", HIVE, "", "SELECT `a` FROM `t` WHERE `b` = TRUE"},
    // Columns named integer or numeric keep their names; only type names are renamed on Hive.
    {"SELECT integer, \"NUMERIC\", CAST(x AS INTEGER), CAST(y AS NUMERIC(10,2)) FROM t", HIVE, "",
     "SELECT `integer`, `numeric`, CAST(`x` AS int), CAST(`y` AS decimal(10, 2)) FROM `t`"},
    // String literals: SQL-92 doubling for Presto, backslash escapes for Hive and Spark.
    {"SELECT 'O''Brien', 'C:\\new' FROM t", PRESTO, "", "SELECT 'O''Brien', 'C:\\new' FROM \"t\""},
    {"SELECT 'O''Brien', 'C:\\new' FROM t", HIVE, "", "SELECT 'O\\'Brien', 'C:\\\\new' FROM `t`"},
    {"SELECT a FROM t WHERE b = 'it''s' AND c LIKE 'x\\_%' ESCAPE '\\'", SPARK, "",
     "SELECT `a` FROM `t` WHERE `b` = 'it\\'s' AND `c` LIKE 'x\\\\_%' ESCAPE '\\\\'"},
    {"SELECT {d '2020-01-02'}, {ts '2020-01-02 03:04:05'}, N'x' FROM t", HIVE, "",
     "SELECT DATE '2020-01-02', TIMESTAMP '2020-01-02 03:04:05', N'x' FROM `t`"},
    // Catalog setting: schema.table gains the catalog on the Presto-like engines only.
    {"SELECT a FROM s.t", PRESTO, "hive", "SELECT \"a\" FROM \"hive\".\"s\".\"t\""},
    {"SELECT a FROM s.t", TIRN, "cat", "SELECT \"a\" FROM \"cat\".\"s\".\"t\""},
    {"SELECT a FROM t", PRESTO, "hive", "SELECT \"a\" FROM \"t\""},
    {"SELECT a FROM c.s.t", PRESTO, "hive", "SELECT \"a\" FROM \"c\".\"s\".\"t\""},
    {"SELECT a FROM s.t", PRESTO, "", "SELECT \"a\" FROM \"s\".\"t\""},
    {"SELECT a FROM s.t", HIVE, "hive", "SELECT `a` FROM `s`.`t`"},
    {"SELECT s.t.a FROM s.t", PRESTO, "hi\"ve", "SELECT \"hi\"\"ve\".\"s\".\"t\".\"a\" FROM \"hi\"\"ve\".\"s\".\"t\""},
    {"INSERT INTO s.t (a) VALUES (?)", PRESTO, "hive", "INSERT INTO \"hive\".\"s\".\"t\" (\"a\") VALUES (?)"},
    {"SELECT t.*, a AS \"Alias\" FROM s.t AS x", HIVE, "", "SELECT `t`.*, `a` AS `alias` FROM `s`.`t` AS `x`"},
};
// Rows are numbered from zero in the test names: Names/Translation.WritesTheEngineText/3 is the
// embedded double quote, and inserting a row renumbers those after it. Count backslashes after C++
// unescaping: the input 'C:\\new' is C:\new in SQL, Presto gets it unchanged, and Hive gets two
// backslashes because its literals treat the backslash as an escape.
INSTANTIATE_TEST_SUITE_P(Names, Translation, ::testing::ValuesIn(kNames));

// Joins, set operations, query specification, sort order.
const Case kStructure[] = {
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = b.k}", HIVE, "", "SELECT * FROM `a` LEFT OUTER JOIN `b` ON `a`.`k` = `b`.`k`"},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = b.k LEFT OUTER JOIN c ON b.k = c.k}", PRESTO, "",
     "SELECT * FROM \"a\" LEFT OUTER JOIN \"b\" ON \"a\".\"k\" = \"b\".\"k\" LEFT OUTER JOIN \"c\" ON \"b\".\"k\" = \"c\".\"k\""},
    {"SELECT * FROM a INNER JOIN b ON a.k = b.k RIGHT JOIN c ON 1 = 1 FULL OUTER JOIN d ON 2 = 2 CROSS JOIN e", SPARK, "",
     "SELECT * FROM `a` JOIN `b` ON `a`.`k` = `b`.`k` RIGHT OUTER JOIN `c` ON 1 = 1 FULL OUTER JOIN `d` ON 2 = 2 CROSS JOIN `e`"},
    {"SELECT * FROM a JOIN b USING (k)", PRESTO, "", "SELECT * FROM \"a\" JOIN \"b\" USING (\"k\")"},
    // A join nested on the right keeps its grouping.
    {"SELECT * FROM a LEFT OUTER JOIN {oj b LEFT OUTER JOIN c ON b.k = c.k} ON a.k = b.k", HIVE, "",
     "SELECT * FROM `a` LEFT OUTER JOIN (`b` LEFT OUTER JOIN `c` ON `b`.`k` = `c`.`k`) ON `a`.`k` = `b`.`k`"},
    {"SELECT a FROM t UNION SELECT b FROM u", HIVE, "", "(SELECT `a` FROM `t` UNION DISTINCT SELECT `b` FROM `u`)"},
    {"SELECT a FROM t UNION SELECT b FROM u", PRESTO, "", "(SELECT \"a\" FROM \"t\" UNION DISTINCT SELECT \"b\" FROM \"u\")"},
    {"SELECT a FROM t UNION ALL SELECT b FROM u UNION SELECT c FROM v", SPARK, "",
     "((SELECT `a` FROM `t` UNION ALL SELECT `b` FROM `u`) UNION DISTINCT SELECT `c` FROM `v`)"},
    {"SELECT x FROM (SELECT a AS x FROM t UNION ALL SELECT b FROM u) AS d ORDER BY x DESC", TIRN, "",
     "SELECT \"x\" FROM ((SELECT \"a\" AS \"x\" FROM \"t\" UNION ALL SELECT \"b\" FROM \"u\")) AS \"d\" ORDER BY \"x\" DESC"},
    {"SELECT a FROM t ORDER BY a", PRESTO, "", "SELECT \"a\" FROM \"t\" ORDER BY \"a\" NULLS FIRST"},
    {"SELECT a FROM t ORDER BY a ASC, b DESC, 1", TIRN, "",
     "SELECT \"a\" FROM \"t\" ORDER BY \"a\" ASC NULLS FIRST, \"b\" DESC, 1 NULLS FIRST"},
    {"SELECT a FROM t ORDER BY a, b DESC", HIVE, "", "SELECT `a` FROM `t` ORDER BY `a`, `b` DESC"},
    // GROUP BY an ordinal that names an aggregate is dropped on the Presto-like engines.
    {"SELECT COUNT(*) FROM t GROUP BY 1", PRESTO, "", "SELECT COUNT(*) FROM \"t\""},
    {"SELECT SUM(x) AS s FROM t GROUP BY 1", TIRN, "", "SELECT SUM(\"x\") AS \"s\" FROM \"t\""},
    {"SELECT a, COUNT(*) FROM t GROUP BY 1", PRESTO, "", "SELECT \"a\", COUNT(*) FROM \"t\" GROUP BY 1"},
    {"SELECT a, COUNT(*) FROM t GROUP BY 1, 2", PRESTO, "", "SELECT \"a\", COUNT(*) FROM \"t\""},
    {"SELECT COUNT(*) FROM t GROUP BY 2", PRESTO, "", "SELECT COUNT(*) FROM \"t\" GROUP BY 2"},
    {"SELECT COUNT(*) FROM t GROUP BY 99999", PRESTO, "", "SELECT COUNT(*) FROM \"t\" GROUP BY 99999"},
    {"SELECT * FROM t GROUP BY 1", PRESTO, "", "SELECT * FROM \"t\" GROUP BY 1"},
    {"SELECT COUNT(*) FROM t GROUP BY 1", HIVE, "", "SELECT COUNT(*) FROM `t` GROUP BY 1"},
    {"SELECT COUNT(*) FROM t GROUP BY 1 HAVING COUNT(*) > 1", PRESTO, "", "SELECT COUNT(*) FROM \"t\" HAVING COUNT(2) > 1"},
    // COUNT(x) skips nulls: its argument is kept.
    {"SELECT COUNT(*) FROM t GROUP BY 1 HAVING COUNT(x) > 1", PRESTO, "", "SELECT COUNT(*) FROM \"t\" HAVING COUNT(\"x\") > 1"},
    {"SELECT MAX(a) FROM t GROUP BY 1 HAVING MAX(a) > 1 AND MIN(a) < 3", PRESTO, "",
     "SELECT MAX(\"a\") FROM \"t\" HAVING MAX(\"a\") > 1 AND MIN(\"a\") < 3"},
};
// On the Presto-like engines NULLS FIRST is added to ascending sort keys, stated or implied, and
// not to descending ones: a ASC, b DESC, 1 gains it on a and on 1. An ordinal is matched against
// the select list before GROUP BY is dropped, so 2 or 99999 over a single column, or 1 over a bare
// *, leaves the clause alone. Where HAVING COUNT(*) becomes COUNT(2) the result is the same,
// because a non-null constant is counted for every row.
INSTANTIATE_TEST_SUITE_P(Structure, Translation, ::testing::ValuesIn(kStructure));

// CAST, CONVERT, interval literals, TIMESTAMPADD and TIMESTAMPDIFF units.
const Case kTypes[] = {
    {"SELECT CAST(x AS INTEGER), CAST(x AS INT), CAST(x AS FLOAT), CAST(x AS VARCHAR), CAST(x AS DATE)", PRESTO, "",
     "SELECT CAST(\"x\" AS bigint), CAST(\"x\" AS bigint), CAST(\"x\" AS double), CAST(\"x\" AS VARCHAR), CAST(\"x\" AS DATE)"},
    {"SELECT CAST(x AS DECIMAL(10,2)), CAST(x AS CHAR(3))", TIRN, "",
     "SELECT CAST(\"x\" AS DECIMAL(10, 2)), CAST(\"x\" AS CHAR(3))"},
    // Type names are matched whole: INTERVAL is not "int".
    {"SELECT CAST(x AS INTERVAL DAY), CAST(x AS INTERVAL DAY TO SECOND), CAST(x AS INT4)", PRESTO, "",
     "SELECT CAST(\"x\" AS INTERVAL DAY), CAST(\"x\" AS INTERVAL DAY TO SECOND), CAST(\"x\" AS INT4)"},
    // Hive and Spark write type parameters too, instead of refusing the statement.
    {"SELECT CAST(\"Name\" AS VARCHAR(10)), CAST(x AS DECIMAL(10,2)) FROM t", HIVE, "",
     "SELECT CAST(`name` AS varchar(10)), CAST(`x` AS decimal(10, 2)) FROM `t`"},
    {"SELECT CAST(x AS CHAR(3)), CAST(y AS STRING), CAST(z AS FLOAT)", SPARK, "",
     "SELECT CAST(`x` AS char(3)), CAST(`y` AS string), CAST(`z` AS float)"},
    {"SELECT {fn CONVERT(x, SQL_INTEGER)}, {fn CONVERT(y, SQL_VARCHAR)}, {fn CONVERT(z, SQL_DOUBLE)}", PRESTO, "",
     "SELECT CAST(\"x\" AS INTEGER), CAST(\"y\" AS VARCHAR), CAST(\"z\" AS DOUBLE)"},
    {"SELECT {fn CONVERT(x, SQL_INTEGER)}, {fn CONVERT(y, SQL_VARCHAR)}, {fn CONVERT(z, SQL_BIGINT)}", HIVE, "",
     "SELECT CAST(`x` AS integer), CAST(`y` AS varchar), CAST(`z` AS bigint)"},
    // Interval literals: the qualifier of every kind, on every engine, precisions dropped.
    {"SELECT INTERVAL '3' DAY, INTERVAL '1-2' YEAR TO MONTH, INTERVAL '1' YEAR, INTERVAL '2' MONTH", PRESTO, "",
     "SELECT INTERVAL '3' DAY, INTERVAL '1-2' YEAR TO MONTH, INTERVAL '1' YEAR, INTERVAL '2' MONTH"},
    {"SELECT INTERVAL '1 2' DAY TO HOUR, INTERVAL '1 2:3' DAY TO MINUTE, INTERVAL '1 2:3:4.5' DAY(2) TO SECOND(1)", HIVE, "",
     "SELECT INTERVAL '1 2' DAY TO HOUR, INTERVAL '1 2:3' DAY TO MINUTE, INTERVAL '1 2:3:4.5' DAY TO SECOND"},
    {"SELECT INTERVAL '4' HOUR, INTERVAL '4:5' HOUR TO MINUTE, INTERVAL '4:5:6' HOUR TO SECOND, INTERVAL '5' MINUTE, "
     "INTERVAL '5:6' MINUTE TO SECOND, INTERVAL '6.5' SECOND(2,1), INTERVAL -'3' DAY",
     SPARK, "",
     "SELECT INTERVAL '4' HOUR, INTERVAL '4:5' HOUR TO MINUTE, INTERVAL '4:5:6' HOUR TO SECOND, INTERVAL '5' MINUTE, "
     "INTERVAL '5:6' MINUTE TO SECOND, INTERVAL '6.5' SECOND, INTERVAL '-3' DAY"},
    {"SELECT d + INTERVAL '3' DAY FROM t", TIRN, "", "SELECT \"d\" + INTERVAL '3' DAY FROM \"t\""},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_SECOND, 1, t)}, {fn TIMESTAMPADD(SQL_TSI_MINUTE, 1, t)}, "
     "{fn TIMESTAMPADD(SQL_TSI_HOUR, 1, t)}",
     PRESTO, "",
     "SELECT date_add('second', CASE WHEN SIGN(1) = 1 THEN cast(floor(1) as bigint) WHEN SIGN(1) = -1 THEN cast(ceil(1) as bigint) "
     "ELSE cast(1 as bigint) END, \"t\"), date_add('minute', CASE WHEN SIGN(1) = 1 THEN cast(floor(1) as bigint) WHEN SIGN(1) = -1 "
     "THEN cast(ceil(1) as bigint) ELSE cast(1 as bigint) END, \"t\"), date_add('hour', CASE WHEN SIGN(1) = 1 THEN cast(floor(1) as "
     "bigint) WHEN SIGN(1) = -1 THEN cast(ceil(1) as bigint) ELSE cast(1 as bigint) END, \"t\")"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 2, t)}", PRESTO, "",
     "SELECT date_add('day', CASE WHEN SIGN(2) = 1 THEN cast(floor(2) as bigint) WHEN SIGN(2) = -1 THEN cast(ceil(2) as bigint) "
     "ELSE cast(2 as bigint) END, \"t\")"},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_DAY, a, b)}, {fn TIMESTAMPDIFF(SQL_TSI_MONTH, a, b)}, {fn TIMESTAMPDIFF(SQL_TSI_QUARTER, a, b)}, "
     "{fn TIMESTAMPDIFF(SQL_TSI_YEAR, a, b)}",
     TIRN, "",
     "SELECT date_diff('day', date_trunc('day', \"a\"), date_trunc('day', \"b\")), date_diff('month', date_trunc('month', \"a\"), "
     "date_trunc('month', \"b\")), date_diff('quarter', date_trunc('quarter', \"a\"), date_trunc('quarter', \"b\")), "
     "date_diff('year', date_trunc('year', \"a\"), date_trunc('year', \"b\"))"},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_WEEK, a, b)}", PRESTO, "",
     "SELECT date_diff('week', CASE WHEN day_of_week(\"a\") = 7 THEN date_trunc('week',date_add('day',1, \"a\")) ELSE "
     "date_trunc('week', \"a\" ) END, CASE WHEN day_of_week(\"b\") = 7 THEN date_trunc('week',date_add('day',1, \"b\")) ELSE "
     "date_trunc('week', \"b\") END)"},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, s, e)}", PRESTO, "", "SELECT (1000000*date_diff('millisecond', \"s\", \"e\"))"},
    // The count of billionths is scaled as a whole: (n + 1)*0.000001, not n + 1*0.000001.
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, n + 1, t)}", PRESTO, "",
     "SELECT date_add('millisecond', CASE WHEN SIGN(\"n\" + 1) = 1 THEN cast(floor((\"n\" + 1)*0.000001) as bigint) WHEN "
     "SIGN(\"n\" + 1) = -1 THEN cast(ceil((\"n\" + 1)*0.000001) as bigint) ELSE cast(\"n\" + 1 as bigint) END, \"t\")"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_WEEK, 1, t)}, {fn TIMESTAMPDIFF(SQL_TSI_SECOND, a, b)}", HIVE, "",
     "SELECT TIMESTAMPADD(SQL_TSI_WEEK, 1, `t`), TIMESTAMPDIFF(SQL_TSI_SECOND, `a`, `b`)"},
};
// The CASE on SIGN in TIMESTAMPADD truncates the count towards zero: 1.7 takes floor and gives 1,
// -1.7 takes ceil and gives -1, and zero falls to ELSE. The week difference counts weeks from
// Sunday although date_trunc starts them on Monday: day_of_week 7 is Sunday, and adding a day
// moves it into the week that begins the next morning. Fractional seconds are billionths, so a
// difference of 5 milliseconds is reported as 5000000.
INSTANTIATE_TEST_SUITE_P(Types, Translation, ::testing::ValuesIn(kTypes));

// Rewrites that must not change what an expression around them means.
const Case kEmbedding[] = {
    {"SELECT 2 * {fn COT(x)} FROM t", PRESTO, "", "SELECT 2 * (1/tan(\"x\" )) FROM \"t\""},
    {"SELECT {fn COT(x)} / 2 FROM t", PRESTO, "", "SELECT (1/tan(\"x\" )) / 2 FROM \"t\""},
    {"SELECT {fn RIGHT(s, n - 1)} FROM t", PRESTO, "",
     "SELECT (CASE WHEN \"n\" - 1 >= length(\"s\") THEN substr(\"s\", 1) ELSE substr(\"s\", -(\"n\" - 1)) END) FROM \"t\""},
    {"SELECT {fn TRUNCATE(x, 2)} + 1 FROM t", PRESTO, "",
     "SELECT (TRUNCATE((\"x\") * power(10, 2)) / power(10, 2)) + 1 FROM \"t\""},
    {"SELECT {fn TRUNCATE(a + b, n)} FROM t", TIRN, "",
     "SELECT (TRUNCATE((\"a\" + \"b\") * power(10, \"n\")) / power(10, \"n\")) FROM \"t\""},
    {"SELECT {fn UCASE({fn LCASE({fn LEFT(s, 3)})})} FROM t", PRESTO, "", "SELECT upper(lower(substr(\"s\", 1, 3) ) ) FROM \"t\""},
    {"SELECT a FROM t WHERE {fn DAYOFWEEK(d)} = 1 AND {fn IFNULL(x, 0)} > 2", PRESTO, "",
     "SELECT \"a\" FROM \"t\" WHERE (mod(day_of_week(\"d\" ),7) + 1) = 1 AND (CASE WHEN \"x\" IS NULL THEN 0 ELSE \"x\" END) > 2"},
};
// Parentheses around arguments carry the meaning. In RIGHT with n = 3, -(n - 1) is -2, while -n -
// 1 would be -4; in TRUNCATE, a + b without them would scale only b. The CASE in RIGHT returns the
// whole string once the count reaches its length. Nested functions are rewritten at each level, so
// LEFT inside LCASE inside UCASE becomes substr inside lower inside upper.
INSTANTIATE_TEST_SUITE_P(Embedding, Translation, ::testing::ValuesIn(kEmbedding));

// The NOT function is written as a parenthesised negation, so that it binds as a function call
// does ("NOT(x) = 1" would re-parse as NOT (x = 1)).
const Case kNotFunction[] = {
    {"SELECT a FROM t WHERE {fn NOT(x)} = b", HIVE, "", "SELECT `a` FROM `t` WHERE (NOT (`x`)) = `b`"},
    {"SELECT a FROM t WHERE {fn NOT(x)} = b", PRESTO, "", "SELECT \"a\" FROM \"t\" WHERE (NOT (\"x\")) = \"b\""},
    {"SELECT {fn not(x AND y)} FROM t", SPARK, "", "SELECT (NOT (`x` AND `y`)) FROM `t`"},
};
// The argument has parentheses of its own as well as those around the whole: NOT x AND y would
// negate x alone, while NOT (x AND y) negates both. The lower-case row shows that the function
// name is recognised without regard to case.
INSTANTIATE_TEST_SUITE_P(NotFunction, Translation, ::testing::ValuesIn(kNotFunction));

// NOT has no meaning without an operand, so both families must raise an error and not write an
// empty negation. Only the fact of an exception is required here, not its type.
TEST(HiveQLGeneratorErrors, NotWithoutAnArgumentIsRefused) {
    for (Dialect dialect : {HIVE, PRESTO}) EXPECT_ANY_THROW(Translate("SELECT {fn NOT()} FROM t", dialect)) << dialect;
}

// A rewrite never writes a ? marker twice or drops one: the statement keeps the markers the
// application binds, in their order.
const Case kMarkers[] = {
    {"SELECT {fn IFNULL(?, 0)}, {fn IFNULL(a, ?)}", PRESTO, "",
     "SELECT coalesce(?, 0), (CASE WHEN \"a\" IS NULL THEN ? ELSE \"a\" END)"},
    {"SELECT {fn RIGHT(s, ?)}, {fn RIGHT(?, 2)}", PRESTO, "",
     "SELECT reverse(substr(reverse(\"s\"), 1, ?)), reverse(substr(reverse(?), 1, 2))"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, ?, t)}, {fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, ? + 1, ?)}", TIRN, "",
     "SELECT date_add('day', cast(truncate(?) as bigint), \"t\"), date_add('millisecond', cast(truncate((? + 1)*0.000001) as "
     "bigint), ?)"},
    {"SELECT {fn TRUNCATE(?, 2)}, {fn TRUNCATE(x, ?)}", PRESTO, "",
     "SELECT (TRUNCATE((?) * power(10, 2)) / power(10, 2)), TRUNCATE(\"x\", ? )"},
    {"SELECT {fn LEFT(?, ?)}, {fn LOCATE(?, s)}, {fn TIMESTAMPDIFF(SQL_TSI_DAY, ?, ?)}", PRESTO, "",
     "SELECT substr(?, 1, ?), strpos(\"s\", ?), date_diff('day', date_trunc('day', ?), date_trunc('day', ?))"},
    {"SELECT COUNT(*) FROM t GROUP BY 1, ?", PRESTO, "", "SELECT COUNT(*) FROM \"t\" GROUP BY 1, ?"},
};
// Markers are bound by position, so a form that repeats an argument gives way to one that uses it
// once. IFNULL(?, 0) becomes coalesce, yet IFNULL(a, ?) keeps the CASE, which writes its second
// argument once. RIGHT reverses twice: for 'hello' and 2, 'olleh' is cut to 'ol' and turned back
// into 'lo'. TIMESTAMPADD uses truncate in place of the CASE on SIGN. GROUP BY 1, ? stays whole,
// since dropping the clause would lose its marker.
INSTANTIATE_TEST_SUITE_P(Markers, Translation, ::testing::ValuesIn(kMarkers));

// Rewrites with no single-use form refuse an argument holding a marker, so the statement is not
// translated rather than run with extra markers.
TEST(Markers, RepeatedArgumentsWithAMarkerAreRefused) {
    // The first four statements put the marker in an argument that the Presto-like form writes
    // more than once; the three-argument LOCATE, for instance, writes its start position three
    // times. The last is the opposite case: CURRENT_TIMESTAMP loses its argument there, so the
    // marker would vanish.
    const char* const kRefused[] = {
        "SELECT {fn WEEK(?)}",
        "SELECT {fn LOCATE('a', s, ?)}",
        "SELECT {fn LOCATE(?, s, 2)}",
        "SELECT {fn TIMESTAMPDIFF(SQL_TSI_WEEK, ?, b)}",
        "SELECT {fn CURRENT_TIMESTAMP(?)}",
    };
    for (const char* sql : kRefused) {
        // The type is checked here, unlike in the NOT test: the refusal has to be an
        // ErrorException.
        for (Dialect d : {PRESTO, TIRN}) EXPECT_THROW(Translate(sql, d), ErrorException) << sql;
        // Hive and Spark keep the call as written, so the marker appears exactly once and there is
        // nothing to refuse.
        for (Dialect d : {HIVE, SPARK}) EXPECT_NO_THROW(Translate(sql, d)) << sql;
    }
}

// The ODBC scalar functions: Hive and Spark keep the function as written; the Presto-like engines
// get the renamed or rewritten form.
struct ScalarCase {
    // The function call alone, without the {fn } escape, which the test adds around it.
    const char* fn;
    // Expected on both HIVE and SPARK, without the leading SELECT.
    const char* hive;
    // Expected on both PRESTO and TIRN. A call whose arguments are simply passed through ends with
    // a space before the parenthesis; rewritten forms have their own spacing, and those that end
    // in an operator or a CASE are wrapped in parentheses.
    const char* presto;
};

// LOCATE with a start searches the tail and shifts the result back: for 'a' in 'banana' from 3,
// the tail 'nana' gives 2, and 2 + 3 - 1 is 4. The CASE keeps a miss at 0, which the shift would
// turn into 2. DAYOFWEEK maps Monday-based 1 to 7 onto Sunday-based numbers: Sunday 7 gives 1,
// Monday 1 gives 2. WEEK in 2023 adds 0 for the Sunday start: day 7 gives 13/7, floored to 1, day
// 8 gives 14/7 = 2, and day 365 gives 371/7 = 53.
const ScalarCase kScalar[] = {
    // String functions.
    {"ASCII(s)", "ASCII(`s`)", "ASCII(\"s\" )"},
    {"BIT_LENGTH(s)", "BIT_LENGTH(`s`)", "BIT_LENGTH(\"s\" )"},
    {"CHAR(65)", "CHAR(65)", "chr(65 )"},
    {"CHAR_LENGTH(s)", "CHAR_LENGTH(`s`)", "CHAR_LENGTH(\"s\" )"},
    {"CHARACTER_LENGTH(s)", "CHARACTER_LENGTH(`s`)", "CHARACTER_LENGTH(\"s\" )"},
    {"CONCAT(a, b)", "CONCAT(`a`, `b`)", "CONCAT(\"a\", \"b\" )"},
    {"DIFFERENCE(a, b)", "DIFFERENCE(`a`, `b`)", "DIFFERENCE(\"a\", \"b\" )"},
    {"INSERT(s, 1, 2, 'x')", "INSERT(`s`, 1, 2, 'x')", "INSERT(\"s\", 1, 2, 'x' )"},
    {"LCASE(s)", "LCASE(`s`)", "lower(\"s\" )"},
    {"LEFT(s, 2)", "LEFT(`s`, 2)", "substr(\"s\", 1, 2)"},
    {"LENGTH(s)", "LENGTH(`s`)", "LENGTH(\"s\" )"},
    {"LOCATE('a', s)", "LOCATE('a', `s`)", "strpos(\"s\", 'a')"},
    {"LOCATE('a', s, 3)", "LOCATE('a', `s`, 3)",
     "(CASE WHEN strpos(substr(\"s\", 3), 'a') = 0 THEN 0 ELSE strpos(substr(\"s\", 3), 'a') + 3 - 1 END)"},
    {"LTRIM(s)", "LTRIM(`s`)", "LTRIM(\"s\" )"},
    {"OCTET_LENGTH(s)", "OCTET_LENGTH(`s`)", "OCTET_LENGTH(\"s\" )"},
    {"POSITION('a' IN s)", "POSITION('a' IN `s`)", "POSITION('a' IN \"s\")"},
    {"REPEAT(s, 2)", "REPEAT(`s`, 2)", "REPEAT(\"s\", 2 )"},
    {"REPLACE(s, 'a', 'b')", "REPLACE(`s`, 'a', 'b')", "REPLACE(\"s\", 'a', 'b' )"},
    {"RIGHT(s, 2)", "RIGHT(`s`, 2)", "(CASE WHEN 2 >= length(\"s\") THEN substr(\"s\", 1) ELSE substr(\"s\", -(2)) END)"},
    {"RTRIM(s)", "RTRIM(`s`)", "RTRIM(\"s\" )"},
    {"SOUNDEX(s)", "SOUNDEX(`s`)", "SOUNDEX(\"s\" )"},
    {"SPACE(2)", "SPACE(2)", "lpad('', 2, ' ')"},
    {"SUBSTRING(s, 1, 2)", "SUBSTRING(`s`, 1, 2)", "SUBSTRING(\"s\", 1, 2 )"},
    {"UCASE(s)", "UCASE(`s`)", "upper(\"s\" )"},
    // Numeric functions.
    {"ABS(x)", "ABS(`x`)", "ABS(\"x\" )"},
    {"ACOS(x)", "ACOS(`x`)", "ACOS(\"x\" )"},
    {"ASIN(x)", "ASIN(`x`)", "ASIN(\"x\" )"},
    {"ATAN(x)", "ATAN(`x`)", "ATAN(\"x\" )"},
    {"ATAN2(x, y)", "ATAN2(`x`, `y`)", "ATAN2(\"x\", \"y\" )"},
    {"CEILING(x)", "CEILING(`x`)", "CEILING(\"x\" )"},
    {"COS(x)", "COS(`x`)", "COS(\"x\" )"},
    {"COT(x)", "COT(`x`)", "(1/tan(\"x\" ))"},
    {"DEGREES(x)", "DEGREES(`x`)", "DEGREES(\"x\" )"},
    {"EXP(x)", "EXP(`x`)", "EXP(\"x\" )"},
    {"FLOOR(x)", "FLOOR(`x`)", "FLOOR(\"x\" )"},
    {"LOG(x)", "LOG(`x`)", "ln(\"x\" )"},
    {"LOG10(x)", "LOG10(`x`)", "log10(\"x\" )"},
    {"MOD(x, 2)", "MOD(`x`, 2)", "MOD(\"x\", 2 )"},
    {"PI()", "PI()", "PI()"},
    {"POWER(x, 2)", "POWER(`x`, 2)", "POWER(\"x\", 2 )"},
    {"RADIANS(x)", "RADIANS(`x`)", "RADIANS(\"x\" )"},
    {"RAND()", "RAND()", "RAND()"},
    {"ROUND(x, 2)", "ROUND(`x`, 2)", "ROUND(\"x\", 2 )"},
    {"SIGN(x)", "SIGN(`x`)", "SIGN(\"x\" )"},
    {"SIN(x)", "SIN(`x`)", "SIN(\"x\" )"},
    {"SQRT(x)", "SQRT(`x`)", "SQRT(\"x\" )"},
    {"TAN(x)", "TAN(`x`)", "TAN(\"x\" )"},
    {"TRUNCATE(x, 0)", "TRUNCATE(`x`, 0)", "TRUNCATE(\"x\" )"},
    // Truncation, not rounding: 1.999 with 2 digits is 1.99.
    {"TRUNCATE(x, 2)", "TRUNCATE(`x`, 2)", "(TRUNCATE((\"x\") * power(10, 2)) / power(10, 2))"},
    {"TRUNCATE(x, -1)", "TRUNCATE(`x`, -1)", "(TRUNCATE((\"x\") * power(10, -1)) / power(10, -1))"},
    // Time and date functions.
    {"CURRENT_DATE()", "CURRENT_DATE()", "CURRENT_DATE"},
    {"CURRENT_TIME(3)", "CURRENT_TIME(3)", "CURRENT_TIME"},
    {"CURRENT_TIMESTAMP()", "CURRENT_TIMESTAMP()", "CURRENT_TIMESTAMP"},
    {"current_timestamp()", "current_timestamp()", "current_timestamp"},
    {"LOCAL_TIME()", "LOCAL_TIME()", "LOCAL_TIME"},
    {"Local_Timestamp(6)", "Local_Timestamp(6)", "Local_Timestamp"},
    {"CURRENT_DATEX()", "CURRENT_DATEX()", "CURRENT_DATEX()"},
    {"CURDATE()", "CURDATE()", "CURDATE()"},
    {"CURTIME()", "CURTIME()", "CURTIME()"},
    {"DAYNAME(d)", "DAYNAME(`d`)", "date_format(\"d\",'%a')"},
    {"DAYOFMONTH(d)", "DAYOFMONTH(`d`)", "day(\"d\" )"},
    {"DAYOFWEEK(d)", "DAYOFWEEK(`d`)", "(mod(day_of_week(\"d\" ),7) + 1)"},
    {"DAYOFYEAR(d)", "DAYOFYEAR(`d`)", "day_of_year(\"d\" )"},
    {"EXTRACT(YEAR FROM d)", "EXTRACT(YEAR FROM `d`)", "EXTRACT(YEAR FROM \"d\")"},
    {"HOUR(t)", "HOUR(`t`)", "HOUR(\"t\" )"},
    {"MINUTE(t)", "MINUTE(`t`)", "MINUTE(\"t\" )"},
    {"MONTH(d)", "MONTH(`d`)", "MONTH(\"d\" )"},
    {"MONTHNAME(d)", "MONTHNAME(`d`)", "date_format(\"d\",'%M')"},
    {"NOW()", "NOW()", "NOW()"},
    {"QUARTER(d)", "QUARTER(`d`)", "QUARTER(\"d\" )"},
    {"SECOND(t)", "SECOND(`t`)", "SECOND(\"t\" )"},
    // Sunday-based weeks: the weekday of 1 January counts 0 for Sunday, so 2023 (which begins on
    // a Sunday) has weeks 1 to 53.
    {"WEEK(d)", "WEEK(`d`)", "floor((day_of_year(\"d\") + 6 + mod(day_of_week(date_trunc('year',\"d\")),7))/7)"},
    {"YEAR(d)", "YEAR(`d`)", "YEAR(\"d\" )"},
    // System functions.
    {"DATABASE()", "DATABASE()", "DATABASE()"},
    {"IFNULL(a, 0)", "IFNULL(`a`, 0)", "(CASE WHEN \"a\" IS NULL THEN 0 ELSE \"a\" END)"},
    {"USER()", "USER()", "USER()"},
    // Conversion.
    {"CONVERT(x, SQL_BIGINT)", "CAST(`x` AS bigint)", "CAST(\"x\" AS BIGINT)"},
    {"CONVERT(x, SQL_DATE)", "CAST(`x` AS date)", "CAST(\"x\" AS DATE)"},
    {"CONVERT(x, SQL_DECIMAL)", "CAST(`x` AS decimal)", "CAST(\"x\" AS DECIMAL)"},
    // Names of the table that arrive with another argument count fall through to the plain form.
    {"LEFT(s)", "LEFT(`s`)", "LEFT(\"s\" )"},
    {"WEEK(d, 1)", "WEEK(`d`, 1)", "WEEK(\"d\", 1 )"},
};

// Runs each row on all four dialects inside a single test. EXPECT_EQ does not stop the loop, so
// one run reports every mismatch.
TEST(ScalarFunctions, FollowTheEngine) {
    for (const ScalarCase& c : kScalar) {
        // There is no FROM clause, so the expected text is just SELECT followed by the function.
        const std::string sql = std::string("SELECT {fn ") + c.fn + "}";
        // The SQL and the dialect are added to the message because the test name does not tell
        // which row failed.
        for (Dialect d : {HIVE, SPARK}) EXPECT_EQ(Translate(sql, d), std::string("SELECT ") + c.hive) << sql << " on " << d;
        for (Dialect d : {PRESTO, TIRN}) EXPECT_EQ(Translate(sql, d), std::string("SELECT ") + c.presto) << sql << " on " << d;
    }
}

// The translation tables and the two mapping operations.
TEST(TranslationTables, MapWholeNamesWithoutRegardToCase) {
    Simba::Support::NullLogger log;
    // No catalog and no parse tree are given: both mapping operations work on the name passed to
    // them alone.
    HiveQLGenerator presto(PRESTO, &log), hive(HIVE, &log);
    const struct {
        const char* in;
        const char* presto;
        const char* hive;
    } kNames[] = {
        {"dayofweek", "day_of_week", "dayofweek"}, {"DAYOFMONTH", "day", "DAYOFMONTH"}, {"DayOfYear", "day_of_year", "DayOfYear"},
        {"TIMESTAMPDIFF", "date_diff", "TIMESTAMPDIFF"}, {"TIMESTAMPADD", "date_add", "TIMESTAMPADD"},
        {"LCASE", "lower", "LCASE"}, {"UCASE", "upper", "UCASE"}, {"LOCATE", "strpos", "LOCATE"}, {"CHAR", "chr", "CHAR"},
        {"LOG10", "log10", "LOG10"}, {"LOG", "ln", "LOG"}, {"COT", "1/tan", "COT"},
        {"CHAR_LENGTH", "CHAR_LENGTH", "CHAR_LENGTH"}, {"CHARACTER_LENGTH", "CHARACTER_LENGTH", "CHARACTER_LENGTH"},
        {"LOGX", "LOGX", "LOGX"}, {"COTAN", "COTAN", "COTAN"},
    };
    // Whole-name matching is what keeps LOG10 from being caught by LOG and turned into ln10, and
    // leaves LOGX and COTAN alone. A name without a mapping comes back in the case it was given,
    // which is why the Hive column repeats its input. COT maps to 1/tan, which only becomes a
    // value of its own once the function writer adds parentheses around the call.
    for (const auto& c : kNames) {
        EXPECT_EQ(presto.MapFunctionName(c.in).GetAsUTF8(), c.presto) << c.in;
        EXPECT_EQ(hive.MapFunctionName(c.in).GetAsUTF8(), c.hive) << c.in;
    }
    // The SQL_ prefix is removed on every engine, and what remains is not mapped again:
    // sql_integer gives integer on Presto, while a plain Integer gives bigint. SQLX has no
    // underscore after SQL and stays as it is. A quoted "float" keeps its quotes around the new
    // name, whereas "NUMERIC" and "CHAR" lose theirs. Hive gets VARCHAR in upper case here, so the
    // lower case of a full Hive translation does not come from this call.
    const struct {
        const char* in;
        const char* presto;
        const char* hive;
    } kTypes[] = {
        {"FLOAT", "double", "FLOAT"}, {"int", "bigint", "int"}, {"Integer", "bigint", "Integer"},
        {"\"float\"", "\"double\"", "\"float\""}, {"\"NUMERIC\"", "decimal", "\"NUMERIC\""}, {"\"CHAR\"", "char", "\"CHAR\""},
        {"INTERVAL DAY", "INTERVAL DAY", "INTERVAL DAY"}, {"float8", "float8", "float8"},
        {"SQL_VARCHAR", "VARCHAR", "VARCHAR"}, {"sql_integer", "integer", "integer"}, {"SQLX", "SQLX", "SQLX"},
    };
    for (const auto& c : kTypes) {
        // MapConvertType changes its argument in place, so each generator needs a copy of its own.
        // With a shared string, int would reach the Hive generator already turned into bigint.
        simba_wstring p(c.in), h(c.in);
        presto.MapConvertType(p);
        hive.MapConvertType(h);
        EXPECT_EQ(p.GetAsUTF8(), c.presto) << c.in;
        EXPECT_EQ(h.GetAsUTF8(), c.hive) << c.in;
    }
}

// Exposes the protected writers to hand them nodes the parser never builds.
class OpenGenerator : public HiveQLGenerator {
public:
    using HiveQLGenerator::GenerateCastFn;
    using HiveQLGenerator::GenerateUnion;
    using HiveQLGenerator::HiveQLGenerator;
};

// Hands broken nodes straight to the writers, without the parser or a parse tree. A node that is
// the wrong thing to pass raises SEInvalidArgumentException; a CAST node with the right name but a
// bad argument list raises SEInvalidParseTreeException. Both families must agree.
TEST(HiveQLGeneratorErrors, MalformedNodesRaiseTheKitExceptions) {
    Simba::Support::NullLogger log;
    for (Dialect d : {HIVE, PRESTO}) {
        OpenGenerator gen(d, &log);
        // An EXCEPT node with two children has the shape of a binary set operation, so its type is
        // the only thing that tells it from a union.
        auto notUnion = PSParseNode::MakeNonTerminal(PS_NT_EXCEPT);
        notUnion->AddChild(PSParseNode::MakeNull());
        notUnion->AddChild(PSParseNode::MakeNull());
        // The test keeps ownership of the node and lends the writer a raw pointer for the duration
        // of the call.
        EXPECT_THROW(gen.GenerateUnion(notUnion.get()), SEInvalidArgumentException);

        // The name has to be the upper-case CAST: lower-case cast is treated as another function.
        // The list is present but empty, and the error is still the one for a wrong argument, not
        // the one for a malformed tree.
        auto wrongName = PSParseNode::MakeNonTerminal(PS_NT_CAST_FN);
        wrongName->AddChild(std::make_unique<PSParseNode>(PS_DT_SCALARORAGGRFN, simba_wstring("cast")));
        wrongName->AddChild(PSParseNode::MakeNonTerminal(PS_NT_PARAMETER_LIST));
        EXPECT_THROW(gen.GenerateCastFn(wrongName.get()), SEInvalidArgumentException);

        // The name is right this time, but a null node stands where the parameter list belongs.
        auto noList = PSParseNode::MakeNonTerminal(PS_NT_CAST_FN);
        noList->AddChild(std::make_unique<PSParseNode>(PS_DT_SCALARORAGGRFN, simba_wstring("CAST")));
        noList->AddChild(PSParseNode::MakeNull());
        EXPECT_THROW(gen.GenerateCastFn(noList.get()), SEInvalidParseTreeException);

        // CAST needs both a value and a type, and this list holds only the value 1, so the list
        // exists but is too short.
        auto oneArg = PSParseNode::MakeNonTerminal(PS_NT_CAST_FN);
        oneArg->AddChild(std::make_unique<PSParseNode>(PS_DT_SCALARORAGGRFN, simba_wstring("CAST")));
        auto list = PSParseNode::MakeNonTerminal(PS_NT_PARAMETER_LIST);
        list->AddChild(PSParseNode::MakeLiteral(PS_LITERAL_USINT, "1"));
        // The literal has to be added before this line, because moving the list into its parent
        // leaves the local pointer empty.
        oneArg->AddChild(std::move(list));
        EXPECT_THROW(gen.GenerateCastFn(oneArg.get()), SEInvalidParseTreeException);
    }
}

}  // namespace
