/*
 * Translates ODBC SQL by parsing it into a tree and letting HiveQLGenerator write the tree out
 * again for the dialect. For Presto-like dialects the varchar lengths are removed before parsing.
 * When parsing or generation raises an ErrorException, the text goes out untranslated, apart from
 * one malformed form of SELECT that is reported.
 */
#include "Core/KNativeSql.h"

#include <string>

#include "Core/HiveQLGenerator.h"
#include "DataEngine/KSqlText.h"
#include "base/ErrorException.h"
#include "sql/PSParseTree.h"
#include "win32/DriverComponent.h"
#include "types/TextScan.h"

namespace KelvaneODBC {

namespace {

using Simba::Support::TextScan::StartsWithNoCase;

// The text is rewritten only for Presto-like engines, whose quoted sections know no backslash
// escapes.
const SqlLexRules kPrestoLexRules{false};

bool BeginsWithSelectAs(const simba_wstring& text) {
    const std::u16string& s = text.GetU16();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    return StartsWithNoCase(s, i, "select as");
}

}  // namespace

// Copies the text span by span, as NextSqlSpan divides it. Spans that are not code are copied
// whole, so a literal such as 'varchar(20)' keeps its length.
simba_wstring StripVarcharLengths(const simba_wstring& sql) {
    const std::u16string& s = sql.GetU16();
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const SqlSpan span = NextSqlSpan(s, i, kPrestoLexRules);
        if (span.kind != SqlSpanKind::Code) {
            out.append(s, i, span.end - i);
            i = span.end;
            continue;
        }
        // The view ends with the code span, so a match cannot run on into a following literal or
        // comment. Offsets still count from the start of the full text.
        const std::u16string_view code = std::u16string_view(s).substr(0, span.end);
        while (i < code.size()) {
            if (StartsWithNoCase(code, i, "varchar(")) {
                std::size_t j = i + 8;
                while (j < code.size() && code[j] >= u'0' && code[j] <= u'9') ++j;
                // Needs at least one digit and the closing parenthesis right after. For
                // "varchar(20)" at i = 0, j stops at 10 on the parenthesis and i moves to 11;
                // "varchar()" is copied as it stands.
                if (j > i + 8 && j < code.size() && code[j] == u')') {
                    out += u"varchar";
                    i = j + 1;
                    continue;
                }
            }
            out.push_back(code[i]);
            ++i;
        }
    }
    return simba_wstring(std::move(out));
}

simba_wstring ToNativeSql(const simba_wstring& odbcSql, Dialect dialect, const simba_wstring& catalog,
                          Simba::Support::ILogger& log) {
    log.LogFunctionEntrance("KelvaneODBC", "KConnection", "ToNativeSQL");
    const bool prestoLike = IsPrestoLike(dialect);
    try {
        // The shortened text lives only in the tree; the fallback below returns odbcSql with its
        // lengths intact.
        Simba::SQLEngine::PSParseTree tree(prestoLike ? StripVarcharLengths(odbcSql) : odbcSql);
        HiveQLGenerator generator(dialect, &log, &catalog);
        generator.SetParseTree(&tree);
        return generator.GenerateNode(tree.GetRoot());
    } catch (const Simba::Support::ErrorException& e) {
        // Statements outside the ODBC grammar (SHOW, SET, engine syntax) are normal: they reach the
        // engine as written.
        log.LogDebug("KelvaneODBC", "KConnection", "ToNativeSQL", "Passed through unchanged (%s)", e.what());
        // Checked only after a failure, so it never rejects a text that was translated.
        if (BeginsWithSelectAs(odbcSql)) {
            throw Simba::Support::ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "InvalidSelectStatement",
                                                 {odbcSql});
        }
        return odbcSql;
    }
}

}  // namespace KelvaneODBC
