// Command execution against a scripted service on loopback: submission, the completion wait,
// status retries, failed commands, cancel (also during the submission), and result delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <rapidjson/document.h>

#include "DataEngine/KResult.h"
#include "base/ErrorException.h"
#include "kelvane/HiveInterface.h"
#include "kelvane/KQuery.h"
#include "kelvane/ResultSet.h"
#include "support/EngineSettings.h"
#include "support/LocalHttpServer.h"
#include "s3/CaptureLogger.h"
#include "dsi/DSIMessageSource.h"
#include "win32/DriverComponent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelvane;
using KelvaneODBC::KResult;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LocalHttpServer;

namespace {

std::string Key(const ErrorException& e) { return e.GetMessageKey().GetAsUTF8(); }

std::vector<int> g_pauses;
std::mutex g_pauseMutex;
void RecordPause(int ms) {
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    g_pauses.push_back(ms);
}

// A service that answers one command at a time from a script: the statuses of the successive
// polls, then the final reply members.
struct FakeService {
    std::mutex mutex;
    std::vector<std::string> statuses{"done"};
    std::string finalReply = R"("inline": true, "results": "1\tone\n2\ttwo\n")";
    std::string qlog = R"({\"KELV-QUERY-SCHEMA\": [{\"ColumnName\": \"n\", \"ColumnType\": \"int\"}, )"
                       R"({\"ColumnName\": \"s\", \"ColumnType\": \"varchar(10)\"}]})";
    int failingPolls = 0;        // status requests answered with failingReply first
    HttpReply failingReply{503, R"({"status": "done"})"};
    int pollDelayMs = 0;          // delay of every poll after the first
    HttpReply killReply = HttpReply{200, R"({"status": "cancelled"})"};
    int logsStatus = 200;
    int submitDelayMs = 0;
    bool holdUntilKilled = false;
    int nextId = 100;
    std::atomic<int> polls{0};           // status requests answered as such
    std::atomic<int> statusRequests{0};  // every status (and result-location) request
    std::atomic<int> kills{0};
    std::atomic<bool> killed{false};

    HttpReply Handle(const HttpRequest& req) {
        HttpReply r;
        const std::string& t = req.target;
        if (t.find("/api/v1.2/about") == 0) {
            r.body = R"({"provider": "local"})";
        } else if (req.method == "POST") {
            r.delayMs = submitDelayMs;
            std::lock_guard<std::mutex> lock(mutex);
            killed = false;
            r.body = "{\"id\": " + std::to_string(nextId++) + "}";
        } else if (req.method == "PUT") {
            ++kills;
            killed = true;
            r = killReply;
        } else if (t.find("/logs") != std::string::npos) {
            r.contentType = "text/plain";
            r.status = logsStatus;
            r.body = "Command submitted\nFAILED: SemanticException table nope not found\nmore\n";
        } else {
            std::lock_guard<std::mutex> lock(mutex);
            ++statusRequests;
            if (failingPolls > 0) {
                --failingPolls;
                return failingReply;
            }
            const int n = polls++;
            if (n > 0) r.delayMs = pollDelayMs;
            std::string status;
            if (killed) {
                status = "cancelled";
            } else if (holdUntilKilled) {
                status = "running";
            } else {
                status = n < static_cast<int>(statuses.size()) ? statuses[n] : statuses.back();
            }
            r.body = "{\"status\": \"" + status + "\", \"qlog\": \"" + qlog + "\"";
            if (status == "done" || status == "error") r.body += ", " + finalReply;
            r.body += "}";
        }
        return r;
    }
};

struct CommandFixture : ::testing::Test {
    FakeService service;
    std::unique_ptr<LocalHttpServer> server;
    Simba::Support::NullLogger logger;
    std::unique_ptr<Interface> hive;

    TransferLimits savedLimits = GetTransferLimits();

