#include "kelvane/InlineRows.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

using kelvane::FindInlineRows;
using kelvane::InlineRows;
using kelvane::InlineRowsOpen;
using kelvane::UnescapeJson;

namespace {

// What a JSON parser makes of the content of a JSON string.
std::string Parsed(const std::string& content) {
    rapidjson::Document d;
    const std::string doc = "[\"" + content + "\"]";
    d.Parse(doc.c_str(), doc.size());
    if (d.HasParseError()) return "<refused>";
    return std::string(d[0].GetString(), d[0].GetStringLength());
}

}  // namespace

// The rows are the top-level member a JSON parser finds as "results" (the first whose name reads
// so, escapes included) when it holds a string; otherwise the body is left to the parser.
TEST(InlineRows, FoundOnlyAsTheFirstTopLevelResultsString) {
    struct Case {
        const char* body;
        const char* rows;  // null: not found
        const char* rest;
    };
    const Case cases[] = {
        {R"({"status": "done", "results": "a\tb\n", "inline": true})", R"(a\tb\n)",
         R"({"status": "done", "results": "", "inline": true})"},
        {R"( {"qlog": {"results": "x", "n": [1, "]"]}, "results" : "y"} )", "y",
         R"( {"qlog": {"results": "x", "n": [1, "]"]}, "results" : ""} )"},
        {R"({"qlog": "{\"results\": \"x\"}", "results": "\"y\""})", R"(\"y\")",
         R"({"qlog": "{\"results\": \"x\"}", "results": ""})"},
        {R"({"results": ""})", "", R"({"results": ""})"},
        {R"({"results": null, "x": "results"})", nullptr, nullptr},
        {R"({"results": 1, "results": "x"})", nullptr, nullptr},
        {R"({"res\u0075lts": "x", "results": "y"})", "x", R"({"res\u0075lts": "", "results": "y"})"},
        {R"({"\u0072\u0065\u0073\u0075\u006C\u0074\u0073": "x"})", "x",
         R"({"\u0072\u0065\u0073\u0075\u006C\u0074\u0073": ""})"},
        {R"({"res\u0075lts": 1, "results": "y"})", nullptr, nullptr},
        {R"({"r\u0065sult": "x", "results\u0000": "z", "results": "y"})", "y",
         R"({"r\u0065sult": "x", "results\u0000": "z", "results": ""})"},
        {R"({"res\"ults": "x", "results": "y"})", "y", R"({"res\"ults": "x", "results": ""})"},
        {R"({"inline": true})", nullptr, nullptr},
        {R"(["results", "x"])", nullptr, nullptr},
        {R"({"results": "x)", nullptr, nullptr},
        {"{\"results\": \"a\tb\"}", nullptr, nullptr},  // a raw control byte
        {R"({"results": "a\x"})", nullptr, nullptr},
        {R"({"results": "\u12G4"})", nullptr, nullptr},
        {R"({"results": "\u12"})", nullptr, nullptr},
        {R"({"results": "\ud800x"})", nullptr, nullptr},
        {R"({"results": "\ud800\u0041"})", nullptr, nullptr},
        {R"({"status" "done", "results": "x"})", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string body = c.body;
        InlineRows rows;
        std::string rest;
        const bool found = FindInlineRows(body, rows, rest);
        EXPECT_EQ(found, c.rows != nullptr);
        EXPECT_EQ(rows.found, found);
        if (!found || c.rows == nullptr) continue;
        EXPECT_EQ(body.substr(rows.begin, rows.end - rows.begin), c.rows);
        EXPECT_EQ(rest, c.rest);
        // The very member the parser reads as "results".
        rapidjson::Document parsed;
        ASSERT_FALSE(parsed.Parse(body.c_str(), body.size()).HasParseError());
        const auto member = parsed.FindMember("results");
        ASSERT_NE(member, parsed.MemberEnd());
        EXPECT_EQ(std::string(member->value.GetString(), member->value.GetStringLength()), Parsed(c.rows));
    }
}

// A reply still arriving is inside its rows exactly while it has their opening quote and not
// their closing one: escaped quotes and backslashes in the rows, and a member before them whose
// text looks like rows, do not mislead it.
TEST(InlineRows, OpenWhileTheHeadEndsInsideTheRows) {
    const std::string body =
        R"({"status": "done", "qlog": "{\"results\": \"q\"}", "n": [{"results": "w"}], )"
        R"("res\u0075lts": "a\"b\\\\\"c\\", "results": "z"})";
    InlineRows rows;
    std::string rest;
    ASSERT_TRUE(FindInlineRows(body, rows, rest));
    ASSERT_EQ(body.substr(rows.begin, rows.end - rows.begin), R"(a\"b\\\\\"c\\)");
    for (std::size_t length = 0; length <= body.size(); ++length) {
        SCOPED_TRACE(body.substr(0, length));
        EXPECT_EQ(InlineRowsOpen(body.substr(0, length)), length >= rows.begin && length <= rows.end);
    }
}

TEST(InlineRows, CountsEscapesAndNotesControlCharacters) {
    struct Case {
        const char* body;
        std::size_t escapes;
        bool control;
    };
    const Case cases[] = {
        {R"({"results": "1\t\\N\n2\t\u00e9\n"})", 6, false},
        {R"({"results": "\ud83d\ude00\/"})", 2, false},
        {R"({"results": "a\u0001b\n"})", 2, true},
        {R"({"results": "a\u001Fb"})", 1, true},
        {R"({"results": "plain"})", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        InlineRows rows;
        std::string rest;
        ASSERT_TRUE(FindInlineRows(c.body, rows, rest));
        EXPECT_EQ(rows.escapes, c.escapes);
        EXPECT_EQ(rows.controlEscapes, c.control);
    }
}

// In place or into another buffer, short runs and long ones: the bytes a JSON parser reads.
TEST(InlineRows, UnescapesToWhatAJsonParserReads) {
    const std::string longRun(100, 'x');
    const std::string cases[] = {
        "",
        "plain",
        R"(\"\\\/\b\f\n\r\t)",
        R"(\\N)",
        R"(a\\\\n\\t)",
        R"(\u0041\u00e9\u20AC\ud83d\ude00\udc00\u0000)",
        longRun + R"(\t)" + longRun + R"(\u00e9)" + longRun,
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        const std::string expected = Parsed(content);
        ASSERT_NE(expected, "<refused>");
        std::string copy(content.size(), '\0');
        copy.resize(UnescapeJson(content.data(), content.size(), &copy[0]));
        EXPECT_EQ(copy, expected);
        std::string inPlace = content;
        inPlace.resize(UnescapeJson(inPlace.data(), inPlace.size(), &inPlace[0]));
        EXPECT_EQ(inPlace, expected);
    }
}
