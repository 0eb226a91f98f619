/*
 * Checks how Spark application replies are turned into list rows, readable details and a new
 * application's id, and how the create request and its address are put together. Parse turns
 * literal JSON into the document the readers expect, and Rows flattens the resulting rows into one
 * string for comparison. Replies of the wrong shape must end in an ErrorException with a
 * particular message key.
 */
#include <gtest/gtest.h>

#include <string>

#include "Setup/KSparkApps.h"
#include "base/ErrorException.h"

using namespace KelvaneODBC;

namespace {

// A syntax error in the text is recorded as a failure but does not stop the test; the document is
// returned anyway.
rapidjson::Document Parse(const char* text) {
    rapidjson::Document d;
    d.Parse(text);
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
}

// Writes "index:id" and a space for each row, so the expected strings end with a space too.
std::string Rows(const std::vector<SparkAppRow>& rows) {
    std::string out;
    for (const SparkAppRow& r : rows) out += std::to_string(r.index) + ":" + r.id.GetAsUTF8() + " ";
    return out;
}

TEST(SparkAppRows, EachRowKeepsItsElementPositionAndSkipsElementsWithoutAnIntegerId) {
    struct Case {
        const char* listing;
        const char* rows;
    };
    // The index is the zero-based position in the reply, not the number of the row: ids 3002 and
    // 3008 keep 1 and 6 though they are the first and second rows. Cut to 32 bits, 4294970297
    // would turn into 3001.
    const Case cases[] = {
        {"[]", ""},
        {R"([{"id": 3001}, {"id": 3002}])", "0:3001 1:3002 "},
        // An element without an id, or with one that is not an integer, comes first: the rows
        // after it still point at their own elements.
        {R"([{"name": "x"}, {"id": 3002}, {"id": "3003"}, {"id": 3004.5}, {"id": null}, 7, {"id": 3008}])",
         "1:3002 6:3008 "},
        // Ids wider than 32 bits are shown whole, never cut to another application's id.
        {R"([{"id": 4294970297}, {"id": -5}])", "0:4294970297 1:-5 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        EXPECT_EQ(Rows(ReadSparkAppRows(Parse(c.listing))), c.rows);
    }
}

TEST(SparkAppRows, AListingThatIsNotAnArrayIsAnError) {
    for (const char* listing : {R"({"id": 3001})", "null", "\"apps\"", "12"}) {
        SCOPED_TRACE(listing);
        try {
            ReadSparkAppRows(Parse(listing));
            // Records the failure and returns from the test, so the remaining listings are not
            // tried.
            FAIL() << "accepted";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey(), simba_wstring("KSparkAppsNotArray"));
            EXPECT_STREQ(e.GetSqlState(), "HY000");
        }
    }
}

TEST(SparkAppDetails, BracesAndQuotesGoCommasBreakLinesColonsAreSpaced) {
    struct Case {
        const char* app;
        const char* details;
    };
    // The replacement makes no difference between JSON syntax and content: in "a,b:c" the comma
    // becomes a line break and the colon gains spaces, giving "a" and "b : c" on two lines.
    const Case cases[] = {
        {R"({"id": 7, "kind": "spark"})", "id : 7\r\nkind : spark"},
        // Commas and colons inside values are replaced too, and nested objects lose their braces.
        {R"({"id": 8, "note": "a,b:c", "config": {"x": 1}})", "id : 8\r\nnote : a\r\nb : c\r\nconfig : x : 1"},
        {R"({"id": 9, "name": "\u00e9t\u00e9"})", "id : 9\r\nname : \xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        EXPECT_EQ(FormatSparkAppDetails(Parse(c.app)).GetAsUTF8(), c.details);
    }
}

TEST(CreateAppBody, DefaultCountSendsNoConfigAnyOtherTextIsAnEscapedString) {
    struct Case {
        std::string executors;
        std::string body;
    };
    // The count is compared as text, so "010" is not the default "10" and is sent. In the last
    // case the quotes and the backslash must be escaped, or the text would end its JSON string
    // early and add a member "x".
    const Case cases[] = {
        {"10", R"({ "name": "sparkjob_app", "kind": "spark"})"},
        {"20", R"({ "name": "sparkjob_app", "kind": "spark", "config": {"spark.dynamicAllocation.maxExecutors": "20"}})"},
        {"", R"({ "name": "sparkjob_app", "kind": "spark", "config": {"spark.dynamicAllocation.maxExecutors": ""}})"},
        {"010", R"({ "name": "sparkjob_app", "kind": "spark", "config": {"spark.dynamicAllocation.maxExecutors": "010"}})"},
        {"1\"}, \"x\": \"\\", R"({ "name": "sparkjob_app", "kind": "spark", "config": {"spark.dynamicAllocation.maxExecutors": "1\"}, \"x\": \"\\"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executors);
        std::string body = BuildCreateAppBody(c.executors);
        EXPECT_EQ(body, c.body);
        rapidjson::Document d;
        d.Parse(body.c_str());
        ASSERT_FALSE(d.HasParseError());
        // Name and kind, plus config unless the count is the default; an extra member would show
        // up here.
        EXPECT_EQ(d.MemberCount(), c.executors == "10" ? 2u : 3u);
    }
    EXPECT_EQ(BuildCreateAppBody("10").size(), 42u);
    // 98 is the length of the body with an empty count, to which the three digits are added.
    EXPECT_EQ(BuildCreateAppBody("123").size(), 98u + 3u);
}

TEST(CreatedAppId, OnlyAnIntegerAppIdIsTaken) {
    EXPECT_EQ(ReadCreatedAppId(Parse(R"({"app": {"id": 4001, "kind": "spark"}})")).GetAsUTF8(), "4001");
    // The id must be an integer inside an "app" object at the top level: a quoted number, a
    // fraction, an id one level too high and an array around the object are all refused.
    for (const char* reply : {R"({})", R"({"app": null})", R"({"app": {}})", R"({"app": {"id": "4001"}})",
                              R"({"app": {"id": 1.5}})", R"({"id": 4001})", R"([{"app": {"id": 1}}])"}) {
        SCOPED_TRACE(reply);
        try {
            ReadCreatedAppId(Parse(reply));
            FAIL() << "accepted";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey(), simba_wstring("AppIdMissing"));
        }
    }
}

TEST(SparkAppsPath, OneSlashBetweenEndpointAndPath) {
    for (const char* endpoint : {"https://h:1", "https://h:1/", "https://h:1//"})
        EXPECT_EQ(EndpointForPath(endpoint, PATH_LATEST_APPS) + PATH_LATEST_APPS, "https://h:1/api/latest/apps/");
    // The function returns just the endpoint part and the caller appends the path. This path has
    // no leading slash, so the returned part must end with one.
    EXPECT_EQ(EndpointForPath("https://h:1", "api/v1.2/apps") + "api/v1.2/apps", "https://h:1/api/v1.2/apps");
}

}  // namespace