    void SetUp() override {
        // Short retry pauses and kill limit, so faults show in a test's time.
        TransferLimits quick = savedLimits;
        quick.retryPauseMs = 10;
        quick.killTimeoutSec = 1;
        SetTransferLimits(quick);
        g_pauses.clear();
        KQuery::SetPauseHookForTests(RecordPause);
        server = std::make_unique<LocalHttpServer>([this](const HttpRequest& r) { return service.Handle(r); });
        std::string u = server->Url();
        auto s = testsupport::EngineSettings(u.substr(0, u.size() - 1), &logger);
        s.useS3 = false;
        hive = std::make_unique<HiveInterface>(s);
        hive->SetOdbc3(true);
    }
    void TearDown() override {
        KQuery::SetPauseHookForTests(nullptr);
        SetTransferLimits(savedLimits);
    }

    // The pause before the first retry of a request (doubled for each further one).
    void SetRetryPause(long ms) {
        TransferLimits limits = GetTransferLimits();
        limits.retryPauseMs = ms;
        SetTransferLimits(limits);
    }

    // The next commands run until killed; the submission and every poll after the first are
    // answered after these delays. Counts start afresh.
    void HoldCommands(int submitDelayMs, int pollDelayMs = 0) {
        service.submitDelayMs = submitDelayMs;
        service.pollDelayMs = pollDelayMs;
        service.holdUntilKilled = true;
        service.polls = 0;
        service.kills = 0;
    }

    // Runs the query while another thread cancels it once cancelAfter says so; returns the
    // seconds from the cancel to the end of the execution, and the SQLSTATE it ended with.
    template <class When> std::pair<double, std::string> RunAndCancel(KQuery& q, When cancelAfter) {
        auto result = DirectResult();
        std::atomic<bool> cancelled{false};
        std::chrono::steady_clock::time_point cancelAt;
        std::thread canceller([&] {
            while (!cancelAfter()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            cancelAt = std::chrono::steady_clock::now();
            cancelled = true;
            q.Cancel();
        });
        std::string state = "none";
        try {
            q.ExecuteQuery("SELECT sleep", result.get());
        } catch (const ErrorException& e) {
            state = e.GetSqlState();
        }
        canceller.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelAt).count();
        return {seconds, state};
    }

    // Runs a direct execution into result; returns the key of the error it ended with ("" for none).
    std::string RunDirect(const char* query, KResult& result) {
        KQuery q(hive.get(), &logger);
        q.SetDirectExecution(true);
        try {
            q.ExecuteQuery(query, &result);
        } catch (const ErrorException& e) {
            lastError = e.GetParameters().empty() ? "" : e.GetParameters().at(0).GetAsUTF8();
            return Key(e);
        }
        return "";
    }
    std::string lastError;  // the first parameter of the error RunDirect caught

    std::unique_ptr<KResult> DirectResult() {
        return std::make_unique<KResult>(std::make_unique<ResultSet>(), &logger, true, hive.get(), true);
    }
    std::vector<HttpRequest> Requests(const char* method) {
        std::vector<HttpRequest> out;
        for (auto& r : server->Requests()) {
            if (r.method == method) out.push_back(r);
        }
        return out;
    }
};

}  // namespace

TEST_F(CommandFixture, DirectExecutionPollsReadsTheSchemaAndTheRows) {
    service.statuses = {"waiting", "running", "running", "done"};
    KQuery q(hive.get(), &logger);
    q.SetDirectExecution(true);
    auto result = DirectResult();
    q.ExecuteQuery("SELECT n, s FROM t", result.get());
    EXPECT_EQ(q.GetState(), QUERY_IDLE);
    EXPECT_EQ(g_pauses, (std::vector<int>{50, 50, 50}));
    ASSERT_EQ(result->GetSelectColumns()->GetColumnCount(), 2);
    EXPECT_EQ(result->GetSelectColumns()->GetColumn(1)->GetColumnMetadata().m_typeName.GetAsUTF8(), "string");
    EXPECT_EQ(result->GetRowCount(), 2);
    const auto posts = Requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("SELECT n, s FROM t"), std::string::npos);
    for (auto& r : Requests("GET")) {
        if (r.target.find("/api/v1.2/commands/") == 0) {
            EXPECT_EQ(r.target, "/api/v1.2/commands/100/status_with_results?raw=true");
        }
    }
}

