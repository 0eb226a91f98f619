/*
 * Reads SQL text just closely enough to handle parameters and tell statements apart, without a
 * full parser. A scanner cuts the text into quoted, comment and code spans, and the parameter
 * search looks for markers in code spans alone. The offsets it finds then go to the splice, with
 * either literals built from bound values or the neutral ones of a probe. Escaping and scanning
 * both branch on the same dialect test, so a value is escaped the way its quotes are read back.
 * The statement tests look at leading words only, and the functions keep no state between calls.
 */
#include "DataEngine/KSqlText.h"

#include <sql.h>
#include <sqlext.h>

#include <cctype>

#include "types/TextScan.h"

namespace KelvaneODBC {

namespace {

using Simba::Support::TextScan::IsBlank;
using Simba::Support::TextScan::Lower;
using Simba::Support::TextScan::StartsWithNoCase;

// A template because the scanner serves both char and char16_t text; the ASCII quote characters
// compare correctly with either.
template <class Char>
bool IsQuote(Char c) {
    return c == '\'' || c == '"' || c == '`';
}

// The offset just past the quoted section that starts at i (text[i] is the quote character).
template <class Char>
std::size_t SkipQuoted(std::basic_string_view<Char> text, std::size_t i, const SqlLexRules& rules) {
    const Char quote = text[i];
    // A backslash inside backticks is an ordinary character in every dialect, so a name ending in
    // one still closes at its backtick.
    const bool escapes = rules.backslashEscapes && quote != '`';
    const std::size_t n = text.size();
    ++i;
    while (i < n) {
        const Char c = text[i];
        if (escapes && c == '\\') {
            // Steps over the escaped character too, so an escaped quote does not close the
            // section. With a backslash as the last character i passes n, which ends the loop, and
            // n is returned.
            i += 2;
            continue;
        }
        if (c == quote) {
            if (i + 1 < n && text[i + 1] == quote) {  // doubled quote: the section goes on
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // An unclosed quote takes the rest of the text, so a question mark after it is not a marker.
    return n;
}

// The offset just past the comment that starts at i, or i when no comment starts there.
template <class Char>
std::size_t SkipComment(std::basic_string_view<Char> text, std::size_t i) {
    const std::size_t n = text.size();
    if (i + 1 >= n) return i;
    if (text[i] == '-' && text[i + 1] == '-') {
        // The search covers the line end as well, so the next span starts on the following line;
        // without one the comment runs to the end of the text.
        const std::size_t eol = text.find(Char('\n'), i + 2);
        return eol == std::basic_string_view<Char>::npos ? n : eol + 1;
    }
    if (text[i] == '/' && text[i + 1] == '*') {
        const Char close[] = {Char('*'), Char('/')};
        const std::size_t end = text.find(close, i + 2, 2);
        return end == std::basic_string_view<Char>::npos ? n : end + 2;
    }
    return i;
}

// Needs at < text.size(), since text[at] is read unchecked. Each span ends beyond at, so a caller
// that continues from span.end reaches the end of the text.
template <class Char>
SqlSpan NextSpan(std::basic_string_view<Char> text, std::size_t at, const SqlLexRules& rules) {
    if (IsQuote(text[at])) return {SqlSpanKind::Quoted, SkipQuoted(text, at, rules)};
    const std::size_t comment = SkipComment(text, at);
    if (comment != at) return {SqlSpanKind::Comment, comment};
    // The character at at is already known to start neither a quote nor a comment, so code begins
    // with it. A lone '-' or '/' therefore stays code.
    std::size_t i = at + 1;
    while (i < text.size() && !IsQuote(text[i]) && SkipComment(text, i) == i) ++i;
    return {SqlSpanKind::Code, i};
}

}  // namespace

SqlSpan NextSqlSpan(std::string_view text, std::size_t at, const SqlLexRules& rules) {
    return NextSpan(text, at, rules);
}

SqlSpan NextSqlSpan(std::u16string_view text, std::size_t at, const SqlLexRules& rules) {
    return NextSpan(text, at, rules);
}

SqlLexRules LexRulesForDialect(Dialect dialect) {
    SqlLexRules rules;
    rules.backslashEscapes = !IsPrestoLike(dialect);
    return rules;
}

// Returns byte offsets in ascending order, as SpliceParameters needs them. In "a = '?' AND b = ?"
// the spans are code [0,4), quoted [4,7) and code [7,17), so the result is just 16.
std::vector<std::size_t> FindParameterMarkers(std::string_view text, const SqlLexRules& rules) {
    std::vector<std::size_t> markers;
    for (std::size_t i = 0; i < text.size();) {
        const SqlSpan span = NextSqlSpan(text, i, rules);
        if (span.kind == SqlSpanKind::Code) {
            for (; i < span.end; ++i) {
                if (text[i] == '?') markers.push_back(i);
            }
        }
        i = span.end;
    }
    return markers;
}

// Markers must ascend and lie inside text. Each literal replaces the single character at its
// marker: "a=? or b=?" with markers 2 and 9 and literals 1 and 'x' gives "a=1 or b='x'". When the
// counts differ, the shorter list decides, and the remaining markers stay in the text as they are.
std::string SpliceParameters(std::string_view text, const std::vector<std::size_t>& markers,
                             const std::vector<std::string>& literals) {
    std::size_t total = text.size();
    for (const std::string& l : literals) total += l.size();
    std::string out;
    out.reserve(total);
    std::size_t from = 0;
    for (std::size_t k = 0; k < markers.size() && k < literals.size(); ++k) {
        out.append(text.data() + from, markers[k] - from);
        out.append(literals[k]);
        from = markers[k] + 1;
    }
    out.append(text.data() + from, text.size() - from);
    return out;
}

std::string EscapeParameterValue(std::string_view value, Dialect dialect) {
    std::string out;
    out.reserve(value.size() + 8);
    // These dialects do not treat a backslash as an escape, so only the quote is doubled;
    // elsewhere the backslash itself needs escaping too, or it would swallow the character after
    // it.
    if (IsPrestoLike(dialect)) {
        for (char c : value) {
            if (c == '\'') out.push_back('\'');
            out.push_back(c);
        }
    } else {
        for (char c : value) {
            if (c == '\\' || c == '\'') out.push_back('\\');
            out.push_back(c);
        }
    }
    return out;
}

// Accepts "5.", ".5" and "-1e+3"; rejects an empty text, ".", "1e" and surrounding blanks. The
// digits on both sides of the point count together, so one on either side is enough.
bool IsPlainNumber(std::string_view t) {
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; ++digits; }
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; ++digits; }
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; ++expDigits; }
        if (expDigits == 0) return false;
    }
    return i == n;
}

