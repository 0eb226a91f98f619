// Statement text handling for the query path: parameter markers, parameter literals, statement
// classification, the schema prefix and the row-limit probe.
//
// The service has no parameter markers, so every parameter value is spliced into the statement text
// as a literal. The markers are found once by a linear scanner that knows the quoting rules of the
// engines; all values are then spliced in one pass, so nothing inside a spliced value is ever
// scanned again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/Dialect.h"

namespace KelvaneODBC {

// How the engine reads quoted text.
struct SqlLexRules {
    // Hive and Spark read a backslash inside '...' and "..." as an escape of the next byte.
    bool backslashEscapes = true;
};

// Lexical rules of a dialect.
SqlLexRules LexRulesForDialect(Dialect dialect);

// What a stretch of statement text is.
enum class SqlSpanKind { Code, Quoted, Comment };

struct SqlSpan {
    SqlSpanKind kind;
    std::size_t end;  // offset just past the span
};

// The one scanner of statement text. Returns the span that starts at offset `at` (< text.size()):
// a quoted section ('...', "...", `...`) or a comment (-- up to and including the line feed,
// /* ... */) when one starts there, otherwise the code up to the next quoted section or comment.
// A doubled quote character inside a quoted section continues the section; with backslash escapes,
// a backslash inside '...' or "..." escapes the next character. An unterminated quoted section or
// comment runs to the end of the text. Calling it again at each span's end walks the text once,
// in linear time; the UTF-16 form scans the same way.
SqlSpan NextSqlSpan(std::string_view text, std::size_t at, const SqlLexRules& rules);
SqlSpan NextSqlSpan(std::u16string_view text, std::size_t at, const SqlLexRules& rules);

// Byte offsets of the "?" markers in the code spans of the text (outside quoted sections and
// comments, see NextSqlSpan).
std::vector<std::size_t> FindParameterMarkers(std::string_view text, const SqlLexRules& rules);

// The text with marker i replaced by literals[i], built in one pass. literals.size() must equal
// markers.size().
std::string SpliceParameters(std::string_view text, const std::vector<std::size_t>& markers,
                             const std::vector<std::string>& literals);

// The value text escaped for use inside an apostrophe-quoted literal: Presto-like dialects double
// every apostrophe; Hive and Spark double every backslash and put a backslash before every
// apostrophe.
std::string EscapeParameterValue(std::string_view value, Dialect dialect);

// Outcome of building one parameter literal.
enum class LiteralStatus { Ok, InvalidNumber, InvalidBoolean };

// The SQL literal for one parameter value of the given ODBC SQL type (SQL_xxx code). A NULL value
// is the bare literal NULL in every dialect. Numeric values are checked to be plain numbers and bit
// values to be 0/1/true/false before they are inserted without quotes; every other type is quoted
// and escaped. Presto-like dialects put "date ", "time ", "timestamp " or "X" before the quoted
// text of date, time, timestamp and binary values.
LiteralStatus BuildParameterLiteral(std::string_view value, bool isNull, int16_t sqlType, Dialect dialect,
                                    std::string& out);

// True when the text is a plain decimal or floating-point number: optional sign, digits with an
// optional fraction, optional exponent.
bool IsPlainNumber(std::string_view text);

// The offset of the first byte that is not a blank or part of a leading comment.
std::size_t SkipBlanksAndComments(std::string_view text);

// The first keyword of the statement in lower case (letters only), after blanks and comments.
std::string LeadingKeyword(std::string_view text);

// True when the statement changes data or objects and returns no rows: it begins, after blanks and
// comments and in any letter case, with insert, update, delete, drop, create, analyze or alter.
bool IsUpdateStatement(std::string_view text);

// True when the statement may change data or objects on the service: anything but a query that
// returns rows (see ReturnsRows) and the session statements SET and USE.
bool MayChangeData(std::string_view text);

// True for USE and SET, whose effect on the service's session ends with the statement itself.
bool IsSessionStatement(std::string_view text);

// True when the statement is a query that returns rows: select, with, show, describe, desc,
// explain or values, also behind opening parentheses.
bool ReturnsRows(std::string_view text);

// True when the statement is a SELECT (after blanks and comments, any letter case).
bool IsSelectStatement(std::string_view text);

// The literals that stand for the markers when a statement is run only to learn its result columns:
// NULL, except 0 for a row count after LIMIT or OFFSET (which does not accept NULL).
std::vector<std::string> ProbeLiterals(std::string_view text, const std::vector<std::size_t>& markers);

// The text of a SELECT rewritten to ask for no rows: trailing blanks and semicolons are dropped;
// a trailing "LIMIT n" gets the value 0, otherwise " LIMIT 0" is appended.
std::string MakeLimitProbe(std::string_view text);

// A bare "show schemas" (any letter case, trailing semicolons ignored) completed with
// " FROM <catalog>;" when a catalog is set; any other text is returned unchanged.
std::string CompleteShowSchemas(std::string_view text, const std::string& catalog);

// The "USE" line put in front of every statement when a schema is set: "USE catalog.schema;\n"
// or "USE schema;\n"; empty when the schema is empty.
std::string SchemaPrefix(const std::string& catalog, const std::string& schema);

}  // namespace KelvaneODBC
