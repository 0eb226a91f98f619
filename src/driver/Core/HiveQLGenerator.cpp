/*
 * Turns a parsed SQL tree back into query text, with IsPrestoLike(m_dialect) choosing between
 * Presto-style output and Hive or Spark output. The overrides write the constructs that differ and
 * leave the rest to PSSql92Generator, recursing into child nodes through GenerateNode. A scalar
 * call passes through GenerateScalarFn, which maps the name, and then RewriteScalarFn, which
 * writes the arguments and leaves the last parenthesis to its caller. Units from
 * GenerateTsiInterval and names from GetFunctionNameMap are matched as text in RewriteScalarFn, so
 * these spellings must agree. Generation can change the tree: GenerateQuerySpecification and
 * GenerateScalarFn replace children before writing.
 */
#include "Core/HiveQLGenerator.h"

#include <string>

namespace KelvaneODBC {

using Simba::SQLEngine::PSParseNode;
using namespace Simba::SQLEngine;

namespace {

simba_wstring S(const char* text) { return simba_wstring(text); }

// Callers pass __LINE__, so the exception names the check that refused the statement. Being
// noreturn, it can end a switch default or a guard without a return value.
[[noreturn]] void ThrowInvalidArgument(int line) {
    throw SEInvalidArgumentException({S("Core\\HiveQLGenerator"), simba_wstring(std::to_string(line))});
}

[[noreturn]] void ThrowInvalidParseTree(int line) {
    throw SEInvalidParseTreeException({S("Core\\HiveQLGenerator"), simba_wstring(std::to_string(line))});
}

bool SameName(const simba_wstring& a, const char* b) { return a.IsEqual(simba_wstring(b), false); }

bool IsAggregate(PSNonTerminalType t) {
    return t == PS_NT_AVG || t == PS_NT_COUNT || t == PS_NT_MAX || t == PS_NT_MIN || t == PS_NT_SUM;
}

// Must list the same kinds as the switch in WriteJoin: a kind accepted here but absent there would
// end in ThrowInvalidArgument.
bool IsJoin(PSParseNode* n) {
    return n->Is(PS_NT_CROSS_JOIN) || n->Is(PS_NT_FULL_OUTER_JOIN) || n->Is(PS_NT_INNER_JOIN) ||
           n->Is(PS_NT_LEFT_OUTER_JOIN) || n->Is(PS_NT_OUTER_JOIN);
}

// Whole-name lookup without regard to case. A key that opens a double quote without closing it
// names the quoted form of the type ("NUMERIC -> "NUMERIC").
const simba_wstring* Lookup(const TranslationTable& table, const simba_wstring& text) {
    // Rows are tried in order and the first match wins. The result points into the table, so it is
    // valid only as long as the table; the two maps below are static for that reason.
    for (const auto& row : table) {
        const simba_wstring& key = row.first;
        // The length test keeps a key that is a lone quote from counting as open. A closed key
        // such as "float" with both quotes is compared only as it stands.
        bool openQuote = key.GetLength() > 1 && key[0] == u'"' && key[key.GetLength() - 1] != u'"';
        if (text.IsEqual(key, false) || (openQuote && text.IsEqual(key + S("\""), false))) return &row.second;
    }
    return nullptr;
}

// True when the subtree holds a ? marker.
bool HasParameter(PSParseNode* node) {
    if (node->GetNodeType() == PS_DT_PARAMETER) return true;
    for (std::size_t i = 0; i < node->GetChildCount(); ++i)
        if (HasParameter(node->GetChild(i))) return true;
    return false;
}

// Expects the name after MapFunctionName. These names are written without parentheses.
bool IsCurrentTimeName(const simba_wstring& name) {
    static const char* const kNames[] = {"current_date", "current_time", "current_timestamp", "local_time",
                                         "local_timestamp"};
    for (const char* n : kNames)
        if (SameName(name, n)) return true;
    return false;
}

}  // namespace

// Keys match in any case, but the values are what RewriteScalarFn tests: changing "strpos" or
// "date_add" here would bypass its branch there. "1/tan" is not a function name but the start of
// an expression, which RewriteScalarFn wraps in parentheses.
const TranslationTable& GetFunctionNameMap() {
    static const TranslationTable table = {
        {S("DAYOFWEEK"), S("day_of_week")}, {S("DAYOFMONTH"), S("day")},       {S("DAYOFYEAR"), S("day_of_year")},
        {S("TIMESTAMPDIFF"), S("date_diff")}, {S("TIMESTAMPADD"), S("date_add")}, {S("LCASE"), S("lower")},
        {S("UCASE"), S("upper")},            {S("LOCATE"), S("strpos")},       {S("char"), S("chr")},
        {S("LOG10"), S("log10")},            {S("LOG"), S("ln")},              {S("COT"), S("1/tan")},
    };
    return table;
}

// Only whole names match, so INTEGER becomes bigint while decimal(10,2) finds no row and keeps its
// text.
const TranslationTable& GetConvertTypeMap() {
    static const TranslationTable table = {
        {S("float"), S("double")},       {S("int"), S("bigint")},     {S("integer"), S("bigint")},
        {S("\"float\""), S("\"double\"")}, {S("\"NUMERIC"), S("decimal")}, {S("\"CHAR"), S("char")},
    };
    return table;
}

HiveQLGenerator::HiveQLGenerator(Dialect dialect, Simba::Support::ILogger* log)
    : HiveQLGenerator(dialect, log, nullptr) {}

// The catalog is reached through the caller's pointer and not copied, so the string must stay
// valid while SQL is generated. Null and empty both mean that table names get no catalog prefix.
HiveQLGenerator::HiveQLGenerator(Dialect dialect, Simba::Support::ILogger* log, const simba_wstring* catalog)
    : PSSql92Generator(true, true), m_dialect(dialect), m_log(log), m_catalog(catalog) {}

HiveQLGenerator::~HiveQLGenerator() = default;

// A mapped name takes the table's spelling, an unmapped one keeps the caller's: Ucase gives upper,
// Abs stays Abs.
simba_wstring HiveQLGenerator::MapFunctionName(const simba_wstring& name) const {
    if (!IsPrestoLike(m_dialect)) return name;
    const simba_wstring* mapped = Lookup(GetFunctionNameMap(), name);
    return mapped ? *mapped : name;
}

// Edits the type in place and expects it without surrounding quotes, since both the table keys and
// the prefix test start at the first character. The prefix is removed for every dialect:
// SQL_VARCHAR becomes VARCHAR.
void HiveQLGenerator::MapConvertType(simba_wstring& type) const {
    if (IsPrestoLike(m_dialect)) {
        if (const simba_wstring* mapped = Lookup(GetConvertTypeMap(), type)) type = *mapped;
    }
    // Hive lower-cases type names with every identifier, so the ODBC prefix is matched in any case.
    if (type.StartsWith(S("SQL_"), false)) type = type.Substr(4);
}

// ---- identifiers and literals ---------------------------------------------------------------------

simba_wstring HiveQLGenerator::GenerateIdentifier(PSParseNode* node) {
    std::u16string out;
    if (!IsPrestoLike(m_dialect)) {
        // Hive and Spark names are folded to lower case before quoting; the Presto branch keeps
        // the case as written.
        simba_wstring t = node->GetStringValue().ToLower();
        // Hive's names for the SQL-92 types; only where the identifier is a type name.
        if (node->IsTypeName()) {
            if (t == S("integer")) t = S("int");
            else if (t == S("numeric")) t = S("decimal");
        }
        out.push_back(u'`');
        for (char16_t c : t.GetU16()) {
            out.push_back(c);
            // A quote character inside the name is doubled so that it does not end the identifier:
            // a`b is written `a``b`.
            if (c == u'`') out.push_back(c);
        }
        out.push_back(u'`');
    } else {
        out.push_back(u'"');
        for (char16_t c : node->GetStringValue().GetU16()) {
            out.push_back(c);
            if (c == u'"') out.push_back(c);
        }
        out.push_back(u'"');
    }
    return simba_wstring(std::move(out));
}

// Hive and Spark read backslash escapes in string literals and join adjacent literals, so the
// SQL-92 doubled quote would end the literal: write \\ and \' instead.
simba_wstring HiveQLGenerator::QuoteCharacterString(const simba_wstring& text) {
    if (IsPrestoLike(m_dialect)) return PSSql92Generator::QuoteCharacterString(text);
    std::u16string out = u"'";
    for (char16_t c : text.GetU16()) {
        // The backslash needs escaping as much as the quote: in C:\new the engine would otherwise
        // read \n as a line break. The text it's becomes 'it\'s'.
        if (c == u'\\' || c == u'\'') out.push_back(u'\\');
        out.push_back(c);
    }
    out.push_back(u'\'');
    return simba_wstring(std::move(out));
}

// ---- tables and joins -----------------------------------------------------------------------------

simba_wstring HiveQLGenerator::GenerateTableName(PSParseNode* node) {
    // Adds the configured catalog only to a table that has a schema but no catalog of its own.
    // With catalog hive, "sales"."orders" becomes "hive"."sales"."orders".
    if (IsPrestoLike(m_dialect) && m_catalog != nullptr && !m_catalog->IsEmpty()) {
        PSParseNode* qualifier = node->GetChild(0);
        // The null test must come first, because the qualifier's child is read next. A table
        // without a schema is left alone: catalog.table would be read as schema.table.
        if (!qualifier->IsNull() && qualifier->GetChild(0)->IsNull()) {
            // Wrapping the catalog in an identifier node sends it through GenerateIdentifier, so
            // it is quoted and escaped like the other name parts.
            auto catalog = PSParseNode::MakeIdentifier(*m_catalog, true);
            simba_wstring out;
            AppendWithDot(out, GenerateNode(catalog.get()));
            return out + PSSql92Generator::GenerateTableName(node);
        }
    }
    return PSSql92Generator::GenerateTableName(node);
}

// Writes a whole join tree, calling itself for nested joins. The join overrides below all come
// here, and the node's own type selects the keyword.
simba_wstring HiveQLGenerator::WriteJoin(PSParseNode* node) {
    const char* word = " JOIN ";
    switch (node->GetNonTerminalType()) {
        case PS_NT_CROSS_JOIN: word = " CROSS JOIN "; break;
        case PS_NT_FULL_OUTER_JOIN: word = " FULL OUTER JOIN "; break;
        case PS_NT_INNER_JOIN: word = " JOIN "; break;
        case PS_NT_LEFT_OUTER_JOIN: word = " LEFT OUTER JOIN "; break;
        // PS_NT_OUTER_JOIN is the right outer join here, despite its general name.
        case PS_NT_OUTER_JOIN: word = " RIGHT OUTER JOIN "; break;
        default: ThrowInvalidArgument(__LINE__);
    }
    PSParseNode* left = node->GetChild(0);
    PSParseNode* right = node->GetChild(1);
    // Joins associate to the left, so a join on the left needs no parentheses: (a JOIN b ON p)
    // JOIN c ON q is written a JOIN b ON p JOIN c ON q.
    simba_wstring out = IsJoin(left) ? WriteJoin(left) : GenerateNode(left);
    out += S(word);
    // A join on the right (from a nested {oj}) keeps its own grouping.
    out += IsJoin(right) ? S("(") + WriteJoin(right) + S(")") : GenerateNode(right);
    // The condition child is read only for joins that can have one. USING is a clause of its own
    // and takes no ON; a null condition writes nothing.
    if (!node->Is(PS_NT_CROSS_JOIN)) {
        PSParseNode* cond = node->GetChild(2);
        if (cond->Is(PS_NT_USING_CLAUSE)) out += S(" ") + GenerateNode(cond);
        else if (!cond->IsNull()) out += S(" ON ") + GenerateNode(cond);
    }
    return out;
}

simba_wstring HiveQLGenerator::GenerateCrossJoin(PSParseNode* node) { return WriteJoin(node); }
simba_wstring HiveQLGenerator::GenerateFullOuterJoin(PSParseNode* node) { return WriteJoin(node); }
simba_wstring HiveQLGenerator::GenerateInnerJoin(PSParseNode* node) { return WriteJoin(node); }
simba_wstring HiveQLGenerator::GenerateLeftOuterJoin(PSParseNode* node) { return WriteJoin(node); }
simba_wstring HiveQLGenerator::GenerateRightOuterJoin(PSParseNode* node) { return WriteJoin(node); }

// ---- set operations, query specification, sort order ---------------------------------------------

simba_wstring HiveQLGenerator::WriteSetOperation(PSParseNode* node) {
    if (!node->Is(PS_NT_UNION) && !node->Is(PS_NT_UNION_ALL)) ThrowInvalidArgument(__LINE__);
    simba_wstring left = GenerateNode(node->GetChild(0));
    simba_wstring right = GenerateNode(node->GetChild(1));
    // The outer parentheses keep a nested union grouped as it was parsed, for example when a UNION
    // ALL is an operand of a UNION.
    return S("(") + left + S(node->Is(PS_NT_UNION) ? " UNION DISTINCT " : " UNION ALL ") + right + S(")");
}

simba_wstring HiveQLGenerator::GenerateUnion(PSParseNode* node) { return WriteSetOperation(node); }
simba_wstring HiveQLGenerator::GenerateUnionAll(PSParseNode* node) { return WriteSetOperation(node); }

// True when a GROUP BY ordinal names an aggregate select item (GROUP BY 1 for SELECT COUNT(*)).
bool HiveQLGenerator::GroupsByAggregateOrdinal(PSParseNode* spec) {
    // Child 5 of the query specification is the GROUP BY clause and child 2 the select list. An
    // ErrorException raised while reading them counts as no match, so the GROUP BY is kept.
    try {
        PSParseNode* items = spec->GetChild(5)->GetChild(0);
        PSParseNode* selectList = spec->GetChild(2);
        for (std::size_t i = 0; i < items->GetChildCount(); ++i) {
            PSParseNode* item = items->GetChild(i);
            if (item->GetNodeType() != PS_DT_LITERAL || item->GetLiteralType() != PS_LITERAL_USINT) continue;
            const std::u16string& digits = item->GetStringValue().GetU16();
            // At most five digits keep n at 99999 or less, so the sum below cannot overflow an
            // int; the range test then rejects 0 and values above 32767.
            if (digits.empty() || digits.size() > 5) continue;
            int n = 0;
            for (char16_t c : digits) n = n * 10 + (c - u'0');
            if (n < 1 || n > 32767) continue;
            // Ordinals count from 1 and children from 0, so GROUP BY 2 looks at child 1.
            PSParseNode* selected = selectList->GetChild(static_cast<std::size_t>(n - 1));
            if (!selected->Is(PS_NT_DERIVED_COLUMN)) continue;
            // Only an aggregate at the top of the select item counts; one inside a larger
            // expression, such as COUNT(*) + 1, does not.
            if (IsAggregate(selected->GetChild(0)->GetNonTerminalType())) return true;
        }
    } catch (const Simba::Support::ErrorException&) {
        return false;
    }
    return false;
}

simba_wstring HiveQLGenerator::GenerateQuerySpecification(PSParseNode* node) {
    // A GROUP BY holding a ? marker stays: dropping it would drop a marker the application binds.
    if (IsPrestoLike(m_dialect) && !node->GetChild(5)->IsNull() && !HasParameter(node->GetChild(5)) &&
        GroupsByAggregateOrdinal(node)) {
        // The clause is removed from the tree itself, so this must happen before the base class
        // writes the query below.
        node->SetChild(5, PSParseNode::MakeNull());
        // HAVING COUNT(*) ... of the now ungrouped query counts a constant. Only the COUNT(*) form
        // is changed: COUNT(x) skips the rows where x is null and must keep its argument.
        PSParseNode* having = node->GetChild(6);
        if (!having->IsNull()) {
            // Only the first operand of the HAVING condition is examined: HAVING COUNT(*) > 5
            // becomes COUNT(2) > 5, while 5 < COUNT(*) is left as it is.
            PSParseNode* cond = having->GetChild(0);
            if (cond->IsNonTerminal() && cond->GetChildCount() > 0) {
                PSParseNode* operand = cond->GetChild(0);
                // The null first child and the all-columns second child together identify a plain
                // COUNT(*).
                if (operand->Is(PS_NT_COUNT) && operand->GetChildCount() == 2 && operand->GetChild(0)->IsNull() &&
                    operand->GetChild(1)->Is(PS_NT_ALL_COLUMNS)) {
                    operand->SetChild(1, PSParseNode::MakeLiteral(PS_LITERAL_USINT, S("2")));
                }
            }
        }
    }
    return PSSql92Generator::GenerateQuerySpecification(node);
}

simba_wstring HiveQLGenerator::GenerateSortSpecification(PSParseNode* node) {
    // The last child holds the sort direction. Presto sorts nulls last by default, so ascending
    // keys ask for nulls first; descending keys keep the default.
    simba_wstring out = PSSql92Generator::GenerateSortSpecification(node);
    if (IsPrestoLike(m_dialect) && node->GetChild(node->GetChildCount() - 1)->GetFlagValue() == PS_FLAG_ASC)
        out += S(" NULLS FIRST");
    return out;
}

// ---- scalar functions -----------------------------------------------------------------------------

simba_wstring HiveQLGenerator::GenerateScalarFn(PSParseNode* node) {
    // NOT as a function is a parenthesised negation, so it binds as a call does: "NOT(x) = 1"
    // would re-parse as NOT (x = 1). It takes exactly one argument.
    if (node->GetChild(0)->GetStringValue().IsEqual(S("NOT"), false)) {
        // A missing argument list, a null one and one with the wrong length are all refused here,
        // before the single argument is read.
        PSParseNode* args = node->GetChildCount() > 1 ? node->GetChild(1) : nullptr;
        if (args == nullptr || args->IsNull() || args->GetChildCount() != 1) ThrowInvalidArgument(__LINE__);
        return S("(NOT (") + GenerateNode(args->GetChild(0)) + S("))");
    }
    // Name mapping and rewriting apply only to Presto-like dialects and to nodes of type
    // PS_DT_SCALARORAGGRFN; other calls keep the base class form.
    if (!IsPrestoLike(m_dialect) || node->GetChild(0)->GetNodeType() != PS_DT_SCALARORAGGRFN) {
        simba_wstring out = PSSql92Generator::GenerateScalarFn(node);
        if (m_log != nullptr && m_log->IsEnabled(Simba::Support::LOG_DEBUG))
            m_log->LogDebug("Kelvane", "HiveQLGenerator", "GenerateScalarFn", "Return %s", out.GetAsUTF8().c_str());
        return out;
    }
    simba_wstring name = MapFunctionName(node->GetChild(0)->GetStringValue());
    if (IsCurrentTimeName(name)) {
        // These names are written without arguments, so a precision such as the 3 in
        // current_timestamp(3) is dropped. Dropping a ? marker would leave the application binding
        // one parameter too many, so that call is refused.
        if (node->GetChildCount() > 1 && HasParameter(node->GetChild(1))) ThrowInvalidArgument(__LINE__);
        if (node->GetChildCount() > 1) node->SetChild(1, PSParseNode::MakeNull());
        return name;
    }
    PSParseNode* args = node->GetChildCount() > 1 ? node->GetChild(1) : nullptr;
    // RewriteScalarFn returns text with one parenthesis still open, and it is closed here. It is
    // called only with at least one argument.
    if (args != nullptr && !args->IsNull() && args->GetChildCount() > 0) return RewriteScalarFn(name, args) + S(")");
    return name + S("()");
}

// Each return must leave exactly one parenthesis open for GenerateScalarFn to close. The name is
// the mapped one, so ODBC's LOCATE arrives as strpos and TIMESTAMPADD as date_add.
simba_wstring HiveQLGenerator::RewriteScalarFn(const simba_wstring& name, PSParseNode* args) {
    const std::size_t n = args->GetChildCount();
    std::vector<simba_wstring> a;
    a.reserve(n);
    // Each argument is generated once and its text reused, so a rewrite that repeats an argument
    // does not walk its tree again.
    for (std::size_t i = 0; i < n; ++i) a.push_back(GenerateNode(args->GetChild(i)));
    simba_wstring L;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) L += S(", ");
        L += a[i];
    }
    const simba_wstring empty;
    // Missing arguments refer to the empty string, so the branches that use y or z test n first.
    // The references stay valid because the vector is not changed after this point.
    const simba_wstring& x = n > 0 ? a[0] : empty;
    const simba_wstring& y = n > 1 ? a[1] : empty;
    const simba_wstring& z = n > 2 ? a[2] : empty;
    // Several rewrites write an argument more than once. An argument holding a ? marker must be
    // written once, or the statement would have more markers than the application binds: those
    // rewrites have a single-use form, or the statement is not translated.
    bool marker[3] = {false, false, false};
    for (std::size_t i = 0; i < n && i < 3; ++i) marker[i] = HasParameter(args->GetChild(i));
    auto refuseRepeatedMarker = [&](bool repeated) {
        if (repeated) ThrowInvalidArgument(__LINE__);
    };

    if (SameName(name, "DAYNAME")) return S("date_format(") + L + S(",'%a'");
    // Padding an empty string to the requested length with blanks yields that many spaces.
    if (SameName(name, "SPACE")) return S("lpad('', ") + L + S(", ' '");
    if (SameName(name, "MONTHNAME")) return S("date_format(") + L + S(",'%M'");
    // If 1 January is a Saturday, its weekday is 6: day 1 gives floor((1+6+6)/7) = 1, and day 2, a
    // Sunday, gives floor(14/7) = 2. The date is written twice, so a marker in it is refused.
    if (SameName(name, "WEEK") && n == 1) {
        refuseRepeatedMarker(marker[0]);
        // Sunday-based weeks: the weekday of 1 January counted 0 (Sunday) to 6 (Saturday).
        return S("floor((day_of_year(") + L + S(") + 6 + mod(day_of_week(date_trunc('year',") + L + S(")),7))/7");
    }
    // Presto numbers Monday 1 to Sunday 7, ODBC Sunday 1 to Saturday 7: Sunday gives mod(7,7)+1 =
    // 1 and Saturday 6+1 = 7.
    if (SameName(name, "day_of_week")) return S("(mod(day_of_week(") + L + S(" ),7) + 1");
    if (SameName(name, "LEFT") && n == 2) return S("substr(") + x + S(", 1, ") + y;
    if (SameName(name, "RIGHT") && n == 2) {
        // Writes each argument once: RIGHT('abcd', 2) reverses to 'dcba', takes 'dc' and reverses
        // it to 'cd'.
        if (marker[0] || marker[1]) return S("reverse(substr(reverse(") + x + S("), 1, ") + y + S(")");
        // A negative start counts from the end of the string. The length test comes first because
        // a start before the first character would give an empty string, where RIGHT must return
        // the whole text.
        return S("(CASE WHEN ") + y + S(" >= length(") + x + S(") THEN substr(") + x + S(", 1) ELSE substr(") + x +
               S(", -(") + y + S(")) END");
    }
    if (SameName(name, "IFNULL") && n == 2) {
        // Only the first argument is repeated in the CASE form, so only a marker there needs
        // coalesce.
        if (marker[0]) return S("coalesce(") + x + S(", ") + y;
        return S("(CASE WHEN ") + x + S(" IS NULL THEN ") + y + S(" ELSE ") + x + S(" END");
    }
    // The arguments swap places: LOCATE takes the search text first, strpos the string to search.
    // LOCATE('b', 'abc') becomes strpos('abc', 'b').
    if (SameName(name, "strpos") && n == 2) return S("strpos(") + y + S(", ") + x;
    if (SameName(name, "TRUNCATE") && n == 2) {
        // With zero decimals no scaling is needed. Otherwise TRUNCATE(12.349, 2) scales to 1234.9,
        // truncates to 1234 and divides back to 12.34; that form repeats the position, so a marker
        // there takes the two-argument call.
        if (y == S("0")) return name + S("(") + x + S(" ");
        if (marker[1]) return name + S("(") + L + S(" ");
        // Drops the digits past position y instead of rounding them.
        return S("(") + name + S("((") + x + S(") * power(10, ") + y + S(")) / power(10, ") + y + S(")");
    }
    if (SameName(name, "date_add") && n == 3) {
        // The unit is compared with its quotes, as GenerateTsiInterval writes it.
        const bool ms = x.IsEqual(S("'millisecond'"), false);
        if (marker[1]) {
            // Truncates the count toward zero like the CASE form, with the count written once.
            return S("date_add(") + x + S(", cast(truncate(") + (ms ? S("(") + y + S(")*0.000001") : y) +
                   S(") as bigint), ") + z;
        }
        // ODBC counts fractional seconds in billionths, so the factor turns them into
        // milliseconds. Floor for positive and ceil for negative counts both cut toward zero:
        // 2500000 gives 2 and -2500000 gives -2. Zero takes the ELSE branch.
        if (x.IsEqual(S("'millisecond'"), false)) {
            return S("date_add(") + x + S(", CASE WHEN SIGN(") + y + S(") = 1 THEN cast(floor((") + y +
                   S(")*0.000001) as bigint) WHEN SIGN(") + y + S(") = -1 THEN cast(ceil((") + y +
                   S(")*0.000001) as bigint) ELSE cast(") + y + S(" as bigint) END, ") + z;
        }
        return S("date_add(") + x + S(", CASE WHEN SIGN(") + y + S(") = 1 THEN cast(floor(") + y +
               S(") as bigint) WHEN SIGN(") + y + S(") = -1 THEN cast(ceil(") + y + S(") as bigint) ELSE cast(") + y +
               S(" as bigint) END, ") + z;
    }
    if (SameName(name, "date_diff") && n == 3) {
        // Presto weeks start on Monday. Moving a Sunday on by one day before truncating puts it in
        // the following week, so from a Saturday to the next day counts as one week. Both dates
        // are repeated, hence the marker check.
        if (x.IsEqual(S("'week'"), false)) {
            refuseRepeatedMarker(marker[1] || marker[2]);
            return S("date_diff(") + x + S(", CASE WHEN day_of_week(") + y +
                   S(") = 7 THEN date_trunc('week',date_add('day',1, ") + y + S(")) ELSE date_trunc('week', ") + y +
                   S(" ) END, CASE WHEN day_of_week(") + z + S(") = 7 THEN date_trunc('week',date_add('day',1, ") + z +
                   S(")) ELSE date_trunc('week', ") + z + S(") END");
        }
        // The inverse of the scaling in date_add: 3 milliseconds are returned as 3000000
        // billionths.
        if (x.IsEqual(S("'millisecond'"), false)) return S("(1000000*date_diff(") + L + S(")");
        // Truncating both dates to the unit counts the boundaries crossed, not the full units
        // elapsed: from 31 December to 1 January is one year. Each date is written once, so
        // markers are allowed.
        return S("date_diff(") + x + S(", date_trunc(") + x + S(", ") + y + S("), date_trunc(") + x + S(", ") + z +
               S(")");
    }
    // Searches from position z, then converts back to a position in the whole string: LOCATE('a',
    // 'banana', 3) finds 2 in 'nana' and returns 2 + 3 - 1 = 4. The CASE keeps "not found" at 0,
    // which the addition would otherwise turn into 2.
    if (SameName(name, "strpos") && n == 3) {
        refuseRepeatedMarker(marker[0] || marker[1] || marker[2]);
        return S("(CASE WHEN strpos(substr(") + y + S(", ") + z + S("), ") + x + S(") = 0 THEN 0 ELSE strpos(substr(") +
               y + S(", ") + z + S("), ") + x + S(") + ") + z + S(" - 1 END");
    }
    // COT's replacement is a division: keep it whole inside larger expressions.
    if (name == S("1/tan")) return S("(1/tan(") + L + S(" )");
    // Also reached by the names above when their argument count does not fit the rewrite, for
    // example a one-argument LEFT.
    return name + S("(") + L + S(" ");
}

