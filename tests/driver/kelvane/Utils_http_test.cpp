/*
 * Exercises the JSON request helpers over real HTTP: a local server in the test process answers
 * from a handler, and the tests check the requests it recorded as well as the parsed document or
 * the thrown diagnostic. A handler shapes the failure under test through the status, body, delay,
 * drop flag or extra headers of its reply. Transfer limits are set through static calls and
 * outlast a test, so a test that lowers them has to put the saved ones back, whereas application
 * timeouts last as long as their scope object.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/ErrorException.h"
#include "kelvane/Utils.h"
#include "support/LocalHttpServer.h"

using kelvane::Utils;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LocalHttpServer;

namespace {

const std::string kToken = "tok-123";

// Fills in only status and body; tests that need a delay, a dropped connection or extra headers
// set those on the returned value.
HttpReply Reply(std::string body, int status = 200) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

TEST(UtilsHttp, EveryVerbSendsTheThreeHeadersAndItsBody) {
    LocalHttpServer server([](const HttpRequest&) { return Reply(R"({"ok": true})"); });
    rapidjson::Document d;
    // The path is passed without a leading slash and is joined to server.Url(), so the recorded
    // target must come out as /api/v1.2/about.
    Utils::GetAsJson("api/v1.2/about", d, kToken, server.Url(), nullptr, nullptr);
    Utils::PostAsJson("api/v1.2/commands?x=1", R"({"query": "q"})", d, kToken, server.Url(), nullptr, nullptr);
    Utils::PutAsJson("api/v1.2/commands/7", R"({"status": "kill"})", d, kToken, server.Url(), nullptr, nullptr);
    auto reqs = server.Requests();
    // A fatal check, because the loop below indexes three requests.
    ASSERT_EQ(reqs.size(), 3u);
    const char* methods[] = {"GET", "POST", "PUT"};
    const char* targets[] = {"/api/v1.2/about", "/api/v1.2/commands?x=1", "/api/v1.2/commands/7"};
    // GET must arrive with an empty body although it carries the same content-type header as the
    // other two.
    const char* bodies[] = {"", R"({"query": "q"})", R"({"status": "kill"})"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(methods[i]);
        EXPECT_EQ(reqs[i].method, methods[i]);
        EXPECT_EQ(reqs[i].target, targets[i]);
        EXPECT_EQ(reqs[i].Header("x-auth-token"), kToken);
        EXPECT_EQ(reqs[i].Header("content-type"), "application/json");
        EXPECT_EQ(reqs[i].Header("accept"), "application/json");
        EXPECT_EQ(reqs[i].body, bodies[i]);
    }
}

// One reply and the diagnostic it must cause. With a null key no error is expected, and sqlState
// and params are not looked at.
struct ReplyCase {
    const char* name;
    int status;
    std::string body;
    const char* key;  // nullptr: no error
    const char* sqlState;
    std::vector<std::string> params;
};
// gtest calls this to show a parameter; without it the struct would be printed as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class UtilsReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(UtilsReplies, ErrorObjectsAndBadBodiesBecomeDiagnostics) {
    const ReplyCase& c = GetParam();
    LocalHttpServer server([&c](const HttpRequest&) { return Reply(c.body, c.status); });
    for (int verb = 0; verb < 3; ++verb) {
        SCOPED_TRACE(verb);
        rapidjson::Document d;
        try {
            // One of the three calls runs in each pass. If it throws, the check after them is
            // skipped and the catch block decides.
            if (verb == 0) Utils::GetAsJson("api/x", d, kToken, server.Url(), nullptr, nullptr);
            if (verb == 1) Utils::PostAsJson("api/x", "{}", d, kToken, server.Url(), nullptr, nullptr);
            if (verb == 2) Utils::PutAsJson("api/x", "{}", d, kToken, server.Url(), nullptr, nullptr);
            EXPECT_EQ(c.key, nullptr) << "no error raised";
        } catch (const ErrorException& e) {
            // Stops the test on an unexpected error before the null key could be used to build a
            // string.
            ASSERT_NE(c.key, nullptr) << e.what();
            EXPECT_EQ(e.GetMessageKey(), simba_wstring(c.key));
            EXPECT_STREQ(e.GetSqlState(), c.sqlState);
            std::vector<std::string> params;
            // Converted to UTF-8 so that the whole list, its length and order included, can be
            // compared with the expected one.
            for (const auto& p : e.GetParameters()) params.push_back(p.GetAsUTF8());
            EXPECT_EQ(params, c.params);
        }
    }
}

// The page is 1026 characters long: 12 before the x's, 1000 of them and 14 after. It has to stay
// longer than Utils::kMaxQuotedReply, or the expected cut and the added dots would not apply.
const std::string kPage = "<html><body>" + std::string(1000, 'x') + "</body></html>";

// An error object wins over the HTTP status: 422 with one gives KServerError, while 400 without
// one gives KHttpStatus. A code that is absent or not a number becomes -1, so "7" in quotes is
// reported as -1, and when the message is not text the whole object is quoted, written without
// spaces. Error members inside a top-level array do not raise anything. An empty body with status
// 200 counts as broken JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtilsReplies,
    ::testing::Values(
        ReplyCase{"NullErrorIsNoError", 200, R"({"error": null, "status": "done"})", nullptr, "", {}},
        ReplyCase{"ArrayIsReturned", 200, R"([{"error": {"error_message": "x"}}])", nullptr, "", {}},
        ReplyCase{"ErrorObject", 422, R"({"error": {"error_code": 7, "error_message": "bad label"}})",
                  "KServerError", "08001", {"7", "bad label"}},
        ReplyCase{"ErrorWithoutCode", 200, R"({"error": {"error_message": "denied"}})", "KServerError", "08001",
                  {"-1", "denied"}},
        ReplyCase{"ErrorAsText", 200, R"({"error": "plain"})", "KServerError", "08001", {"-1", "plain"}},
        ReplyCase{"ErrorMembersOfWrongType", 200, R"({"error": {"error_code": "7", "error_message": 3}})",
                  "KServerError", "08001", {"-1", R"({"error_code":"7","error_message":3})"}},
        ReplyCase{"TooManyFilesIsOnlyLogged", 200,
                  R"({"error": {"error_code": 1, "error_message": "Too many files to process, 9000"}})", nullptr,
                  "", {}},
        ReplyCase{"HtmlPageIsCappedInTheDiagnostic", 404, kPage, "KHttpStatus", "HY000",
                  {"404", kPage.substr(0, Utils::kMaxQuotedReply) + "..."}},
        ReplyCase{"ErrorStatusWithoutErrorObjectNamesTheStatus", 400, R"({"status": "done"})", "KHttpStatus",
                  "HY000", {"400", R"({"status": "done"})"}},
        ReplyCase{"SuccessPageThatIsNotJson", 200, "<html></html>", "JSONParseFailure", "HY000", {"<html></html>"}},
        ReplyCase{"EmptyBody", 200, "", "JSONParseFailure", "HY000", {""}}),
    [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

TEST(UtilsHttp, CredentialRepliesAreNeverQuoted) {
    LocalHttpServer server([](const HttpRequest&) { return Reply("secret_key=SHOULD-NOT-LEAK"); });
    rapidjson::Document d;
    try {
        // With the default reply kind a body that is not JSON is quoted, as the
        // SuccessPageThatIsNotJson case shows; the Credentials argument is what keeps this one out
        // of the error.
        Utils::GetAsJson("api/creds", d, kToken, server.Url(), nullptr, nullptr, kelvane::ReplyKind::Credentials);
        FAIL();
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey(), simba_wstring("JSONParseFailure"));
        EXPECT_EQ(std::string(e.what()).find("SHOULD-NOT-LEAK"), std::string::npos);
        // A first parameter is still expected, and both it and the composed text are searched
        // because either could carry the body.
        EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8().find("SHOULD-NOT-LEAK"), std::string::npos);
    }
}

TEST(UtilsHttp, RefusedConnectionIsACurlError) {
    int port;
    {
        LocalHttpServer probe([](const HttpRequest&) { return Reply("{}"); });
        // Leaving the block destroys the probe and frees its port, so the address is well formed
        // but nothing listens on it.
        port = probe.Port();
    }
    rapidjson::Document d;
    try {
        Utils::GetAsJson("api/v1.2/about", d, kToken, "http://127.0.0.1:" + std::to_string(port) + "/", nullptr,
                         nullptr);
        FAIL();
    } catch (const ErrorException& e) {
        // The message names the endpoint that refused.
        EXPECT_EQ(e.GetMessageKey(), simba_wstring("KCurlConnectErr"));
        EXPECT_STREQ(e.GetSqlState(), "08S01");
        // The endpoint is named without the path of the request.
        EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8(), "http://127.0.0.1:" + std::to_string(port) + "/");
        EXPECT_FALSE(e.GetParameters().at(1).IsEmpty());
    }
}

// A dropped connection, or a service that accepts a request and never answers, fails the request
// with the transport's reason instead of hanging the caller (SQLExecute, SQLCancel).
TEST(UtilsHttp, DroppedAndStalledRequestsFailInsteadOfHanging) {
    // Kept so that the limits can be put back at the end; later tests would otherwise run with
    // one-second limits.
    kelvane::TransferLimits saved = Utils::GetTransferLimits();
    kelvane::TransferLimits quick = saved;
    quick.lowSpeedTimeSec = 1;
    quick.getTimeoutSec = 1;
    Utils::SetTransferLimits(quick);
    HttpReply stall = Reply("{}");
    // Far longer than the one-second limits, so a stalled request has to be ended by them.
    stall.delayMs = 20000;
    HttpReply drop = Reply("{}");
    drop.drop = true;
    for (const HttpReply& reply : {stall, drop}) {
        LocalHttpServer server([reply](const HttpRequest&) { return reply; });
        for (int verb = 0; verb < 3; ++verb) {
            SCOPED_TRACE(std::to_string(verb) + (reply.drop ? " drop" : " stall"));
            rapidjson::Document d;
            try {
                if (verb == 0) Utils::GetAsJson("api/x", d, kToken, server.Url(), nullptr, nullptr);
                if (verb == 1) Utils::PostAsJson("api/x", "{}", d, kToken, server.Url(), nullptr, nullptr);
                if (verb == 2) Utils::PutAsJson("api/x", "{}", d, kToken, server.Url(), nullptr, nullptr);
                // A non-fatal failure lets the loops go on and reach the call that restores the
                // limits; FAIL would return from the test.
                ADD_FAILURE() << "the request succeeded";
            } catch (const ErrorException& e) {
                // A connection dropped without an answer carries the same key as a refused
                // connect, a stall the general transfer key. The reason is read with back()
                // because it comes last in the parameters.
                EXPECT_EQ(e.GetMessageKey(), simba_wstring(reply.drop ? "KCurlConnectErr" : "KCurlErr"));
                EXPECT_FALSE(e.GetParameters().back().IsEmpty());
            }
        }
    }
    Utils::SetTransferLimits(saved);
}

// Through an HTTP proxy the request line carries the absolute URL, and the proxy credentials
// answer whichever scheme the proxy asks for (a ':' in the password survives Basic).
TEST(UtilsHttp, ProxyIsUsedWithSeparateUserAndPasswordInTheSchemeItAsksFor) {
    struct Case {
        const char* challenge;
        const char* expected;  // the start of the credentials sent in answer
    } cases[] = {
        {"Basic realm=\"p\"", "Basic dXNlcjpwYTpzcw=="},  // user:pa:ss
        {"Digest realm=\"p\", nonce=\"n1\", qop=\"auth\", algorithm=MD5", "Digest username=\"user\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        // Plays both rounds of the exchange: a request without proxy credentials gets 407 and the
        // challenge, and the repeated request that carries them gets the document.
        LocalHttpServer proxy([&c](const HttpRequest& r) {
            if (!r.Header("proxy-authorization").empty()) return Reply(R"({"provider": "none"})");
            HttpReply refused = Reply("");
            refused.status = 407;
            // The extra header is given as a raw line, so it brings its own CR LF.
            refused.extraHeaders = std::string("Proxy-Authenticate: ") + c.challenge + "\r\n";
            return refused;
        });
        ProxySettings settings("127.0.0.1", std::to_string(proxy.Port()), "user", "pa:ss", "HTTP");
        rapidjson::Document d;
        // The proxy answers in place of service.test, a name in a reserved domain, so the call
        // succeeds only if the request went to the proxy.
        Utils::GetAsJson("api/v1.2/about", d, kToken, "http://service.test/", &settings, nullptr);
        EXPECT_EQ(kelvane::json::ToText(d), R"({"provider":"none"})");
        // The refused attempt is recorded as well, so the last request is the one that carries the
        // credentials.
        auto reqs = proxy.Requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs.back().target, "http://service.test/api/v1.2/about");
        // Calling rfind with position 0 tests for a prefix. The rest of a Digest answer holds a
        // client nonce and a hash that change from run to run, so only its start can be compared.
        EXPECT_EQ(reqs.back().Header("proxy-authorization").rfind(c.expected, 0), 0u)
            << reqs.back().Header("proxy-authorization");
    }
}

TEST(UtilsHttp, BadProxyRecordFailsBeforeAnythingIsSent) {
    LocalHttpServer server([](const HttpRequest&) { return Reply("{}"); });
    struct Bad {
        const char* host;
        const char* port;
        const char* key;
    };
    // The port must be a number as a whole: 80x is refused even though it starts with digits, and
    // so is an empty port.
    for (const Bad& b : {Bad{"127.0.0.1", "80x", "KInvalidProxyPort"}, Bad{"127.0.0.1", "", "KInvalidProxyPort"},
                         Bad{"", "8080", "KInvalidProxyHost"}}) {
        ProxySettings settings(b.host, b.port, "", "", "HTTP");
        rapidjson::Document d;
        try {
            Utils::GetAsJson("api/x", d, kToken, server.Url(), &settings, nullptr);
            ADD_FAILURE() << b.key;
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey(), simba_wstring(b.key));
            EXPECT_STREQ(e.GetSqlState(), "28000");
        }
    }
    // The server was listening all along, so an empty list shows that a bad record does not lead
    // to a direct request either.
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace

// The application's login and connection timeouts bound each request to a stalled service and
// fail it with HYT00 naming the endpoint; once the login deadline has passed nothing more is sent.
TEST(UtilsHttp, ApplicationTimeoutsBoundRequestsWithHYT00) {
    HttpReply stall = Reply("{}");
    stall.delayMs = 20000;
    LocalHttpServer server([stall](const HttpRequest&) { return stall; });
    // A value of 0 leaves that limit out. In the last case the login limit of 1 second is below
    // the connection limit of 5, so it ends the request and decides the key.
    struct Case {
        const char* name;
        long perRequestSec;
        long loginSec;
        const char* key;
    } kCases[] = {
        {"connection timeout", 1, 0, "KConnectionTimeout"},
        {"login timeout", 0, 1, "KLoginTimeout"},
        {"login shorter than connection", 5, 1, "KLoginTimeout"},
    };
    for (const Case& c : kCases) {
        for (int verb = 0; verb < 3; ++verb) {
            SCOPED_TRACE(std::string(c.name) + " verb " + std::to_string(verb));
            // Created anew for each request, because the login deadline runs from the creation of
            // the scope: a single scope for the three verbs would leave the second one no time.
            kelvane::RequestTimeoutScope scope(c.perRequestSec, c.loginSec);
            const auto start = std::chrono::steady_clock::now();
            rapidjson::Document d;
            try {
                if (verb == 0) Utils::GetAsJson("api/x", d, kToken, server.Url(), nullptr, nullptr);
                if (verb == 1) Utils::PostAsJson("api/x", "{}", d, kToken, server.Url(), nullptr, nullptr);
                if (verb == 2) Utils::PutAsJson("api/x", "{}", d, kToken, server.Url(), nullptr, nullptr);
                ADD_FAILURE() << "the request succeeded";
            } catch (const ErrorException& e) {
                EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), c.key);
                EXPECT_STREQ(e.GetSqlState(), "HYT00");
                EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8(), server.Url());
                // The second parameter is the limit in seconds that took effect, which is 1 in all
                // three cases.
                EXPECT_EQ(e.GetParameters().at(1).GetAsUTF8(), "1");
                // A limit that ended a transfer: the Oracle clients report it as a timed-out answer.
                const auto* typed = dynamic_cast<const kelvane::TransferError*>(&e);
                ASSERT_NE(typed, nullptr);
                EXPECT_EQ(typed->Failure(), kelvane::TransferFailure::Timeout);
                EXPECT_EQ(typed->Code(), CURLE_OPERATION_TIMEDOUT);
            }
            // Well under the 20-second stall, which shows that the limit ended the request and not
            // the server's late answer.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        }
    }
    // Past the login deadline the next request fails before it is sent.
    const std::size_t sent = server.Requests().size();
    {
        kelvane::RequestTimeoutScope scope(0, 1);
        // Sleeps 100 ms past the one-second login limit, so the deadline has gone by before the
        // first request of this scope.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        rapidjson::Document d;
        try {
            Utils::GetAsJson("api/x", d, kToken, server.Url(), nullptr, nullptr);
            ADD_FAILURE() << "the request succeeded";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "KLoginTimeout");
            // Nothing was sent: no transfer ended, so no Oracle client takes it for an answer.
            const auto* typed = dynamic_cast<const kelvane::TransferError*>(&e);
            ASSERT_NE(typed, nullptr);
            EXPECT_EQ(typed->Failure(), kelvane::TransferFailure::Timeout);
            EXPECT_EQ(typed->Code(), 0);
        }
    }
    EXPECT_EQ(server.Requests().size(), sent);
    // Outside every scope the built-in limits apply again: the passed deadline is gone.
    LocalHttpServer quick([](const HttpRequest&) { return Reply("{}"); });
    rapidjson::Document d;
    EXPECT_NO_THROW(Utils::GetAsJson("api/x", d, kToken, quick.Url(), nullptr, nullptr));
}

namespace {

// One status request (Utils::GetWithInlineRows) to a server that answers with reply.
struct StatusRequest {
    explicit StatusRequest(std::string reply)
        : server([reply = std::move(reply)](const HttpRequest&) { return Reply(reply); }) {}
    // Fetches the reply and locates its rows in one call; afterwards rows.begin and rows.end are
    // offsets into body, with end not included.
    void Run() { Utils::GetWithInlineRows(http, "api/status", body, rest, rows, document, kToken, server.Url()); }

    // Declared before http so that it is destroyed after it: the client side is gone before the
    // server stops.
    LocalHttpServer server;
    kelvane::HttpTransfer http{nullptr, nullptr};
    std::string body, rest;
    kelvane::InlineRows rows;
    rapidjson::Document document;
};

}  // namespace

// The status reply may carry inline rows of any size a result holds: the bound of service replies
// lets the reply pass where the bound falls inside its rows (the member the parser takes), and
// holds for the reply apart from its rows. The body is reserved once from the Content-Length.
TEST(UtilsHttp, InlineRowsPassTheReplyBoundAndNothingElseDoes) {
    const kelvane::TransferLimits saved = Utils::GetTransferLimits();
    kelvane::TransferLimits small = saved;
    // Smaller than both the rows (6000 bytes) and the filler (3000 bytes), so each case is decided
    // by which bytes count towards the bound.
    small.maxServiceReplyBytes = 1000;
    Utils::SetTransferLimits(small);
    // The raw literal keeps the backslashes, so each row is the 8 characters of its JSON-escaped
    // form, and 750 of them make exactly 6000 bytes.
    std::string rows;
    while (rows.size() < 6000) rows += R"(1\tabc\n)";
    const std::string other(3000, 'x');
    struct Case {
        const char* name;
        std::string body;
        const char* key;  // nullptr: read
    };
    const Case cases[] = {
        {"RowsPastTheBound", R"({"status": "done", "inline": true, "results": ")" + rows + R"("})", nullptr},
        {"RowsUnderAnEscapedName", R"({"status": "done", "res\u0075lts": ")" + rows + R"("})", nullptr},
        {"NoRows", R"({"status": "done", "qlog": ")" + other + R"("})", "KReplyTooLarge"},
        {"LargeMemberBeforeTheRows", R"({"qlog": ")" + other + R"(", "results": ")" + rows + R"("})",
         "KReplyTooLarge"},
        {"LargeMemberAfterTheRows", R"({"results": ")" + rows + R"(", "qlog": ")" + other + R"("})",
         "KReplyTooLarge"},
        {"RowsInAMemberTheParserDoesNotTake", R"({"results": null, "results": ")" + rows + R"("})",
         "KReplyTooLarge"},
        {"RowsInANestedObject", R"({"status": {"results": ")" + rows + R"("}})", "KReplyTooLarge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRequest request(c.body);
        try {
            request.Run();
            ASSERT_EQ(c.key, nullptr) << "no error raised";
            ASSERT_TRUE(request.rows.found);
            // The range covers the text between the quotes, still escaped, which is why it equals
            // rows unchanged.
            EXPECT_EQ(request.body.substr(request.rows.begin, request.rows.end - request.rows.begin), rows);
            // Equal capacity and size point to a single exact reservation, as growing step by step
            // would normally leave spare room. This relies on a new StatusRequest per case, since
            // a reused body could keep its earlier capacity.
            EXPECT_EQ(request.body.capacity(), c.body.size());
        } catch (const ErrorException& e) {
            ASSERT_NE(c.key, nullptr) << e.what();
            EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), c.key);
            EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8(), "1000");
        }
    }
    Utils::SetTransferLimits(saved);
}

// A status reply that is not JSON is quoted as it came, its rows included.
TEST(UtilsHttp, MalformedReplyWithInlineRowsIsQuotedAsReceived) {
    // The comma before the closing brace makes the JSON invalid only after the rows have gone by,
    // so the message must come from the complete text and not from what is left without the rows.
    const std::string reply = R"({"status": "done", "results": "1\tabc\n", "inline": true,})";
    StatusRequest request(reply);
    try {
        request.Run();
        FAIL() << "no error raised";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "JSONParseFailure");
        // The reply is short enough to be quoted without the cut that the long HTML page gets.
        EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8(), reply);
    }
}
