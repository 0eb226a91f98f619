#include "Core/KNativeSql.h"

#include <string>

#include "Core/HiveQLGenerator.h"
#include "base/ErrorException.h"
#include "sql/PSParseTree.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

namespace {

bool StartsWithNoCase(const std::u16string& s, std::size_t at, const char* word) {
    for (std::size_t i = 0; word[i] != 0; ++i) {
        if (at + i >= s.size()) return false;
        char16_t c = s[at + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<char16_t>(word[i])) return false;
    }
    return true;
}

// Length of the quoted section or comment that starts at i, or 0 when none starts there.
std::size_t SkipQuotedOrComment(const std::u16string& s, std::size_t i) {
    char16_t c = s[i];
    if (c == u'\'' || c == u'"' || c == u'`') {
        std::size_t j = i + 1;
        while (j < s.size()) {
            if (s[j] == c) {
                if (j + 1 < s.size() && s[j + 1] == c) {
                    j += 2;
                    continue;
                }
                return j + 1 - i;
            }
            ++j;
        }
        return s.size() - i;
    }
    if (c == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
        std::size_t j = s.find(u'\n', i);
        return (j == std::u16string::npos ? s.size() : j) - i;
    }
    if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
        std::size_t j = s.find(u"*/", i + 2);
        return (j == std::u16string::npos ? s.size() : j + 2) - i;
    }
    return 0;
}

bool BeginsWithSelectAs(const simba_wstring& text) {
    const std::u16string& s = text.GetU16();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    return StartsWithNoCase(s, i, "select as");
}

}  // namespace

simba_wstring StripVarcharLengths(const simba_wstring& sql) {
    const std::u16string& s = sql.GetU16();
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::size_t skip = SkipQuotedOrComment(s, i)) {
            out.append(s, i, skip);
            i += skip;
            continue;
        }
        if (StartsWithNoCase(s, i, "varchar(")) {
            std::size_t j = i + 8;
            while (j < s.size() && s[j] >= u'0' && s[j] <= u'9') ++j;
            if (j > i + 8 && j < s.size() && s[j] == u')') {
                out += u"varchar";
                i = j + 1;
                continue;
            }
        }
        out.push_back(s[i]);
        ++i;
    }
    return simba_wstring(std::move(out));
}

simba_wstring ToNativeSql(const simba_wstring& odbcSql, Dialect dialect, const simba_wstring& catalog,
                          Simba::Support::ILogger& log) {
    log.LogFunctionEntrance("KelvaneODBC", "KConnection", "ToNativeSQL");
    const bool prestoLike = IsPrestoLike(dialect);
    try {
        Simba::SQLEngine::PSParseTree tree(prestoLike ? StripVarcharLengths(odbcSql) : odbcSql);
        HiveQLGenerator generator(dialect, &log, &catalog);
        generator.SetParseTree(&tree);
        return generator.GenerateNode(tree.GetRoot());
    } catch (const Simba::Support::ErrorException& e) {
        // Statements outside the ODBC grammar (SHOW, SET, engine syntax) are normal: they reach the
        // engine as written.
        log.LogDebug("KelvaneODBC", "KConnection", "ToNativeSQL", "Passed through unchanged (%s)", e.what());
        if (BeginsWithSelectAs(odbcSql)) {
            throw Simba::Support::ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "InvalidSelectStatement",
                                                 {odbcSql});
        }
        return odbcSql;
    }
}

}  // namespace KelvaneODBC
