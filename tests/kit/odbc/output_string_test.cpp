#include "odbc/OutputString.h"

#include <gtest/gtest.h>

#include <string>

using Simba::ODBC::CopyOutString;
using Simba::ODBC::LengthUnit;

// A text longer than the length type can hold reports the type's largest value and the truncation
// warning, never a wrapped length (70000 characters once came back as 4464).
TEST(OutputString, LengthsBeyondTheLengthTypeAreClampedAndWarned) {
    struct Case {
        std::size_t chars;
        bool wide;
        LengthUnit unit;
        SQLSMALLINT expected;
        bool warned;
    } cases[] = {
        {70000, false, LengthUnit::Chars, 32767, true},
        {70000, true, LengthUnit::Chars, 32767, true},
        {20000, true, LengthUnit::Bytes, 32767, true},  // 40000 bytes
        {32767, false, LengthUnit::Chars, 32767, false},
        {16000, true, LengthUnit::Bytes, 32000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        const simba_wstring text(std::string(c.chars, 'n'));
        SQLSMALLINT length = 0;
        EXPECT_EQ(CopyOutString<SQLSMALLINT>(text, nullptr, 0, &length, c.wide, c.unit), c.warned);
        EXPECT_EQ(length, c.expected);
        // With a buffer big enough for the text itself, the length alone still warns.
        std::u16string buffer(c.chars + 1, u'\0');
        EXPECT_EQ(CopyOutString<SQLSMALLINT>(text, buffer.data(), static_cast<SQLLEN>(buffer.size() * 2), &length,
                                             c.wide, LengthUnit::Bytes),
                  c.wide ? (c.chars * 2 > 32767) : (c.chars > 32767));
    }
}