// A failed status request is tried again up to five more times, whatever failed (a reply without
// a text status, one that is not JSON, an error page, a dropped connection, the service's error),
// except the service's error about a command that failed. Polling on a reply without a status
// would never end, so the last failure is the statement's error.
TEST_F(CommandFixture, StatusRequestIsRetriedAfterAnyFailure) {
    SetRetryPause(1);
    HttpReply dropped;
    dropped.drop = true;
    const std::string serviceError = R"("error": {"error_code": 7, "error_message": "busy"})";
    struct Case {
        const char* what;
        HttpReply reply;
        const char* key;
        bool retried;
    } cases[] = {
        {"no status", HttpReply{200, R"({"qlog": null})"}, "QueryStatusMissing", true},
        {"status not text", HttpReply{200, R"({"status": ["done"]})"}, "KUnexpectedReply", true},
        {"not JSON", HttpReply{200, "<html>busy</html>", "text/html"}, "JSONParseFailure", true},
        {"unavailable", HttpReply{503, R"({"status": "done"})"}, "KHttpStatus", true},
        {"error page", HttpReply{404, "<html>gone</html>", "text/html"}, "KHttpStatus", true},
        // libcurl itself sends a request again once when a kept connection turns out closed: the
        // dropped case is counted apart below.
        {"service error", HttpReply{500, "{\"status\": \"running\", " + serviceError + "}"}, "KServerError", true},
        {"service error of a failed command", HttpReply{200, "{\"status\": \"error\", " + serviceError + "}"},
         "KServerError", false},
    };
    for (const Case& c : cases) {
        for (const int failures : {5, 6}) {
            SCOPED_TRACE(std::string(c.what) + " x" + std::to_string(failures));
            service.failingReply = c.reply;
            service.failingPolls = failures;
            service.polls = 0;
            service.statusRequests = 0;
            auto result = DirectResult();
            const bool recovers = c.retried && failures <= 5;
            EXPECT_EQ(RunDirect("SELECT 1", *result), recovers ? "" : c.key);
            if (recovers) EXPECT_EQ(result->GetRowCount(), 2);
            EXPECT_EQ(service.statusRequests.load(), c.retried ? 6 : 1);
        }
    }
    // Dropped connections: five are outlasted; more than the attempts (and libcurl's own second
    // try on a kept connection) fail the statement.
    service.failingReply = dropped;
    for (const int failures : {5, 12}) {
        SCOPED_TRACE(failures);
        service.failingPolls = failures;
        service.polls = 0;
        service.statusRequests = 0;
        auto result = DirectResult();
        EXPECT_EQ(RunDirect("SELECT 1", *result), failures == 5 ? "" : "KCurlConnectErr");
        EXPECT_LE(service.statusRequests.load(), failures == 5 ? 6 : 12);
    }
}

// A refused connection is retried like any failure; each attempt is one request (the transfer
// adds no retries of its own).
TEST_F(CommandFixture, RefusedConnectionIsTriedSixTimes) {
    struct Retargeted : HiveInterface {
        using HiveInterface::HiveInterface;
        void Retarget(const std::string& endpoint, Simba::Support::ILogger* logger) {
            m_endpoint = endpoint;
            m_logger = logger;
        }
    };
    // A socket bound but not listening: every connection to its port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    std::string u = server->Url();
    auto settings = testsupport::EngineSettings(u.substr(0, u.size() - 1), &logger);
    settings.useS3 = false;
    Retargeted service(settings);
    s3test::CaptureLogger captured;
    service.Retarget(refused, &captured);
    StatusReply status;
    try {
        service.GetQueryStatusWithResult(100, status);
        ADD_FAILURE();
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "KCurlConnectErr");
    }
    ::close(fd);
    const std::string log = captured.Text();
    std::size_t retries = 0;
    for (std::size_t p = log.find("trying again"); p != std::string::npos; p = log.find("trying again", p + 1)) ++retries;
    EXPECT_EQ(retries, 5u) << log;
}

