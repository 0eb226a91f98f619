#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

#include "base/ErrorException.h"
#include "kelvane/Utils.h"

using kelvane::Utils;

namespace {

struct EscapeCase {
    const char* name;
    std::string input;
    std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

// The escaped text inside a JSON string must parse back to exactly the input.
TEST_P(JsonEscape, ExactOutputAndRoundTrip) {
    const EscapeCase& c = GetParam();
    std::string escaped = Utils::EscapeJsonString(c.input);
    EXPECT_EQ(escaped, c.escaped);
    rapidjson::Document d;
    std::string doc = "{\"v\": \"" + escaped + "\"}";
    ASSERT_FALSE(d.Parse(doc.c_str(), doc.size()).HasParseError()) << doc;
    ASSERT_TRUE(d["v"].IsString());
    EXPECT_EQ(std::string(d["v"].GetString(), d["v"].GetStringLength()), c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscape,
    ::testing::Values(
        EscapeCase{"QuoteBackslashTabCrLfLfApostrophe", "\"\\\t\r\n\n'", "\\\"\\\\\\t\\r\\n\\n'"},
        EscapeCase{"LoneCrKept", "a\rb", "a\\rb"},
        EscapeCase{"CrLfInLiteralKept", "select 'x\r\ny'", "select 'x\\r\\ny'"},
        EscapeCase{"OtherControlBytes", std::string("\x01\x08\x0c\x1f\x7f", 5), "\\u0001\\b\\f\\u001f\x7f"},
        EscapeCase{"NulByte", std::string("a\0b", 3), "a\\u0000b"},
        EscapeCase{"Utf8Unchanged", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        EscapeCase{"EscapedBackslashBeforeQuote", "\\\"", "\\\\\\\""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(UrlEscape, EveryReservedByteIsEncoded) {
    EXPECT_EQ(Utils::EscapeUrlComponent("abc-._~09XYZ"), "abc-._~09XYZ");
    EXPECT_EQ(Utils::EscapeUrlComponent("12&label=x"), "12%26label%3Dx");
    EXPECT_EQ(Utils::EscapeUrlComponent("a b/c?d#e%\xc3\xa9"), "a%20b%2Fc%3Fd%23e%25%C3%A9");
}

TEST(UtilsProxy, TypeNamesAreExactAndCaseSensitive) {
    EXPECT_EQ(Utils::ProxyTypeFromName("SOCKS5_HOSTNAME"), 7);
    EXPECT_EQ(Utils::ProxyTypeFromName("SOCKS4A"), 6);
    EXPECT_EQ(Utils::ProxyTypeFromName("HTTP_1_0"), 1);
    EXPECT_EQ(Utils::ProxyTypeFromName("socks5"), 0);
    EXPECT_EQ(Utils::ProxyTypeFromName("SOCKS 5"), 0);
    EXPECT_EQ(Utils::ProxyTypeFromName(""), 0);
}

TEST(UtilsJsonAccess, WrongTypesCountAsMissing) {
    rapidjson::Document d;
    d.Parse(R"({"id": "12", "status": 3, "n": 7, "arr": [1], "nul": null})");
    std::string s;
    int64_t i = 0;
    EXPECT_FALSE(kelvane::json::GetInt64(d, "id", i));
    EXPECT_FALSE(kelvane::json::GetString(d, "status", s));
    EXPECT_TRUE(kelvane::json::GetInt64(d, "n", i));
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(kelvane::json::HasNonNull(d, "nul"));
    EXPECT_EQ(kelvane::json::Member(d["arr"], "x"), nullptr);
    // RapidJSON's own checks throw rather than abort.
    EXPECT_THROW(d["id"].GetInt(), kelvane::JsonTypeError);
}

TEST(UtilsQuote, LongRepliesAreCutAndCredentialRepliesWithheld) {
    std::string page(5000, 'x');
    std::string q = Utils::QuotableReply(page, kelvane::ReplyKind::Ordinary);
    EXPECT_LE(q.size(), Utils::kMaxQuotedReply + 3);
    EXPECT_EQ(Utils::QuotableReply("short", kelvane::ReplyKind::Ordinary), "short");
    EXPECT_EQ(Utils::QuotableReply("secretkey=abc", kelvane::ReplyKind::Credentials).find("abc"), std::string::npos);
}

}  // namespace
