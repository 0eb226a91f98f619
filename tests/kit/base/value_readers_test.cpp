/*
 * Pins down how setting text is read as a boolean or a 32-bit integer, and which numbers must be
 * refused with an exception.
 */
#include <gtest/gtest.h>

#include "base/ErrorException.h"
#include "base/ValueReaders.h"

using namespace Simba::Support;

// Text outside the few spellings of false counts as true, and nothing is trimmed: "false" after a
// leading space reads as true.
TEST(ValueReaders, Boolean) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"", false},     {"false", false}, {"FALSE", false}, {"No", false}, {"0", false}, {"f", false},
        {"F", false},    {"n", false},     {"N", false},     {"true", true}, {"1", true}, {"yes", true},
        {"00", true},    {"off", true},    {"falsey", true}, {" false", true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, ReadBooleanSetting(c.text)) << '"' << c.text << '"';
}

TEST(ValueReaders, Int32) {
    struct Case {
        const char* text;
        int32_t expected;
    } good[] = {{"100000", 100000}, {" 42 ", 42}, {"-7", -7}, {"+5", 5}, {"2147483647", 2147483647}};
    for (const auto& c : good) EXPECT_EQ(c.expected, ReadInt32Setting(c.text)) << c.text;
    // 2147483648 is one past the int32_t maximum; overflow raises the same message key as
    // malformed text.
    for (const char* bad : {"", "abc", "12x", "2147483648", "-", "1.5", "99999999999999999999"}) {
        try {
            ReadInt32Setting(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ErrorException& e) {
            EXPECT_EQ("StrToNumConvFailed", e.GetMessageKey().GetAsUTF8()) << bad;
        }
    }
}