// The result location is tried again after any failure but the service's error.
TEST_F(CommandFixture, ResultLocationIsRetriedAfterAnyFailureButAServiceError) {
    SetRetryPause(1);
    struct Case {
        HttpReply reply;
        int failures;
        const char* key;
        int requests;
    } cases[] = {
        {HttpReply{503, "{}"}, 5, "", 6},
        {HttpReply{503, "{}"}, 6, "KHttpStatus", 6},
        {HttpReply{200, "not json"}, 5, "", 6},
        {HttpReply{200, R"({"error": {"error_code": 9, "error_message": "no results"}})"}, 5, "KServerError", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body + " x" + std::to_string(c.failures));
        service.failingReply = c.reply;
        service.failingPolls = c.failures;
        service.statusRequests = 0;
        rapidjson::Document reply;
        std::string key;
        try {
            hive->GetResultLocation(100, reply);
        } catch (const ErrorException& e) {
            key = Key(e);
        }
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(service.statusRequests.load(), c.requests);
    }
}

// The query timeout ends the retries of a failing status request at once: the statement ends
// with HYT00 and the command is killed.
TEST_F(CommandFixture, QueryTimeoutEndsTheRetriesOfTheStatusRequest) {
    SetRetryPause(2000);  // five retries would take far longer than the timeout
    service.holdUntilKilled = true;
    service.failingPolls = 100;
    KQuery q(hive.get(), &logger);
    q.SetDirectExecution(true);
    q.SetTimeout(1);
    auto result = DirectResult();
    const auto start = std::chrono::steady_clock::now();
    try {
        q.ExecuteQuery("SELECT sleep", result.get());
        ADD_FAILURE();
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "KQueryTimeout");
        EXPECT_STREQ(e.GetSqlState(), "HYT00");
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.5);
    EXPECT_EQ(service.kills.load(), 1);
}

TEST_F(CommandFixture, FailedCommandReportsItsLogLine) {
    service.statuses = {"running", "error"};
    KQuery q(hive.get(), &logger);
    q.SetDirectExecution(true);
    auto result = DirectResult();
    try {
        q.ExecuteQuery("SELECT * FROM nope", result.get());
        ADD_FAILURE();
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "KUnknownError");
        EXPECT_STREQ(e.GetSqlState(), "HY000");
        ASSERT_EQ(e.GetParameters().size(), 2u);
        EXPECT_EQ(e.GetParameters()[0].GetAsUTF8(), server->Url() + "v2/analyze?command_id=100");
        EXPECT_EQ(e.GetParameters()[1].GetAsUTF8().substr(0, 46), "FAILED: SemanticException table nope not found");
    }
    EXPECT_EQ(q.GetState(), QUERY_FAILED);
}

TEST_F(CommandFixture, UnreadableLogLeavesTheCommandsOwnError) {
    // The failed log request is only logged: the command's failure (with its analysis link) is what
    // the application sees.
    service.statuses = {"error"};
    service.finalReply = R"("inline": false)";
    service.logsStatus = 500;
    KQuery q(hive.get(), &logger);
    q.SetDirectExecution(true);
    auto result = DirectResult();
    try {
        q.ExecuteQuery("SELECT * FROM nope", result.get());
        ADD_FAILURE();
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "KUnknownError");
        EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8(), server->Url() + "v2/analyze?command_id=100");
    }
}

