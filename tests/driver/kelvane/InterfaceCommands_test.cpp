// Command execution against a scripted service on loopback: submission, the completion wait,
// status retries, failed commands, cancel (also during the submission), and result delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "DataEngine/KResult.h"
#include "core/ErrorException.h"
#include "kelvane/HiveInterface.h"
#include "kelvane/KQuery.h"
#include "kelvane/ResultSet.h"
#include "support/LocalHttpServer.h"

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
    int missingStatus = 0;  // polls that answer without "status"
    int submitDelayMs = 0;
    bool holdUntilKilled = false;
    int nextId = 100;
    std::atomic<int> polls{0};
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
            r.body = R"({"status": "cancelled"})";
        } else if (t.find("/logs") != std::string::npos) {
            r.contentType = "text/plain";
            r.body = "Command submitted\nFAILED: SemanticException table nope not found\nmore\n";
        } else {
            std::lock_guard<std::mutex> lock(mutex);
            if (missingStatus > 0) {
                --missingStatus;
                r.body = R"({"qlog": null})";
                return r;
            }
            const int n = polls++;
            std::string status;
            if (killed) {
                status = "cancelled";
            } else if (holdUntilKilled) {
                status = "running";
            } else {
                status = n < static_cast<int>(statuses.size()) ? statuses[n] : statuses.back();
            }
            r.body = "{\"status\": \"" + status + "\", \"qlog\": \"" + qlog + "\"";
            if (status == "done") r.body += ", " + finalReply;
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

    void SetUp() override {
        g_pauses.clear();
        KQuery::SetPauseHookForTests(RecordPause);
        server = std::make_unique<LocalHttpServer>([this](const HttpRequest& r) { return service.Handle(r); });
        std::string u = server->Url();
        hive = std::make_unique<HiveInterface>(u.substr(0, u.size() - 1), "tok", "", 100000, nullptr, &logger, "",
                                               false, false, "us-east-1", true);
        hive->SetOdbc3(true);
    }
    void TearDown() override { KQuery::SetPauseHookForTests(nullptr); }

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

TEST_F(CommandFixture, StatusMissingIsRetriedFiveTimes) {
    {
        service.missingStatus = 5;
        KQuery q(hive.get(), &logger);
        q.SetDirectExecution(true);
        auto result = DirectResult();
        EXPECT_NO_THROW(q.ExecuteQuery("SELECT 1", result.get()));
        EXPECT_TRUE(g_pauses.empty()) << "retries follow each other at once";
    }
    {
        service.missingStatus = 6;
        KQuery q(hive.get(), &logger);
        q.SetDirectExecution(true);
        auto result = DirectResult();
        try {
            q.ExecuteQuery("SELECT 1", result.get());
            ADD_FAILURE();
        } catch (const ErrorException& e) {
            EXPECT_EQ(Key(e), "QueryStatusMissing");
        }
    }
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
        KQuery q(hive.get(), &logger);
        q.SetDirectExecution(true);
        auto result = DirectResult();
        try {
            q.ExecuteQuery("SELECT 1", result.get());
            ADD_FAILURE() << c.reply;
        } catch (const ErrorException& e) {
            EXPECT_EQ(Key(e), c.key) << c.reply;
        }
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

TEST_F(CommandFixture, CancelDuringSubmissionKillsTheCommandOnceItsIdIsKnown) {
    service.submitDelayMs = 300;
    service.holdUntilKilled = true;
    KQuery q(hive.get(), &logger);
    q.SetDirectExecution(true);
    auto result = DirectResult();
    std::thread canceller([&] {
        while (q.GetState() != QUERY_RUNNING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        q.Cancel();  // the submission is still in flight
    });
    try {
        q.ExecuteQuery("SELECT sleep", result.get());
        ADD_FAILURE();
    } catch (const ErrorException& e) {
        EXPECT_STREQ(e.GetSqlState(), "HY008");
    }
    canceller.join();
    EXPECT_EQ(service.kills.load(), 1);
}