LiteralStatus BuildParameterLiteral(std::string_view value, bool isNull, int16_t sqlType, Dialect dialect,
                                    std::string& out) {
    // Cleared first, so a failed conversion leaves out empty rather than holding an earlier
    // literal.
    out.clear();
    if (isNull) {
        out = "NULL";
        return LiteralStatus::Ok;
    }
    switch (sqlType) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            // Numbers go into the statement without quotes or escaping, so this check is what
            // keeps other SQL text from entering through them.
            if (!IsPlainNumber(value)) return LiteralStatus::InvalidNumber;
            out.assign(value.data(), value.size());
            return LiteralStatus::Ok;
        case SQL_BIT:
            // The size test turns the prefix comparison into a whole-word one: "TRUE" passes,
            // "trueish" does not.
            if (value == "1" || (value.size() == 4 && StartsWithNoCase(value, 0, "true"))) {
                out = "true";
            } else if (value == "0" || (value.size() == 5 && StartsWithNoCase(value, 0, "false"))) {
                out = "false";
            } else {
                return LiteralStatus::InvalidBoolean;
            }
            return LiteralStatus::Ok;
        default:
            break;
    }
    // Only the prefix is set here; the quoted value follows below for every remaining type. The
    // time 10:20:30 becomes time '10:20:30' here and plain '10:20:30' in other dialects.
    if (IsPrestoLike(dialect)) {
        switch (sqlType) {
            case SQL_TYPE_DATE: out = "date "; break;
            case SQL_TYPE_TIME: out = "time "; break;
            case SQL_TYPE_TIMESTAMP: out = "timestamp "; break;
            case SQL_BINARY:
            case SQL_VARBINARY: out = "X"; break;
            default: break;
        }
    }
    out.push_back('\'');
    out.append(EscapeParameterValue(value, dialect));
    out.push_back('\'');
    return LiteralStatus::Ok;
}

std::size_t SkipBlanksAndComments(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        const std::size_t next = SkipComment(text, i);
        // No progress means that neither a blank nor a comment starts here, so the statement
        // proper begins at i.
        if (next == i) break;
        i = next;
    }
    return i;
}

// Lower-cased, so callers compare with lower-case words. Empty when the text starts with something
// other than a letter, such as a parenthesis.
std::string LeadingKeyword(std::string_view text) {
    std::size_t i = SkipBlanksAndComments(text);
    std::string word;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
        word.push_back(Lower(text[i]));
        ++i;
    }
    return word;
}