TEST_F(CommandFixture, RepliesWithoutRowsAreErrors) {
    struct Case {
        const char* reply;
        const char* key;
    };
    const Case cases[] = {
        {R"("inline": false)", "KResultsMissing"},
        {R"("inline": true)", "KResultsMissing"},
        {R"("inline": false, "error": {"error_code": 500, "error_message": "results lost"})", "KServerError"},
        {R"("inline": false, "result_location": ["s3://b/k"])", "UnsupportedCloudStorageType"},
    };
    for (const Case& c : cases) {
        service.finalReply = c.reply;
        service.polls = 0;
        auto result = DirectResult();
        EXPECT_EQ(RunDirect("SELECT 1", *result), c.key) << c.reply;
    }
}

TEST_F(CommandFixture, TruncatedInlineRowsWithoutStorageAreKeptAndFlagged) {
    service.finalReply =
        R"("inline": true, "results": "1\tone\n2\ttwo\r\n<font color=red>Results are limited by 2 rows.</font>\n")";
    KQuery q(hive.get(), &logger);
    q.SetDirectExecution(true);
    auto result = DirectResult();
    q.ExecuteQuery("SELECT 1", result.get());
    EXPECT_TRUE(result->IsTruncated());
    EXPECT_EQ(result->GetRowCount(), 2);
}

// A cut inside a row leaves a partial line before the marker: only the rows the service says it
// sent are returned, never the partial one (whatever its field count).
TEST_F(CommandFixture, TruncatedInlineTextKeepsOnlyTheRowsSent) {
    struct Case {
        const char* results;
        int64_t rows;
    };
    const Case cases[] = {
        {R"(1\tone\n2\ttw\r\n<font color=red>Results are limited by 1 rows.</font>\n)", 1},
        {R"(1\tone\n2\r\n<font color=red>Results are limited by 1 rows.</font>\n)", 1},
        {R"(1\tone\n2\ttwo\n\r\n<font color=red>Results are limited by 2 rows.</font>\n)", 2},
        {R"(1\tone\n2\ttwo\r\n<font color=red>Results are limited by rows.</font>\n)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.results);
        service.finalReply = std::string(R"("inline": true, "results": ")") + c.results + "\"";
        KQuery q(hive.get(), &logger);
        q.SetDirectExecution(true);
        auto result = DirectResult();
        q.ExecuteQuery("SELECT 1", result.get());
        EXPECT_TRUE(result->IsTruncated());
        EXPECT_EQ(result->GetRowCount(), c.rows);
    }
}

// Inline rows are split and unescaped in one pass where they lie in the reply; whatever the text
// holds, the rows (or the error) are those of the parsed string split the plain way.
TEST_F(CommandFixture, InlineRowsEqualThoseOfTheParsedText) {
    const char* const cases[] = {
        R"(1\tone\n2\ttwo\n)",
        R"(1\t\\N\n\\N\t\n)",                           // NULL markers and an empty field
        R"(1\ta\r\n2\tb\r\n3\tc)",                      // CR LF line ends, last line unterminated
        R"(1\ta\\n\\t\n2\t\\\\\n)",                     // escaped backslashes before n and t
        R"(1\t\"q\" \/ \u00e9\u20ac\ud83d\ude00\n)",    // other escapes
        R"(1\u0009b\n)",                                // a tab written as \u0009 separates fields
        R"(1\u0001a\tb\n2\u0001c\n)",                   // 0x01 then delimits the fields
        R"(1\tone\n\n)",                                // an empty last line is no row
        R"(1\tone\n2\n3\tthree\n)",                     // a line of another field count
        R"(1\tone\t1\n)",
        R"(1\tnot cut.</font>\n)",
        R"(\n)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto rows = [](KResult& r) {
            std::vector<std::string> out;
            for (size_t i = 0; i < r.GetResultSet()->GetRowCount(); ++i) {
                out.push_back(std::string(r.GetResultSet()->GetFieldText(i, 0)) + "|" +
                              std::string(r.GetResultSet()->GetFieldText(i, 1)));
            }
            return out;
        };
        std::vector<std::string> expected;
        {
            rapidjson::Document d;
            const std::string doc = std::string("[\"") + text + "\"]";
            ASSERT_FALSE(d.Parse(doc.c_str(), doc.size()).HasParseError());
            auto rs = std::make_unique<ResultSet>();
            rs->AddColumn("n", "int");
            rs->AddColumn("s", "string");
            KResult reference(std::move(rs), &logger, true, nullptr, false);
            std::string parsed(d[0].GetString(), d[0].GetStringLength());
            try {
                reference.AddRows(parsed);
                expected = rows(reference);
            } catch (const ErrorException& e) {
                expected = {Key(e)};
            }
        }
        service.finalReply = std::string(R"("inline": true, "results": ")") + text + "\"";
        auto result = DirectResult();
        const std::string error = RunDirect("SELECT 1", *result);
        EXPECT_EQ(error.empty() ? rows(*result) : std::vector<std::string>{error}, expected);
        EXPECT_FALSE(result->IsTruncated());
    }
}

// An inline result whose last line has no line end keeps that line as a row and is noted (the
// execution warns that it may have been cut), on the one-pass path and on the plain one; rows the
// service cut with its note carry their own warning instead.
TEST_F(CommandFixture, InlineRowsWithoutAFinalLineEndAreNoted) {
    struct Case {
        const char* results;
        int64_t rows;
        bool unterminated;
    };
    const Case cases[] = {
        {R"(1\tone\n2\ttwo)", 2, true},
        {R"(1\tone\n2\ttwo\n)", 2, false},
        {R"(1\tone\n2\ttw\\n)", 2, true},   // a backslash and n
        {R"(1\tone\n2\ttw\\\n)", 2, false},  // a backslash, then the line end
        {R"(1\tone\n2\ttwo\r)", 2, true},
        {R"(1\u0001one\n2\u0001two)", 2, true},
        {R"(1\u0001one\n2\u0001two\u000a)", 2, false},
        {R"(1\tone\n2\ttwo\r\n<font color=red>Results are limited by 2 rows.</font>\n)", 2, false},
        {R"(\n)", 0, false},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.results);
        service.finalReply = std::string(R"("inline": true, "results": ")") + c.results + "\"";
        auto result = DirectResult();
        ASSERT_EQ(RunDirect("SELECT 1", *result), "");
        EXPECT_EQ(result->GetRowCount(), c.rows);
        EXPECT_EQ(result->EndsUnterminated(), c.unterminated);
    }
}

