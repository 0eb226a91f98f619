// Metadata listing of the command client against a local HTTP server: requests, encoding, what is
// cached (and what is not), the parallel table listing and its limit of ten requests at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "base/ErrorException.h"
#include "kelvane/HiveInterface.h"
#include "support/EngineSettings.h"
#include "support/LocalHttpServer.h"

using namespace kelvane;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LocalHttpServer;

namespace {

// Time source for the three caches, standing still until a test calls Advance, so expiry can be
// checked without waiting. m_now has no lock, so Advance belongs between listings, not while one
// is running.
class ManualClock : public CacheClock {
public:
    TimePoint Now() const override { return m_now; }
    void Advance(std::chrono::steady_clock::duration d) { m_now += d; }

private:
    TimePoint m_now{};
};

HttpReply Json(std::string body, int status = 200) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// A service whose replies the test sets by path (from "api/" on, as sent, so encoded); counts the
// requests in progress at once.
struct MetadataService : ::testing::Test {
    // Guards routes and paths, which the server's handler uses while tests change them through
    // Route and TakePaths. The two counters are atomics instead, since the handler updates them
    // outside the lock.
    std::mutex mutex;
    std::map<std::string, HttpReply> routes;
    std::vector<std::string> paths;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    // Plain int read by the handler, so it has to be set before the first request is made.
    int delayMs = 0;
    // Declared after the lock, the routes and the counters, so it is destroyed before the members
    // its handler uses through the captured this.
    std::unique_ptr<LocalHttpServer> server;
    Simba::Support::NullLogger logger;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

    void SetUp() override {
        routes["api/v1.2/about"] = Json(R"({"provider": "gcs"})");
        server = std::make_unique<LocalHttpServer>([this](const HttpRequest& req) {
            const int now = ++inFlight;
            int top = maxInFlight.load();
            // Raises the maximum without a lock. A failed exchange reloads top, so the loop ends
            // once another request has stored a value at least as high: with now 3 and top 2, if 4
            // was stored meanwhile, top becomes 4 and nothing is written.
            while (now > top && !maxInFlight.compare_exchange_weak(top, now)) {
            }
            // Reply for a path without a route. It carries the service's own code 404, which the
            // client takes as "no tables" for a schema, so a forgotten route shows up as an empty
            // listing rather than an error.
            HttpReply reply = Json(R"({"error": {"error_code": 404, "error_message": "not found"}})", 404);
            {
                std::lock_guard<std::mutex> lock(mutex);
                const std::string path = req.target.substr(req.target.find("api/"));
                paths.push_back(path);
                auto it = routes.find(path);
                if (it != routes.end()) reply = it->second;
            }
            // Sleeps after the lock is released and before the count goes down, so slow requests
            // overlap and stay counted for the whole delay.
            if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            --inFlight;
            return reply;
        });
    }
    void Route(const std::string& path, HttpReply reply) {
        std::lock_guard<std::mutex> lock(mutex);
        routes[path] = std::move(reply);
    }
    // The metadata paths requested since the last call.
    std::vector<std::string> TakePaths() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const std::string& p : paths) {
            // Keeps paths that start with the metadata prefix, so "api/v1.2/about" is left out.
            // The clear below still discards those other paths too.
            if (p.rfind("api/v1.2/hive", 0) == 0) out.push_back(p);
        }
        paths.clear();
        return out;
    }
    // Builds a client with empty caches that all follow the manual clock. An empty schemaName
    // lists every schema; a name limits the listing to that one.
    std::unique_ptr<Interface> Hive(const std::string& schemaName = "") {
        auto s = testsupport::EngineSettings(server->Url(), &logger);
        s.schemaName = schemaName;
        s.useS3 = false;
        auto hive = std::make_unique<HiveInterface>(s);
        hive->GetSchemaCache().SetClock(clock);
        hive->GetTableCache().SetClock(clock);
        hive->GetColumnCache().SetClock(clock);
        // Forgets requests recorded so far, so the next TakePaths holds only what the test's own
        // calls caused.
        TakePaths();
        return hive;
    }
    // A service with n schemas s00.. each holding one table t.
    void Schemas(int n) {
        // Builds the JSON array by hand: n = 3 gives ["s00","s01","s02"] and n = 0 gives []. The
        // names are distinct, which the check for duplicate requests relies on.
        std::string list = "[";
        for (int i = 0; i < n; ++i) {
            char name[16];
            snprintf(name, sizeof name, "s%02d", i);
            list += std::string(i ? "," : "") + "\"" + name + "\"";
            Route(std::string("api/v1.2/hive/") + name, Json(R"(["t"])"));
        }
        Route("api/v1.2/hive", Json(list + "]"));
    }
};

