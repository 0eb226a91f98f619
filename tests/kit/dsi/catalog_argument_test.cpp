/*
 * Checks how catalog arguments match metadata values. Each table row gives an argument kind, an
 * argument, a value and the expected answer, and the parameterized test compares that answer with
 * what CatalogArgument::Matches returns. A separate test calls MatchSearchPattern directly on a
 * long text.
 */
#include <gtest/gtest.h>

#include <string>

#include "dsi/CatalogArgument.h"

using namespace Simba::DSI;

namespace {
struct Case {
    CatalogArgKind kind;
    const char* argument;
    const char* value;
    bool matches;
};

class CatalogArgumentCases : public ::testing::TestWithParam<Case> {};

TEST_P(CatalogArgumentCases, MatchesAsOdbcDefines) {
    const Case& c = GetParam();
    CatalogArgument arg(c.kind, c.argument);
    EXPECT_EQ(arg.Matches(c.value), c.matches) << "argument [" << c.argument << "] value [" << c.value << "]";
}

// C++ halves the backslashes, so the row written with four passes two to the matcher, which takes
// the pair as one literal backslash. An empty pattern rejects "x", whereas an empty value list
// accepts VIEW.
const Case kCases[] = {
    // Pattern values.
    {CatalogArgKind::Pattern, "%", "", true},
    {CatalogArgKind::Pattern, "%", "anything", true},
    {CatalogArgKind::Pattern, "sal%", "sales", true},
    {CatalogArgKind::Pattern, "sal%", "Sales", false},  // letter case matters
    {CatalogArgKind::Pattern, "s_les", "sales", true},
    {CatalogArgKind::Pattern, "s_les", "sles", false},
    {CatalogArgKind::Pattern, "%s", "sales", true},
    {CatalogArgKind::Pattern, "%a%e%", "sales", true},
    {CatalogArgKind::Pattern, "%x%", "sales", false},
    {CatalogArgKind::Pattern, "my\\_table", "my_table", true},   // escaped underscore is literal
    {CatalogArgKind::Pattern, "my\\_table", "myXtable", false},
    {CatalogArgKind::Pattern, "100\\%", "100%", true},
    {CatalogArgKind::Pattern, "100\\%", "1000", false},
    {CatalogArgKind::Pattern, "a\\\\b", "a\\b", true},          // escaped escape
    {CatalogArgKind::Pattern, "", "", true},
    {CatalogArgKind::Pattern, "", "x", false},
    {CatalogArgKind::Pattern, "%%%_", "", false},
    {CatalogArgKind::Pattern, "a%b%c", "aXbYbZc", true},
    {CatalogArgKind::Pattern, "a%b%c", "aXbYbZ", false},
    // Ordinary arguments: literal, case matters, no wildcards.
    {CatalogArgKind::Ordinary, "sal%", "sales", false},
    {CatalogArgKind::Ordinary, "sal%", "sal%", true},
    {CatalogArgKind::Ordinary, "Sales", "sales", false},
    {CatalogArgKind::Ordinary, "", "", true},
    // Identifiers.
    {CatalogArgKind::Identifier, "Sales  ", "sales", true},      // unquoted: case-insensitive, blanks trimmed
    {CatalogArgKind::Identifier, "sal%", "sales", false},        // no wildcards
    {CatalogArgKind::Identifier, "`Sales`", "sales", false},     // quoted: exact
    {CatalogArgKind::Identifier, "`Sales`", "Sales", true},
    {CatalogArgKind::Identifier, "`a``b`", "a`b", true},
    // Table type lists.
    {CatalogArgKind::ValueList, "'TABLE','VIEW'", "VIEW", true},
    {CatalogArgKind::ValueList, "TABLE, VIEW", "table", true},
    {CatalogArgKind::ValueList, "TABLE", "SYSTEM TABLE", false},
    {CatalogArgKind::ValueList, "", "VIEW", true},
    {CatalogArgKind::ValueList, "%", "VIEW", true},
};

// Each row becomes its own numbered test, so inserting a row in the middle renumbers the ones
// after it.
INSTANTIATE_TEST_SUITE_P(Table, CatalogArgumentCases, ::testing::ValuesIn(kCases));

TEST(MatchSearchPattern, LongInputsStayLinearInDepth) {
    // A pathological pattern must neither recurse nor blow up.
    std::u16string text(20000, u'a');
    // The text has no b, so every placement of the seven a's fails; a matcher that retried all of
    // them would face roughly 20000 to the seventh power combinations.
    std::u16string pattern = u"%a%a%a%a%a%a%a%b";
    EXPECT_FALSE(MatchSearchPattern(text, pattern, u'\\'));
    // One trailing b is enough for a match, which shows that the false above is not just a refusal
    // of long input.
    EXPECT_TRUE(MatchSearchPattern(text + u"b", pattern, u'\\'));
}
}  // namespace
