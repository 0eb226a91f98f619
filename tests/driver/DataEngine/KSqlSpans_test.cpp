// The statement text scanner: spans cover the text in order, and the UTF-16 form splits exactly as
// the byte form does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataEngine/KSqlText.h"

using namespace KelvaneODBC;

namespace {
template <class Text>
std::string Describe(const Text& text, const SqlLexRules& rules) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const SqlSpan span = NextSqlSpan(text, i, rules);
        EXPECT_GT(span.end, i);
        EXPECT_LE(span.end, text.size());
        out += span.kind == SqlSpanKind::Code ? 'C' : span.kind == SqlSpanKind::Quoted ? 'Q' : 'M';
        out += std::to_string(span.end - i) + " ";
        i = span.end;
    }
    return out;
}
}  // namespace

TEST(NextSqlSpan, SplitsCodeQuotedAndComments) {
    struct Case {
        const char* text;
        bool backslashEscapes;
        const char* spans;
    } cases[] = {
        {"select 'a?' , ?", true, "C7 Q4 C4 "},
        {"a -- c'\nb /* x */ c", true, "C2 M6 C2 M7 C2 "},  // the line feed ends the comment
        {"'it\\'s' x", true, "Q7 C2 "},
        {"'it\\'s' x", false, "Q5 C1 Q3 "},     // without escapes the quote closes after the backslash
        {"`a\\` 'x''y'", true, "Q4 C1 Q6 "},     // no escapes between backticks
        {"\"q\"\"r\"", true, "Q6 "},               // a doubled quote continues the section
        {"a - b / c -", true, "C11 "},             // lone '-' and '/' are code
        {"x 'open", true, "C2 Q5 "},               // unterminated: to the end
        {"x /* open", true, "C2 M7 "},
        {"--", true, "M2 "},
    };
    for (const auto& c : cases) {
        const SqlLexRules rules{c.backslashEscapes};
        const std::string text = c.text;
        EXPECT_EQ(Describe(std::string_view(text), rules), c.spans) << text;
        const std::u16string wide(text.begin(), text.end());
        EXPECT_EQ(Describe(std::u16string_view(wide), rules), c.spans) << text;
    }
}