// The limit is the smaller of the schema count and ten, except that no schemas still allows one
// request, the schema list itself.
struct PrefetchCase {
    int schemas;
    int maxConcurrent;  // the most requests the listing may run at once
};
class PrefetchLimit : public MetadataService, public ::testing::WithParamInterface<PrefetchCase> {};

TEST_P(PrefetchLimit, EverySchemaIsListedOnceOnAtMostTenWorkers) {
    const PrefetchCase c = GetParam();
    Schemas(c.schemas);
    // Holds each request open long enough for others to arrive; with instant replies, too many
    // workers or none overlapping could go unnoticed.
    delayMs = 30;
    auto hive = Hive();
    hive->GetAllTables();
    std::vector<std::string> got = TakePaths();
    ASSERT_FALSE(got.empty());
    // Has to be checked before the sort: this path is a prefix of all the others, so it would come
    // first afterwards whatever the real order was.
    EXPECT_EQ(got.front(), "api/v1.2/hive");
    // One request for the schema list plus one per schema, so 11 schemas give 12 paths.
    EXPECT_EQ(got.size(), static_cast<size_t>(c.schemas) + 1);
    std::sort(got.begin(), got.end());
    // After sorting, equal paths are neighbours, and unique returns the end only if there were
    // none.
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(hive->GetTableCache().Size(), static_cast<size_t>(c.schemas));
    EXPECT_LE(maxInFlight.load(), c.maxConcurrent);
    if (c.schemas >= 10) {
        EXPECT_GE(maxInFlight.load(), 2);  // the workers do overlap
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefetchLimit,
                         ::testing::Values(PrefetchCase{0, 1}, PrefetchCase{3, 3}, PrefetchCase{10, 10},
                                           PrefetchCase{11, 10}, PrefetchCase{25, 10}));

TEST_F(MetadataService, SecondListingIsServedFromTheCachesUntilTenMinutesHavePassed) {
    Route("api/v1.2/hive", Json(R"(["a", "b"])"));
    Route("api/v1.2/hive/a", Json(R"(["t1", "t2"])"));
    Route("api/v1.2/hive/b", Json(R"([])"));
    Route("api/v1.2/hive/a/t1", Json(R"([{"name": "x", "type": "int"}])"));
    // The J delimiter is needed because the text holds )" after varchar(10, which would end a
    // plain raw string.
    Route("api/v1.2/hive/a/t2", Json(R"J([{"name": "y", "type": "varchar(10)"}])J"));
    auto hive = Hive();
    hive->GetAllColumns();
    // One schema list, two table lists and two column lists; b has no tables, so nothing further
    // is asked for it.
    EXPECT_EQ(TakePaths().size(), 5u);
    clock->Advance(std::chrono::minutes(9));
    hive->GetAllColumns();
    EXPECT_TRUE(TakePaths().empty());
    auto t2 = hive->GetColumnCache().GetOrFetch(Table("t2", "a", ""));
    EXPECT_EQ(t2->GetColumnTypes(), std::vector<std::string>{"string"});  // normalised type text
    // Brings the total to exactly ten minutes, at which the entries count as expired. It also
    // shows that the use at nine minutes did not renew them, as they would then be only one minute
    // old.
    clock->Advance(std::chrono::minutes(1));
    hive->GetAllColumns();
    EXPECT_EQ(TakePaths().size(), 5u);
}

TEST_F(MetadataService, SchemaGoneFromTheServiceDropsItsCachedTablesAndColumns) {
    Route("api/v1.2/hive", Json(R"(["a", "b"])"));
    Route("api/v1.2/hive/a", Json(R"(["t"])"));
    Route("api/v1.2/hive/b", Json(R"(["u"])"));
    Route("api/v1.2/hive/a/t", Json(R"([{"name": "x", "type": "int"}])"));
    Route("api/v1.2/hive/b/u", Json(R"([{"name": "y", "type": "int"}])"));
    auto hive = Hive();
    hive->GetAllColumns();
    // Only the list changes. The routes under b still answer, so its entries must go because the
    // new list lacks it, not because a request for it failed.
    Route("api/v1.2/hive", Json(R"(["a"])"));
    clock->Advance(std::chrono::minutes(11));
    hive->GetAllColumns();
    EXPECT_EQ(hive->GetTableCache().GetAllKeys(), (std::set<Schema>{Schema("a", "")}));
    EXPECT_EQ(hive->GetColumnCache().GetAllKeys(), (std::set<Table>{Table("t", "a", "")}));
}

TEST_F(MetadataService, SchemaNameSettingListsOnlyThatSchema) {
    Route("api/v1.2/hive", Json(R"(["a", "b"])"));
    Route("api/v1.2/hive/b", Json(R"(["t"])"));
    auto hive = Hive("b");
    hive->GetAllTables();
    // The schema list is not requested at all, although the service would answer it with both a
    // and b.
    EXPECT_EQ(TakePaths(), std::vector<std::string>{"api/v1.2/hive/b"});
    EXPECT_EQ(*hive->GetSchemaCache().GetOrFetch(""), std::set<Schema>{Schema("b", "")});
}

TEST_F(MetadataService, NamesArePercentEncodedInThePath) {
    // The slash inside a name becomes %2F, so it cannot split the path, and the percent sign
    // becomes %25. The dots stay as they are. A path encoded otherwise would miss this route and
    // yield no tables.
    Route("api/v1.2/hive/a%20b%2F..%3F%25", Json(R"(["t/1#"])"));
    Route("api/v1.2/hive/a%20b%2F..%3F%25/t%2F1%23", Json(R"J([{"name": "c", "type": "decimal(12,2)"}])J"));
    auto hive = Hive();
    std::set<Table> tables;
    hive->GetTablesForSchema(Schema("a b/..?%", ""), tables);
    ASSERT_EQ(tables.size(), 1u);
    TableData data(*tables.begin());
    hive->GetColumnsForTable(*tables.begin(), data);
    EXPECT_EQ(data.GetColumnNames(), std::vector<std::string>{"c"});
    EXPECT_EQ(data.GetColumnTypes(), std::vector<std::string>{"decimal(12,2)"});
}

TEST_F(MetadataService, EmptyNamesMakeNoRequest) {
    auto hive = Hive();
    std::set<Table> tables;
    hive->GetTablesForSchema(Schema("", ""), tables);
    // A table name alone is not enough: with an empty schema name the column request is skipped as
    // well.
    TableData data(Table("t", "", ""));
    hive->GetColumnsForTable(Table("t", "", ""), data);
    EXPECT_TRUE(tables.empty());
    EXPECT_TRUE(data.GetColumnNames().empty());
    EXPECT_TRUE(TakePaths().empty());
}

// Several replies mix valid elements with one wrong element. The whole listing must be refused,
// not trimmed to its valid part.
TEST_F(MetadataService, ListingsWithElementsOfAnotherShapeAreErrorsAndNotCached) {
    struct Case {
        const char* path;
        const char* reply;
    } cases[] = {
        {"api/v1.2/hive", R"(["a", 5, null, {"name": "b"}])"},
        {"api/v1.2/hive", R"({"schemas": ["a"]})"},
        {"api/v1.2/hive/a", R"(["t", 1, ["u"]])"},
        {"api/v1.2/hive/a", "null"},
        {"api/v1.2/hive/a/t", R"([{"name": "x", "type": "int"}, {"name": "y"}])"},
        {"api/v1.2/hive/a/t", R"([{"name": "x", "type": "int"}, "z"])"},
        {"api/v1.2/hive/a/t", R"({"name": "x", "type": "int"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.reply);
        Route("api/v1.2/hive", Json(R"(["a"])"));
        Route("api/v1.2/hive/a", Json(R"(["t"])"));
        Route("api/v1.2/hive/a/t", Json(R"([{"name": "x", "type": "int"}])"));
        // Comes after the three good routes because it replaces one of them for this round.
        Route(c.path, Json(c.reply));
        auto hive = Hive();
        try {
            hive->GetAllColumns();
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "KUnexpectedReply");
        }
        // Once the service answers properly, the listing is complete: nothing wrong was cached.
        Route(c.path, Json(std::string(c.path) == "api/v1.2/hive"     ? R"(["a"])"
                           : std::string(c.path) == "api/v1.2/hive/a" ? R"(["t"])"
                                                                      : R"([{"name": "x", "type": "int"}])"));
        hive->GetAllColumns();
        EXPECT_EQ(hive->GetColumnCache().GetOrFetch(Table("t", "a", ""))->GetColumnNames(),
                  std::vector<std::string>{"x"});
    }
}

// What the service answers for one schema's tables: (reply, cached as empty or reported).
struct FailureCase {
    // Used as the test name by the generator below, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    HttpReply reply;
    const char* key;  // empty: the answer is "no tables", cached
};
class TableRequestFailure : public MetadataService, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TableRequestFailure, OnlyTheServicesAnswerIsCached) {
    const FailureCase& c = GetParam();
    Route("api/v1.2/hive", Json(R"(["a", "b"])"));
    Route("api/v1.2/hive/a", c.reply);
    Route("api/v1.2/hive/b", Json(R"(["u"])"));
    auto hive = Hive();
    if (std::string(c.key).empty()) {
        hive->GetAllTables();
        EXPECT_TRUE(hive->GetTableCache().GetOrFetch(Schema("a", ""))->empty());
        // Drops the first listing's requests, so the check below sees the second listing alone;
        // the empty result must come from the cache.
        TakePaths();
        hive->GetAllTables();
        EXPECT_TRUE(TakePaths().empty());
        return;
    }
    try {
        hive->GetAllTables();
        FAIL() << "no error";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), c.key);
        EXPECT_EQ(std::string(e.what()).find("tok"), std::string::npos);
    }
    // The other schema was listed; the failed one has no entry and is asked again.
    EXPECT_EQ(hive->GetTableCache().GetAllKeys(), std::set<Schema>{Schema("b", "")});
    Route("api/v1.2/hive/a", Json(R"(["t"])"));
    TakePaths();
    hive->GetAllTables();
    // Just the failed schema is asked again: the schema list and the tables of b come from the
    // caches, since the clock has not moved.
    EXPECT_EQ(TakePaths(), std::vector<std::string>{"api/v1.2/hive/a"});
    EXPECT_EQ(hive->GetTableCache().GetOrFetch(Schema("a", ""))->size(), 1u);
}