// ---- CAST, interval keywords and literals ----------------------------------------------------------

simba_wstring HiveQLGenerator::GenerateCastFn(PSParseNode* node) {
    if (node->GetChild(0)->GetStringValue() != S("CAST")) ThrowInvalidArgument(__LINE__);
    PSParseNode* args = node->GetChildCount() > 1 ? node->GetChild(1) : nullptr;
    if (args == nullptr || !args->Is(PS_NT_PARAMETER_LIST)) ThrowInvalidParseTree(__LINE__);
    if (args->GetChildCount() < 2) ThrowInvalidParseTree(__LINE__);
    simba_wstring type = GenerateNode(args->GetChild(1));
    // Removes one matching pair of quotes. The length test comes first so that len - 1 cannot wrap
    // on an empty type and a lone quote is not taken for a pair.
    auto unwrap = [&type](char16_t q) {
        std::size_t len = type.GetLength();
        if (len >= 2 && type[0] == q && type[len - 1] == q) type = type.Substr(1, len - 2);
    };
    unwrap(u'`');
    if (IsPrestoLike(m_dialect)) unwrap(u'"');
    // Must follow the unwrapping: on Hive, SQL_VARCHAR generated as an identifier arrives as
    // `sql_varchar`, and its prefix is visible only once the backticks are gone.
    MapConvertType(type);
    // Type parameters (VARCHAR(10), DECIMAL(10,2)) are kept on every engine.
    return GenerateCast(args, type);
}