bool IsUpdateStatement(std::string_view text) {
    const std::string_view rest = text.substr(SkipBlanksAndComments(text));
    static const char* const kWords[] = {"insert", "update", "delete", "drop", "create", "analyze", "alter"};
    for (const char* w : kWords) {
        if (StartsWithNoCase(rest, 0, w)) return true;
    }
    return false;
}

bool ReturnsRows(std::string_view text) {
    // A query may stand in parentheses: "(SELECT ...) UNION (SELECT ...)".
    std::size_t i = SkipBlanksAndComments(text);
    while (i < text.size() && text[i] == '(') {
        ++i;
        // The helper returns an offset within the substring, so it is added to i.
        i += SkipBlanksAndComments(text.substr(i));
    }
    const std::string word = LeadingKeyword(text.substr(i));
    return word == "select" || word == "with" || word == "show" || word == "describe" || word == "desc" ||
           word == "explain" || word == "values";
}

// Anything not recognised as a query or a session statement counts as a possible change, including
// an empty text.
bool MayChangeData(std::string_view text) {
    if (ReturnsRows(text)) return false;
    return !IsSessionStatement(text);
}

bool IsSessionStatement(std::string_view text) {
    const std::string word = LeadingKeyword(text);
    return word == "set" || word == "use";
}

// Unlike ReturnsRows it does not look inside parentheses: "(SELECT 1)" gives false.
bool IsSelectStatement(std::string_view text) { return LeadingKeyword(text) == "select"; }

// Yields one literal per marker, in marker order, ready for SpliceParameters. "WHERE a = ? LIMIT
// ?" gets NULL and 0, the row count being a place where a number is expected.
std::vector<std::string> ProbeLiterals(std::string_view text, const std::vector<std::size_t>& markers) {
    std::vector<std::string> literals;
    literals.reserve(markers.size());
    for (std::size_t m : markers) {
        std::size_t end = m;
        while (end > 0 && IsBlank(text[end - 1])) --end;
        std::size_t start = end;
        while (start > 0 && std::isalpha(static_cast<unsigned char>(text[start - 1]))) --start;
        const std::string_view word = text.substr(start, end - start);
        const bool count = (word.size() == 5 && StartsWithNoCase(word, 0, "limit")) ||
                           (word.size() == 6 && StartsWithNoCase(word, 0, "offset"));
        literals.emplace_back(count ? "0" : "NULL");
    }
    return literals;
}

// For "SELECT a FROM t LIMIT 10;" the trimmed end is 24, the value is [22,24) and the word before
// it [16,21) is LIMIT, so only the 10 becomes 0. Without such an ending, " LIMIT 0" is appended.
std::string MakeLimitProbe(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (IsBlank(text[end - 1]) || text[end - 1] == ';')) --end;
    std::string probe(text.substr(0, end));
    // Last two words: "LIMIT" and its value?
    std::size_t valueEnd = probe.size();
    std::size_t valueStart = valueEnd;
    while (valueStart > 0 && !IsBlank(probe[valueStart - 1])) --valueStart;
    std::size_t wordEnd = valueStart;
    while (wordEnd > 0 && IsBlank(probe[wordEnd - 1])) --wordEnd;
    std::size_t wordStart = wordEnd;
    while (wordStart > 0 && !IsBlank(probe[wordStart - 1])) --wordStart;
    const std::string_view word(probe.data() + wordStart, wordEnd - wordStart);
    // The word must have text before it (wordStart > 0), so a bare "LIMIT 10" is not taken for a
    // limit clause.
    if (valueStart < valueEnd && wordStart < wordEnd && wordStart > 0 && word.size() == 5 &&
        StartsWithNoCase(word, 0, "limit")) {
        probe.replace(valueStart, valueEnd - valueStart, "0");
        return probe;
    }
    probe.append(" LIMIT 0");
    return probe;
}

std::string CompleteShowSchemas(std::string_view text, const std::string& catalog) {
    if (catalog.empty()) return std::string(text);
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ';') --end;
    const std::string_view bare = text.substr(0, end);
    // Only the bare command of exactly 12 characters is completed; one with a further clause is
    // returned unchanged, its semicolons included.
    if (bare.size() == 12 && StartsWithNoCase(bare, 0, "show schemas")) {
        std::string out(bare);
        out.append(" FROM ").append(catalog).append(";");
        return out;
    }
    return std::string(text);
}

// The result is meant to stand directly before a statement, hence its own semicolon and line end.
// A catalog without a schema gives no prefix at all.
std::string SchemaPrefix(const std::string& catalog, const std::string& schema) {
    if (schema.empty()) return std::string();
    if (catalog.empty()) return "USE " + schema + ";\n";
    return "USE " + catalog + "." + schema + ";\n";
}

}  // namespace KelvaneODBC