HttpReply Dropped() {
    HttpReply r;
    r.drop = true;
    return r;
}
HttpReply Html(int status = 502) {
    HttpReply r;
    r.status = status;
    r.contentType = "text/html";
    r.body = "<html><body>Bad gateway</body></html>";
    return r;
}

// An error object in the body decides before the HTTP status does: code 404 inside a 200 means no
// tables, while code 500 inside a 404 is KServerError. Without such an object a failing status is
// reported even if the body would be a valid listing, as with 503 and ["t"].
INSTANTIATE_TEST_SUITE_P(
    Cases, TableRequestFailure,
    ::testing::Values(FailureCase{"NotFound", Json(R"({"error": {"error_code": 404, "error_message": "no"}})", 404), ""},
                      FailureCase{"NotAnArray", Json(R"({"tables": 1})"), "KUnexpectedReply"},
                      FailureCase{"HtmlPage", Html(), "KHttpStatus"},
                      FailureCase{"UnavailableWithJson", Json(R"(["t"])", 503), "KHttpStatus"},
                      FailureCase{"Unauthorised", Json(R"({"error": {"error_code": 401, "error_message": "Invalid Token"}})", 401), "KServerError"},
                      FailureCase{"Dropped", Dropped(), "KCurlConnectErr"},
                      // Only the service's own code 404 means "not found", whatever the HTTP status.
                      FailureCase{"NotFoundInASuccess", Json(R"({"error": {"error_code": 404, "error_message": "no"}})"), ""},
                      FailureCase{"PageNotFound", Html(404), "KHttpStatus"},
                      FailureCase{"OtherServiceCodeIn404", Json(R"({"error": {"error_code": 500, "error_message": "x"}})", 404), "KServerError"}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// When the schema list itself fails, the error reaches the caller and no empty list is stored in
// its place, which would otherwise hide the schemas until it expired.
TEST_F(MetadataService, FailedSchemaListCachesNothing) {
    Route("api/v1.2/hive", Html());
    auto hive = Hive();
    EXPECT_THROW(hive->GetAllTables(), ErrorException);
    EXPECT_EQ(hive->GetSchemaCache().Size(), 0u);
    EXPECT_EQ(hive->GetTableCache().Size(), 0u);
}

}  // namespace
