/*
 * Turns one catalog-function argument into a normalized form once, then tests result values
 * against it. The constructor does the kind-specific work: it strips quotes and blanks or splits a
 * list, and sets the two flags that steer comparison. Matches answers from the match-all flag
 * first and otherwise picks the wildcard matcher, the list or a plain comparison.
 */
#include "dsi/CatalogArgument.h"

#include <vector>

namespace Simba {
namespace DSI {

using Simba::Support::FoldCase;

namespace {

bool SameChar(char16_t a, char16_t b, bool caseSensitive) {
    return caseSensitive ? a == b : FoldCase(a) == FoldCase(b);
}

std::u16string TrimBlanks(const std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == u' ') ++b;
    while (e > b && s[e - 1] == u' ') --e;
    return s.substr(b, e - b);
}

}  // namespace

bool MatchSearchPattern(const std::u16string& text, const std::u16string& pattern, char16_t escape, bool caseSensitive) {
    // Classic greedy matcher with one backtrack point: the position after the last '%'.
    size_t t = 0, p = 0;
    // npos means no '%' has been seen yet, so a mismatch is final. Afterwards a mismatch lets the
    // last '%' swallow one more character: for text xaab and pattern %ab, starT goes 0, 1, 2
    // before ab fits at the end.
    size_t starP = std::u16string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char16_t pc = pattern[p];
            // Tested before the wildcards so that an escaped '%' or '_' is compared literally. An
            // escape that ends the pattern has nothing to protect and is handled like any other
            // character.
            if (escape != 0 && pc == escape && p + 1 < pattern.size()) {
                if (SameChar(text[t], pattern[p + 1], caseSensitive)) {
                    ++t;
                    p += 2;
                    continue;
                }
            } else if (pc == u'%') {
                starP = ++p;
                starT = t;
                continue;
            } else if (pc == u'_' || SameChar(text[t], pc, caseSensitive)) {
                ++t;
                ++p;
                continue;
            }
        }
        if (starP == std::u16string::npos) return false;
        p = starP;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == u'%') ++p;
    return p == pattern.size();
}

CatalogArgument::CatalogArgument(CatalogArgKind kind, const simba_wstring& value, char16_t escape, char16_t identQuote)
    : m_kind(kind), m_raw(value), m_value(value.GetU16()), m_escape(escape) {
    switch (kind) {
        case CatalogArgKind::Ordinary:
            break;
        case CatalogArgKind::Pattern:
            m_matchesAll = m_value == u"%";
            break;
        case CatalogArgKind::Identifier: {
            std::u16string v = m_value;
            while (!v.empty() && v.back() == u' ') v.pop_back();
            if (identQuote != 0 && v.size() >= 2 && v.front() == identQuote && v.back() == identQuote) {
                std::u16string inner;
                for (size_t i = 1; i + 1 < v.size(); ++i) {
                    inner += v[i];
                    // A doubled quote adds one quote, so `a``b` yields a`b. The bound on i + 2
                    // keeps the closing quote from being taken as the second half of a pair.
                    if (v[i] == identQuote && i + 2 < v.size() && v[i + 1] == identQuote) ++i;
                }
                m_value = inner;
            } else {
                m_value = v;
                m_caseSensitive = false;
            }
            break;
        }
        case CatalogArgKind::ValueList: {
            size_t start = 0;
            const std::u16string& s = m_value;
            // The <= lets a trailing comma produce one last empty item, which is dropped below:
            // TABLE, 'VIEW', gives TABLE and VIEW.
            while (start <= s.size()) {
                size_t comma = s.find(u',', start);
                std::u16string item = TrimBlanks(s.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
                if (item.size() >= 2 && item.front() == u'\'' && item.back() == u'\'') item = item.substr(1, item.size() - 2);
                if (!item.empty()) m_list.push_back(item);
                if (comma == std::u16string::npos) break;
                start = comma + 1;
            }
            m_caseSensitive = false;
            // Judged after empty items are dropped, so a value of only blanks or commas also
            // selects everything.
            m_matchesAll = m_list.empty();
            for (const auto& item : m_list) {
                if (item == u"%") m_matchesAll = true;
            }
            break;
        }
    }
}

bool CatalogArgument::Matches(const simba_wstring& value) const {
    if (m_matchesAll) return true;
    const std::u16string& v = value.GetU16();
    switch (m_kind) {
        case CatalogArgKind::Pattern:
            return MatchSearchPattern(v, m_value, m_escape, true);
        case CatalogArgKind::ValueList:
            for (const auto& item : m_list) {
                if (simba_wstring(item).IsEqual(value, false)) return true;
            }
            return false;
        case CatalogArgKind::Identifier:
        case CatalogArgKind::Ordinary:
        default:
            return simba_wstring(m_value).IsEqual(value, m_caseSensitive);
    }
}

}  // namespace DSI
}  // namespace Simba
