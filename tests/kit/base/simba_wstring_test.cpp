/*
 * Checks the conversion of UTF-16 strings to and from UTF-8 and CP1252, comparison with and
 * without case, and surrogate validation, plus the SQLSTATE that an ErrorException derives from
 * its numeric state code. Each test builds its own values, so the tests do not depend on their
 * order.
 */
#include <gtest/gtest.h>

#include "base/ErrorException.h"
#include "base/simba_wstring.h"

using Simba::Support::simba_wstring;

TEST(SimbaWString, Utf8RoundTripIncludingSurrogatePairs) {
    const std::string text = u8"Gr\u00fc\u00dfe \u20ac \U0001F600";
    simba_wstring w(text);
    EXPECT_EQ(w.GetAsUTF8(), text);
    // Five letters, two spaces, the euro sign and one surrogate pair give 5 + 2 + 1 + 2 = 10.
    EXPECT_EQ(w.GetLength(), 10u);  // the emoji takes two code units
}

TEST(SimbaWString, InvalidUtf8BecomesReplacementCharacter) {
    // C3 opens a two-byte sequence that 'b' does not continue, so C3 alone is replaced and 'b'
    // survives; FF cannot start a sequence.
    const char bad[] = {'a', '\xC3', 'b', '\xFF', '\0'};
    simba_wstring w(bad);
    EXPECT_EQ(w.GetU16(), std::u16string(u"a\uFFFDb\uFFFD"));
}

TEST(SimbaWString, Cp1252BothWays) {
    const char bytes[] = "\x80\x93x\xe9";
    // The count of 4 leaves out the literal's terminator.
    simba_wstring w = simba_wstring::FromCP1252(bytes, 4);
    EXPECT_EQ(w.GetU16(), std::u16string(u"\u20AC\u201Cx\u00E9"));
    EXPECT_EQ(w.GetAsCP1252(), std::string(bytes, 4));
    // A character with no CP1252 byte becomes a question mark instead of an error.
    EXPECT_EQ(simba_wstring(u"\u4e2d").GetAsCP1252(), "?");
}

TEST(SimbaWString, CaseInsensitiveComparison) {
    EXPECT_TRUE(simba_wstring("ApiToken").IsEqual("APITOKEN", false));
    EXPECT_FALSE(simba_wstring("ApiToken").IsEqual("APITOKEN", true));
    EXPECT_FALSE(simba_wstring("ApiToke").IsEqual("APITOKEN", false));
    EXPECT_EQ(simba_wstring("select 1").Find("SELECT", 0, false), 0u);
    EXPECT_TRUE(simba_wstring("Hive").StartsWith("hi", false));
}

TEST(ErrorExceptionTest, StateCodesMapToSqlStates) {
    EXPECT_STREQ(ErrorException(63, 101, "X").GetSqlState(), "HY000");
    EXPECT_STREQ(ErrorException(47, 101, "X").GetSqlState(), "28000");
    EXPECT_STREQ(ErrorException(21, 101, "X").GetSqlState(), "08001");
    EXPECT_STREQ(ErrorException(68, 101, "X").GetSqlState(), "HY008");
    EXPECT_STREQ(ErrorException::WithSqlState("28000", 0, "DSIReqSettingNotFound", {"APITOKEN"}).GetSqlState(),
                 "28000");
}

TEST(SimbaWString, ValidUtf16HasEverySurrogateWithItsPartner) {
    struct {
        std::u16string text;
        bool valid;
    } cases[] = {
        {u"", true},
        {u"plain \x00E4 \xFFFD", true},
        {u"\xD83D\xDE00", true},           // a pair
        {u"a\xD800", false},               // high surrogate at the end
        {u"\xD800" u"a", false},           // high surrogate before an ordinary unit
        {u"\xDC00\xD800", false},          // low before high
        {u"\xD83D\xDE00\xDE00", false},    // a pair, then a lone low surrogate
        {u"\xD800\xD800\xDC00", false},    // two highs, one low
    };
    // The failure message gives the length in code units, since UTF-16 text cannot be streamed as
    // narrow output.
    for (const auto& c : cases) EXPECT_EQ(c.valid, simba_wstring(c.text).IsValidUtf16()) << c.text.size();
}