// Rows whose escapes a JSON parser refuses make the reply unreadable, as any malformed reply.
TEST_F(CommandFixture, InlineRowsWithAMalformedEscapeAreAnUnreadableReply) {
    for (const char* text : {R"(1\tone\x\n)", R"(1\t\ud800\n)"}) {
        SCOPED_TRACE(text);
        service.finalReply = std::string(R"("inline": true, "results": ")") + text + "\"";
        auto result = DirectResult();
        EXPECT_EQ(RunDirect("SELECT 1", *result), "JSONParseFailure");
    }
}

TEST_F(CommandFixture, UpdateStatementsReadNoSchemaAndNoRows) {
    service.finalReply = R"("inline": false)";  // would be an error if rows were read
    KQuery q(hive.get(), &logger);
    q.SetDirectExecution(true);
    auto result = DirectResult();
    EXPECT_NO_THROW(q.ExecuteQuery("  insert into t values (1)", result.get()));
    EXPECT_EQ(result->GetSelectColumns()->GetColumnCount(), 0);
}

TEST_F(CommandFixture, CancelKillsTheRunningCommandAndTheNextRunIsClean) {
    service.holdUntilKilled = true;
    KQuery q(hive.get(), &logger);
    q.SetDirectExecution(true);
    auto result = DirectResult();
    std::thread canceller([&] {
        while (service.polls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        q.Cancel();
    });
    try {
        q.ExecuteQuery("SELECT sleep", result.get());
        ADD_FAILURE();
    } catch (const ErrorException& e) {
        EXPECT_STREQ(e.GetSqlState(), "HY008");
    }
    canceller.join();
    EXPECT_EQ(service.kills.load(), 1);
    const auto puts = Requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target, "/api/v1.2/commands/100");
    EXPECT_EQ(puts[0].body, R"({"status": "kill"})");
    // A cancel after the command ended changes nothing, and the next run is not cancelled.
    q.Cancel();
    service.holdUntilKilled = false;
    service.polls = 0;
    auto again = DirectResult();
    EXPECT_NO_THROW(q.ExecuteQuery("SELECT 1", again.get()));
    EXPECT_EQ(again->GetRowCount(), 2);
    EXPECT_EQ(service.kills.load(), 1);
}