simba_wstring HiveQLGenerator::GenerateTsiInterval(PSParseNode* node) {
    // Presto's date functions take the unit as a string, so the quotes are part of the
    // replacement, and RewriteScalarFn compares against them. A keyword without a row is returned
    // unchanged.
    simba_wstring keyword = PSSql92Generator::GenerateTsiInterval(node);
    if (!IsPrestoLike(m_dialect)) return keyword;
    static const char* const kUnits[][2] = {
        {"SQL_TSI_FRAC_SECOND", "'millisecond'"}, {"SQL_TSI_SECOND", "'second'"}, {"SQL_TSI_MINUTE", "'minute'"},
        {"SQL_TSI_HOUR", "'hour'"},               {"SQL_TSI_DAY", "'day'"},       {"SQL_TSI_WEEK", "'week'"},
        {"SQL_TSI_MONTH", "'month'"},             {"SQL_TSI_QUARTER", "'quarter'"}, {"SQL_TSI_YEAR", "'year'"},
    };
    for (const auto& row : kUnits)
        if (keyword == S(row[0])) return S(row[1]);
    return keyword;
}

simba_wstring HiveQLGenerator::GenerateIntervalLiteral(PSParseNode* node) {
    const char* qualifier = IntervalQualifier(node->GetLiteralType());
    // A null qualifier means the literal type has no rewrite here, so the base class writes it.
    // Otherwise the value goes through QuoteCharacterString to get the escaping of the dialect.
    if (qualifier == nullptr) return PSSql92Generator::GenerateIntervalLiteral(node);
    return S("INTERVAL ") + QuoteCharacterString(node->GetStringValue()) + S(" ") + S(qualifier);
}

}  // namespace KelvaneODBC
