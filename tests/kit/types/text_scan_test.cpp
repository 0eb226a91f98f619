// The small text helpers shared across the layers.
#include <gtest/gtest.h>

#include <string>

#include "types/TextScan.h"

using namespace Simba::Support::TextScan;

TEST(TextScan, ReplaceAllResumesAfterInsertedText) {
    std::string s = "aaa";
    ReplaceAll(s, "a", "aa");
    EXPECT_EQ(s, "aaaaaa");
    std::string t = "x";
    ReplaceAll(t, "", "y");
    EXPECT_EQ(t, "x");
    EXPECT_TRUE(EndsWith("abc", "bc"));
    EXPECT_FALSE(EndsWith("c", "bc"));
}

TEST(TextScan, StartsWithNoCaseFromAnOffset) {
    EXPECT_TRUE(StartsWithNoCase("x FAILED: y", 2, "failed:"));
    EXPECT_TRUE(StartsWithNoCase(u"  Select As", 2, "select as"));
    EXPECT_FALSE(StartsWithNoCase("fail", 0, "failed:"));      // text ends first
    EXPECT_FALSE(StartsWithNoCase("failed:", 8, "f"));         // offset past the end
    EXPECT_TRUE(StartsWithNoCase("abc", 3, ""));
    // Only ASCII letters fold: U+0130 and U+00C0 are not 'i' and 'a'.
    EXPECT_FALSE(StartsWithNoCase(u"\u0130n", 0, "in"));
    EXPECT_FALSE(StartsWithNoCase("\xc3\x80", 0, "a"));
}

TEST(TextScan, TrimmedDropsBlanksAndTrimmedLineOnlyLineBlanks) {
    EXPECT_EQ(Trimmed(" \t\f\vdecimal(10, 2)\r\n "), "decimal(10, 2)");
    EXPECT_EQ(Trimmed(" \t "), "");
    EXPECT_EQ(TrimmedLine(" \tkey = value\r\n"), "key = value");
    EXPECT_EQ(TrimmedLine("\fkey\v"), "\fkey\v");
    EXPECT_EQ(TrimmedLine("\r\n"), "");
}