// The probe that learns the result columns when a statement is prepared is killed as soon as its
// schema is read, unless the execution waits for that very command.
TEST_F(CommandFixture, PrepareProbeIsKilledUnlessTheExecutionReusesIt) {
    struct Case {
        const char* what;
        bool noParameters;
        bool limitProbe;
        const char* status;
        int kills;
    } cases[] = {
        {"statement with parameters", false, false, "running", 1},
        {"row-limited probe", true, true, "running", 1},
        {"reused by the execution", true, false, "running", 0},
        {"probe already done", false, false, "done", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.statuses = {c.status};
        service.polls = 0;
        service.kills = 0;
        KQuery q(hive.get(), &logger);
        q.SetNoParameters(c.noParameters);
        q.SetLimitProbe(c.limitProbe);
        ResultSet columns;
        q.GetQueryMetadata("SELECT n, s FROM t", &columns);
        EXPECT_EQ(columns.GetColumnCount(), 2u);
        EXPECT_EQ(service.kills.load(), c.kills);
        if (c.kills > 0) EXPECT_EQ(Requests("PUT").back().target, "/api/v1.2/commands/" + std::to_string(q.GetCommandId()));
        // A cancel after the prepare finds nothing to stop.
        q.Cancel();
        EXPECT_EQ(service.kills.load(), c.kills);
    }
}

TEST_F(CommandFixture, CancelEndsAStalledRequestAndKillsTheCommand) {
    // A slow submission is let finish (the service may run the command already: only its id lets
    // it be stopped), then the command is killed; a stalled poll is aborted at once and the
    // command killed.
    struct Case {
        const char* what;
        int submitDelayMs;
        int pollDelayMs;
        double seconds;  // from the cancel to the end of the statement, at most
    } cases[] = {
        {"submission", 1000, 0, 2.0},
        {"poll", 0, 20000, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldCommands(c.submitDelayMs, c.pollDelayMs);
        const size_t before = server->Requests().size();
        KQuery q(hive.get(), &logger);
        q.SetDirectExecution(true);
        auto outcome = RunAndCancel(q, [&] {
            // Cancel once the stalled request has reached the service.
            const auto reqs = server->Requests();
            return reqs.size() > before + (c.submitDelayMs ? 0 : 1) &&
                   (c.submitDelayMs ? reqs.back().method == "POST" : service.polls.load() >= 2);
        });
        EXPECT_EQ(outcome.second, "HY008");
        EXPECT_LT(outcome.first, c.seconds);
        EXPECT_EQ(service.kills.load(), 1);
        const auto puts = Requests("PUT");
        ASSERT_FALSE(puts.empty());
        EXPECT_EQ(puts.back().target, "/api/v1.2/commands/" + std::to_string(service.nextId - 1));
    }
}

TEST_F(CommandFixture, FailedKillIsAWarningAndTheStatementStillEnds) {
    HttpReply dropped;
    dropped.drop = true;
    HttpReply page{500, "<html><body>Internal error</body></html>", "text/html"};
    HttpReply hung{200, "{}"};
    hung.delayMs = 20000;
    // The warning quotes the failure's text, not its message key.
    Simba::DSI::DSIMessageSource& messages = Simba::DSI::DSIMessageSource::Instance();
    messages.RegisterMessages("KMessages", KELVANE_COMPONENT_ID, "KelvaneODBC");
    messages.SetMessageFolder(std::string(KELVANE_TEST_DATA_DIR) + "/../src/driver/messages");
    const std::pair<HttpReply, const char*> kills[] = {
        {dropped, "The request to the service at http://127.0.0.1:"},
        {page, "The service answered with HTTP status 500: <html>"},
        {hung, "The request to http://127.0.0.1:"},
    };
    for (const auto& [kill, quoted] : kills) {
        SCOPED_TRACE(kill.status);
        service.killReply = kill;
        service.holdUntilKilled = true;
        service.polls = 0;
        KQuery q(hive.get(), &logger);
        q.SetDirectExecution(true);
        auto outcome = RunAndCancel(q, [&] { return service.polls.load() >= 2; });
        EXPECT_EQ(outcome.second, "HY008");
        EXPECT_LT(outcome.first, GetTransferLimits().killTimeoutSec + 1.0);
        auto warning = q.TakeCancelWarning();
        ASSERT_TRUE(warning);
        EXPECT_STREQ(warning->GetSqlState(), "01000");
        EXPECT_EQ(Key(*warning), "KKillFailed");
        ASSERT_EQ(warning->GetParameters().size(), 2u);
        const std::string text = warning->GetParameters()[1].GetAsUTF8();
        EXPECT_EQ(text.rfind(quoted, 0), 0u) << text;
    }
}

// A submission stopped by a cancel or the query timeout gets a short grace to answer, since only its
// answer names the command to kill. An answer within it leads to the kill by id; without one the
// submission is abandoned at the grace's end, nothing is killed, the error names no command, and a
// warning says that the command may run on.
TEST_F(CommandFixture, UnansweredSubmissionIsAbandonedAfterTheGraceWithAWarning) {
    TransferLimits limits = GetTransferLimits();
    limits.submissionGraceSec = 2;
    SetTransferLimits(limits);
    struct Case {
        const char* what;
        int submitDelayMs;
        bool cancel;  // false: a query timeout of 1 s
        const char* state;
        const char* key;
        bool warned;
        int kills;
    } cases[] = {
        {"cancel, no answer", 30000, true, "HY008", "KStatementCancelled", true, 0},
        {"query timeout, no answer", 30000, false, "HYT00", "KQueryTimeoutReached", true, 0},
        {"cancel, answer within the grace", 1500, true, "HY008", "KExecuteOperationCancelled", false, 1},
        {"query timeout, answer within the grace", 2000, false, "HYT00", "KQueryTimeout", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldCommands(c.submitDelayMs);
        const size_t before = server->Requests().size();
        KQuery q(hive.get(), &logger);
        q.SetDirectExecution(true);
        q.SetTimeout(c.cancel ? 0 : 1);
        auto result = DirectResult();
        std::chrono::steady_clock::time_point stopAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        std::thread canceller([&] {
            if (!c.cancel) return;
            while (server->Requests().size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            stopAt = std::chrono::steady_clock::now();
            q.Cancel();
        });
        std::string state, key, firstParameter;
        try {
            q.ExecuteQuery("SELECT sleep", result.get());
        } catch (const ErrorException& e) {
            state = e.GetSqlState();
            key = Key(e);
            firstParameter = e.GetParameters().empty() ? "" : e.GetParameters()[0].GetAsUTF8();
        }
        canceller.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(key, c.key);
        EXPECT_NE(firstParameter, "-1");
        EXPECT_LT(seconds, limits.submissionGraceSec + 1.5);
        EXPECT_EQ(service.kills.load(), c.kills);
        auto warning = q.TakeCancelWarning();
        EXPECT_EQ(static_cast<bool>(warning), c.warned);
        if (warning) {
            EXPECT_STREQ(warning->GetSqlState(), "01000");
            EXPECT_EQ(Key(*warning), "KSubmissionUnanswered");
        }
    }
}
