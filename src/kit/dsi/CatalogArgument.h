// Catalog-function arguments as ODBC defines them, and the test of one result value against one.
//
//  - ordinary argument: the value is taken literally and letter case matters;
//  - pattern value: '%' matches any run of characters, '_' any one character, and the escape character
//    makes the next character literal; letter case matters;
//  - identifier (SQL_ATTR_METADATA_ID on): trailing blanks are dropped; an identifier in the
//    connection's identifier quotes is taken literally (doubled quotes inside stand for one quote), an
//    unquoted one is compared without regard to letter case;
//  - value list (SQLTables' table types): comma-separated values, each optionally in single quotes,
//    compared without regard to letter case; an empty list or "%" means every type.
// A NULL result value is compared as the empty string (an empty argument asks for objects without,
// say, a catalog).
#pragma once

#include "base/simba_wstring.h"

namespace Simba {
namespace DSI {

enum class CatalogArgKind { Ordinary, Pattern, Identifier, ValueList };

class CatalogArgument {
public:
    // 'escape' is the search-pattern escape character (0 for none); 'identQuote' the identifier quote
    // character (0 for none).
    CatalogArgument(CatalogArgKind kind, const simba_wstring& value, char16_t escape = u'\\',
                    char16_t identQuote = u'`');

    CatalogArgKind GetKind() const { return m_kind; }
    // The argument as the application wrote it.
    const simba_wstring& GetRawValue() const { return m_raw; }
    // True when the argument selects every value ("%" pattern, empty or "%" value list).
    bool MatchesEverything() const { return m_matchesAll; }
    bool Matches(const simba_wstring& value) const;

private:
    CatalogArgKind m_kind;
    simba_wstring m_raw;
    std::u16string m_value;  // identifier: unquoted; pattern: as written
    char16_t m_escape;
    bool m_caseSensitive = true;
    bool m_matchesAll = false;
    std::vector<std::u16string> m_list;
};

// LIKE-style match of 'text' against 'pattern' ('%', '_', escape). Iterative; linear memory.
bool MatchSearchPattern(const std::u16string& text, const std::u16string& pattern, char16_t escape,
                        bool caseSensitive = true);

}  // namespace DSI
}  // namespace Simba
