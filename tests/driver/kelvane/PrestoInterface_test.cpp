// The Presto engine client: its command body, the catalog statements it sends, and the listing
// that reads their results into the caches, against a scripted service on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "base/ErrorException.h"
#include "kelvane/KQuery.h"
#include "kelvane/PrestoInterface.h"
#include "kelvane/Utils.h"
#include "support/EngineSettings.h"
#include "support/InMemoryStorageClient.h"
#include "support/LocalHttpServer.h"

using namespace kelvane;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::InMemoryStorageClient;
using testsupport::LocalHttpServer;

namespace {

std::string Key(const ErrorException& e) { return e.GetMessageKey().GetAsUTF8(); }

// Answers every command with the same scripted result: its columns, then inline rows, result
// files (read through the test's storage client) or a failure.
struct FakePresto {
    // Held by Handle, Count and Last. Tests write the script fields without it, so they must
    // change them only between client calls, when no request is being answered.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> columns;
    std::string rows;
    std::vector<std::string> files;  // non-empty: the rows are in these result files
    bool fail = false;
    std::vector<std::string> queries;
    int nextId = 500;

    // Routes by the order of the checks: the about path, then a POST, which records its statement
    // and hands out the next id, then the logs, and last everything else, taken as a status
    // request. A new path therefore needs its own check before that fallback. The id in the path
    // is not looked at, so the reply follows the script as it stands now, whichever command is
    // asked about.
    HttpReply Handle(const HttpRequest& req) {
        std::lock_guard<std::mutex> lock(mutex);
        HttpReply r;
        const std::string& t = req.target;
        if (t.find("/api/v1.2/about") == 0) {
            r.body = R"({"provider": "local"})";
        } else if (req.method == "POST") {
            rapidjson::Document body;
            body.Parse(req.body.c_str());
            queries.push_back(body["query"].GetString());
            r.body = "{\"id\": " + std::to_string(nextId++) + "}";
        } else if (t.find("/logs") != std::string::npos) {
            r.contentType = "text/plain";
            r.body = "FAILED: catalog hive is not available\n";
        } else {
            // The column list is JSON carried as text inside a string field of the reply, so it is
            // first built on its own and then escaped as a whole: the quotes around ColumnName
            // become \" in qlog.
            std::string schema = "{\"KELV-QUERY-SCHEMA\": [";
            for (size_t i = 0; i < columns.size(); ++i) {
                schema += (i ? ", " : "") + std::string("{\"ColumnName\": \"") + columns[i].first +
                          "\", \"ColumnType\": \"" + columns[i].second + "\"}";
            }
            schema += "]}";
            r.body = "{\"status\": \"" + std::string(fail ? "error" : "done") + "\", \"qlog\": \"" +
                     Utils::EscapeJsonString(schema) + "\"";
            // A failed command gets neither rows nor file names, just the error status and the
            // schema. Otherwise the files list chooses the form: empty gives the rows inline,
            // non-empty gives result_location and leaves rows unused.
            if (!fail && files.empty()) {
                r.body += ", \"inline\": true, \"results\": \"" + Utils::EscapeJsonString(rows) + "\"";
            } else if (!fail) {
                r.body += ", \"inline\": false, \"result_location\": [";
                // With part-0 and part-1 the first round adds "part-0" and the second adds a comma
                // and "part-1". The names go in unescaped, so they must hold no quote or
                // backslash.
                for (size_t i = 0; i < files.size(); ++i) r.body += (i ? ", \"" : "\"") + files[i] + "\"";
                r.body += "]";
            }
            r.body += "}";
        }
        return r;
    }
    // One entry is recorded per POST, so a count that stays the same across a client call shows
    // that no statement was sent.
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return queries.size();
    }
    std::string Last() {
        std::lock_guard<std::mutex> lock(mutex);
        return queries.empty() ? std::string() : queries.back();
    }
};

// The five columns of a system.jdbc.columns listing, in the order of the statement's select list.
// Rows used with it need five tab-separated fields, the last being the listed column's own type;
// the varchar here describes the listing itself.
const std::vector<std::pair<std::string, std::string>> kColumnsShape = {
    {"TABLE_CAT", "varchar"}, {"TABLE_SCHEM", "varchar"}, {"TABLE_NAME", "varchar"},
    {"COLUMN_NAME", "varchar"}, {"TYPE_NAME", "varchar"}};

class TestablePresto : public PrestoInterface {
public:
    using PrestoInterface::PrestoInterface;
    // The client takes ownership, and the raw pointer is handed back just for filling in files; it
    // is valid while this object lives and its storage client is not replaced again. Call this
    // before the listing that is to read from it.
    InMemoryStorageClient* UseMemoryStorage() {
        auto client = std::make_unique<InMemoryStorageClient>();
        InMemoryStorageClient* raw = client.get();
        m_storageClient = std::move(client);
        return raw;
    }
};

struct PrestoFixture : ::testing::Test {
    FakePresto service;
    // Declared after service so that it is destroyed first: its handler captures this and calls
    // into service, which must still exist while the server can answer.
    std::unique_ptr<LocalHttpServer> server;
    // Clients get this logger's address through their settings; a client made in a test body is
    // gone before the fixture's members are.
    Simba::Support::NullLogger logger;

    void SetUp() override {
        // The hook is static and so outlives the fixture; TearDown resets it, or the empty pause
        // would carry over to later tests in the process.
        KQuery::SetPauseHookForTests([](int) {});
        server = std::make_unique<LocalHttpServer>([this](const HttpRequest& r) { return service.Handle(r); });
    }
    void TearDown() override { KQuery::SetPauseHookForTests(nullptr); }

    // Takes the catalog first, whereas Schema and Table keys take it last. An empty argument means
    // no default: the whole listings then drop the matching condition from their statement.
    std::unique_ptr<TestablePresto> Make(const std::string& catalog, const std::string& schema) {
        auto s = testsupport::EngineSettings(server->Url(), &logger);
        s.schemaName = schema;
        s.catalog = catalog;
        s.useS3 = false;
        return std::make_unique<TestablePresto>(s);
    }
};

// ---- statements ----

struct SqlCase {
    const char* name;
    const char* catalogSetting;
    const char* schemaSetting;
    std::function<std::string(PrestoInterface&)> build;
    const char* expected;
};
void PrintTo(const SqlCase& c, std::ostream* os) { *os << c.name; }

class PrestoStatements : public PrestoFixture, public ::testing::WithParamInterface<SqlCase> {};

TEST_P(PrestoStatements, AreTheEnginesCatalogQueries) {
    const SqlCase& c = GetParam();
    auto presto = Make(c.catalogSetting, c.schemaSetting);
    EXPECT_EQ(c.build(*presto), c.expected);
}

const char* const kCols = "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME, COLUMN_NAME,TYPE_NAME FROM system.jdbc.columns";

// The cases pin down where names come from. A look-up whose key leaves a name empty takes the
// setting, and a % schema does so too: Schema("%", "") with hive and default gives both settings.
// With no catalog setting either, the table look-up writes LIKE '%' next to a named schema, and
// has no where clause when the schema is empty too. Quotes in a name are doubled, so x'; DROP
// TABLE t; -- stays one literal. Case names must be unique and made of letters, digits or
// underscores, as gtest builds the test names from them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrestoStatements,
    ::testing::Values(
        SqlCase{"CatalogsOfTheSetting", "hive", "", [](PrestoInterface& p) { return p.AllCatalogsSql(); },
                "SHOW CATALOGS LIKE 'hive'"},
        SqlCase{"AllCatalogs", "", "", [](PrestoInterface& p) { return p.AllCatalogsSql(); }, "SHOW CATALOGS"},
        SqlCase{"CatalogWithAQuote", "o'hive", "", [](PrestoInterface& p) { return p.AllCatalogsSql(); },
                "SHOW CATALOGS LIKE 'o''hive'"},
        SqlCase{"SchemasOfTheSetting", "hive", "", [](PrestoInterface& p) { return p.AllSchemasSql(); },
                "SELECT TABLE_CATALOG,TABLE_SCHEM FROM system.jdbc.schemas where TABLE_CATALOG = 'hive' "
                "ORDER BY TABLE_CATALOG,TABLE_SCHEM"},
        SqlCase{"SchemasOfAnArgument", "hive", "",
                [](PrestoInterface& p) { return p.SchemasForCatalogSql("x'; DROP TABLE t; --"); },
                "SELECT TABLE_CATALOG,TABLE_SCHEM FROM system.jdbc.schemas where "
                "TABLE_CATALOG='x''; DROP TABLE t; --'"},
        SqlCase{"SchemasOfAnEmptyArgumentUseTheSetting", "hive", "",
                [](PrestoInterface& p) { return p.SchemasForCatalogSql(""); },
                "SELECT TABLE_CATALOG,TABLE_SCHEM FROM system.jdbc.schemas where TABLE_CATALOG='hive'"},
        SqlCase{"TablesOfAPercentKeyUseTheSettings", "hive", "default",
                [](PrestoInterface& p) { return p.TablesForSchemaSql(Schema("%", "")); },
                "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME FROM system.jdbc.tables where TABLE_CAT LIKE 'hive' "
                "and TABLE_SCHEM LIKE 'default'"},
        SqlCase{"TablesOfAQuotedSchema", "", "",
                [](PrestoInterface& p) { return p.TablesForSchemaSql(Schema("it's", "")); },
                "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME FROM system.jdbc.tables where TABLE_CAT LIKE '%' "
                "and TABLE_SCHEM LIKE 'it''s'"},
        SqlCase{"TablesOfEveryCatalogAndSchema", "", "",
                [](PrestoInterface& p) { return p.TablesForSchemaSql(Schema("", "")); },
                "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME FROM system.jdbc.tables"},
        SqlCase{"ColumnsOfATableInOrdinalOrder", "", "",
                [](PrestoInterface& p) { return p.ColumnsForTableSql(Table("orders", "sales", "hive")); },
                "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME, COLUMN_NAME,TYPE_NAME FROM system.jdbc.columns where "
                "TABLE_CAT='hive' and TABLE_SCHEM='sales' and TABLE_NAME='orders' ORDER BY ORDINAL_POSITION"},
        SqlCase{"ColumnsWithoutCatalogAndSchemaUseTheSettings", "hive", "sales",
                [](PrestoInterface& p) { return p.ColumnsForTableSql(Table("o'rders", "", "")); },
                "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME, COLUMN_NAME,TYPE_NAME FROM system.jdbc.columns where "
                "TABLE_CAT='hive' and TABLE_SCHEM='sales' and TABLE_NAME='o''rders' ORDER BY ORDINAL_POSITION"},
        SqlCase{"AllTablesOfBothSettings", "hive", "sales", [](PrestoInterface& p) { return p.AllTablesSql(); },
                "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME FROM system.jdbc.tables where TABLE_CAT = 'hive' and "
                "TABLE_SCHEM = 'sales' order by TABLE_CAT, TABLE_SCHEM, TABLE_NAME"},
        SqlCase{"AllTablesOfTheSchemaSetting", "", "sales", [](PrestoInterface& p) { return p.AllTablesSql(); },
                "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME FROM system.jdbc.tables where TABLE_SCHEM = 'sales' "
                "order by TABLE_CAT, TABLE_SCHEM, TABLE_NAME"},
        SqlCase{"AllColumnsInOrdinalOrder", "hive", "", [](PrestoInterface& p) { return p.AllColumnsSql(); },
                "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME, COLUMN_NAME,TYPE_NAME FROM system.jdbc.columns where "
                "TABLE_CAT = 'hive' order by TABLE_CAT, TABLE_SCHEM, TABLE_NAME, ORDINAL_POSITION"},
        SqlCase{"AllColumnsAnywhere", "", "", [](PrestoInterface& p) { return p.AllColumnsSql(); },
                "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME, COLUMN_NAME,TYPE_NAME FROM system.jdbc.columns "
                "order by TABLE_CAT, TABLE_SCHEM, TABLE_NAME, ORDINAL_POSITION"}),
    [](const ::testing::TestParamInfo<SqlCase>& i) { return std::string(i.param.name); });

TEST_F(PrestoFixture, IsAPrestoCommandClientThatRequiresACatalog) {
    auto presto = Make("hive", "");
    EXPECT_EQ(presto->GetDialect(), 2);
    EXPECT_TRUE(presto->IsCatalogRequired());
    EXPECT_EQ(presto->GetCatalog(), "hive");
    EXPECT_EQ(presto->GetCommandsUrl(), "api/v1.2/commands?command_type=PrestoCommand&command_source=ODBC");
    EXPECT_STREQ(presto->GetInterfaceName(), "PrestoInterface");
}

TEST_F(PrestoFixture, CommandBodyDropsBackticksOnlyOutsideLiterals) {
    auto presto = Make("", "");
    const struct {
        const char* query;
        const char* body;
    } cases[] = {
        {"SELECT `a` FROM `t`", R"({"query": "SELECT a FROM t"})"},
        {"SELECT 'x`y', \"q`\" FROM t", R"({"query": "SELECT 'x`y', \"q`\" FROM t"})"},
        // A backslash is an ordinary byte in a Presto literal: 'a\' ends there.
        {"SELECT 'a\\', `b`, 'it''s `c`'", R"({"query": "SELECT 'a\\', b, 'it''s `c`'"})"},
        {"SELECT 1\n", R"({"query": "SELECT 1\n"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(presto->BuildCommandBody(c.query), c.body) << c.query;
}

// ---- listing ----

TEST_F(PrestoFixture, AllColumnsKeepTheEnginesOrderAndPublishWholeTables) {
    auto presto = Make("hive", "");
    service.columns = kColumnsShape;
    // Two tables are called orders, in sales and in staff, so grouping by name alone would merge
    // them. In staff, b comes before a, which a sorted container would turn round.
    service.rows =
        "hive\tsales\torders\tid\tinteger\nhive\tsales\torders\tamount\tdecimal(10,2)\n"
        "hive\tsales\tregions\tname\tvarchar(20)\nhive\tstaff\torders\tb\tbigint\nhive\tstaff\torders\ta\tdouble\n";
    presto->GetAllColumns();
    EXPECT_EQ(service.Last(), presto->AllColumnsSql());
    auto orders = presto->GetColumnCache().Get(Table("orders", "sales", "hive"));
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(orders->ColumnNames(), (std::vector<std::string>{"id", "amount"}));
    EXPECT_EQ(orders->ColumnTypes(), (std::vector<std::string>{"integer", "decimal(10,2)"}));
    auto staff = presto->GetColumnCache().Get(Table("orders", "staff", "hive"));
    ASSERT_NE(staff, nullptr);
    EXPECT_EQ(staff->ColumnNames(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(presto->GetColumnCache().Size(), 3u);

    // A second whole listing is served by the cache.
    presto->GetAllColumns();
    EXPECT_EQ(service.Count(), 1u);
}

TEST_F(PrestoFixture, ASingleLookupDoesNotStandInForTheWholeListing) {
    auto presto = Make("hive", "");
    service.columns = {{"TABLE_CAT", "varchar"}, {"TABLE_SCHEM", "varchar"}, {"TABLE_NAME", "varchar"}};
    service.rows = "hive\tsales\torders\n";
    // Fills the cache for sales alone. GetAllTables must still send its own statement, or staff
    // would stay unknown.
    auto one = presto->GetTableCache().GetOrFetch(Schema("sales", "hive"));
    ASSERT_EQ(one->size(), 1u);
    service.rows = "hive\tsales\torders\nhive\tstaff\tpeople\n";
    presto->GetAllTables();
    EXPECT_EQ(service.Count(), 2u);
    EXPECT_EQ(service.Last(), presto->AllTablesSql());
    auto staff = presto->GetTableCache().Get(Schema("staff", "hive"));
    ASSERT_NE(staff, nullptr);
    EXPECT_EQ(*staff, (std::set<Table>{Table("people", "staff", "hive")}));
    presto->GetAllTables();
    EXPECT_EQ(service.Count(), 2u);
}

class ManualClock : public CacheClock {
public:
    TimePoint Now() const override { return m_now; }
    void Advance(std::chrono::steady_clock::duration d) { m_now += d; }

private:
    TimePoint m_now{};
};

TEST_F(PrestoFixture, TheCompleteListingExpiresWithTheCache) {
    auto presto = Make("hive", "");
    auto clock = std::make_shared<ManualClock>();
    // The listing markers and the table cache each have a clock of their own to set, so both get
    // the same one, and get it before the first listing so that the stored times come from it.
    presto->GetListingMarkers().SetClock(clock);
    presto->GetTableCache().SetClock(clock);
    service.columns = {{"TABLE_CAT", "varchar"}, {"TABLE_SCHEM", "varchar"}, {"TABLE_NAME", "varchar"}};
    service.rows = "hive\tsales\torders\n";
    presto->GetAllTables();
    clock->Advance(std::chrono::minutes(9));
    presto->GetAllTables();
    EXPECT_EQ(service.Count(), 1u);
    clock->Advance(std::chrono::minutes(1));
    // Ten minutes after the first listing its tables are gone. A marker that outlived them would
    // make the next GetAllTables send nothing and leave the cache empty.
    EXPECT_EQ(presto->GetTableCache().Size(), 0u);
    service.rows = "hive\tsales\torders\nhive\tsales\tregions\n";
    presto->GetAllTables();
    EXPECT_EQ(service.Count(), 2u);
    ASSERT_NE(presto->GetTableCache().Get(Schema("sales", "hive")), nullptr);
    EXPECT_EQ(presto->GetTableCache().Get(Schema("sales", "hive"))->size(), 2u);
}

TEST_F(PrestoFixture, SchemasOfTwoCatalogsAreKeptApart) {
    auto presto = Make("", "");
    service.columns = {{"TABLE_CATALOG", "varchar"}, {"TABLE_SCHEM", "varchar"}};
    service.rows = "hive\tdefault\nhive\tsales\nmysql\tdefault\n";
    presto->GetAllSchemas();
    // One listing fills a key for each catalog. Both contain a schema called default, told apart
    // by the catalog in the Schema key.
    auto hive = presto->GetSchemaCache().Get("hive");
    auto mysql = presto->GetSchemaCache().Get("mysql");
    ASSERT_TRUE(hive && mysql);
    EXPECT_EQ(*hive, (std::set<Schema>{Schema("default", "hive"), Schema("sales", "hive")}));
    EXPECT_EQ(*mysql, (std::set<Schema>{Schema("default", "mysql")}));
}

TEST_F(PrestoFixture, ColumnsOfOneTableComeInTheEnginesOrder) {
    auto presto = Make("hive", "sales");
    service.columns = kColumnsShape;
    service.rows = "hive\tsales\torders\tb\tvarchar(20)\nhive\tsales\torders\ta\tdecimal(10,2)\n";
    // The key names the table alone; the statement check below shows the settings hive and sales
    // filled in, as for the full key.
    auto data = presto->GetColumnCache().GetOrFetch(Table("orders", "", ""));
    EXPECT_EQ(service.Last(), presto->ColumnsForTableSql(Table("orders", "sales", "hive")));
    EXPECT_EQ(data->ColumnNames(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(data->ColumnTypes(), (std::vector<std::string>{"varchar(20)", "decimal(10,2)"}));
}

TEST_F(PrestoFixture, CatalogsAreFilledOnceAndAnEmptyAnswerIsAskedAgain) {
    auto presto = Make("", "");
    service.columns = {{"Catalog", "varchar"}};
    service.rows = "";
    presto->GetAllCatalogs();
    EXPECT_TRUE(presto->GetCatalogs().empty());
    service.rows = "hive\nsystem\n";
    presto->GetAllCatalogs();
    presto->GetAllCatalogs();
    // Three calls send two statements: the empty first answer is not taken as final, the second
    // is. The expiring column cache differs here, since it stores an empty answer like any other.
    EXPECT_EQ(service.Count(), 2u);
    EXPECT_EQ(presto->GetCatalogs(), (std::set<std::string>{"hive", "system"}));
}

TEST_F(PrestoFixture, EveryResultFileIsReadWhole) {
    auto presto = Make("hive", "");
    InMemoryStorageClient* storage = presto->UseMemoryStorage();
    std::string first, second;
    // The 300 rows come to 9190 bytes. The checks for c299 and for the table in part-1 fail if
    // reading stops early in the first file or skips the second.
    for (int i = 0; i < 300; ++i) first += "hive\tsales\torders\tc" + std::to_string(i) + "\tinteger\n";
    second = "hive\tstaff\tpeople\tname\tvarchar\n";
    storage->files = {{"part-0", first}, {"part-1", second}};
    service.columns = kColumnsShape;
    service.files = {"part-0", "part-1"};
    presto->GetAllColumns();
    auto orders = presto->GetColumnCache().Get(Table("orders", "sales", "hive"));
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(orders->ColumnNames().size(), 300u);
    EXPECT_EQ(orders->ColumnNames().back(), "c299");
    ASSERT_NE(presto->GetColumnCache().Get(Table("people", "staff", "hive")), nullptr);
}

TEST_F(PrestoFixture, FailuresCacheNothingAndAreAskedAgain) {
    auto presto = Make("hive", "");
    service.columns = kColumnsShape;
    service.fail = true;
    EXPECT_THROW(presto->GetAllColumns(), ErrorException);
    EXPECT_THROW(presto->GetColumnCache().GetOrFetch(Table("orders", "sales", "hive")), ErrorException);
    EXPECT_EQ(presto->GetColumnCache().Size(), 0u);

    // A result with fewer columns than the statement asked for is an error, not a read past the row.
    service.fail = false;
    service.columns = {{"TABLE_CAT", "varchar"}, {"TABLE_SCHEM", "varchar"}};
    service.rows = "hive\tsales\n";
    try {
        presto->GetAllColumns();
        // Without this line a call that does not throw would let the test pass the try block
        // unnoticed.
        FAIL();
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "KMetadataColumnCount");
    }
    EXPECT_EQ(presto->GetColumnCache().Size(), 0u);

    service.columns = kColumnsShape;
    service.rows = "hive\tsales\torders\tid\tinteger\n";
    presto->GetAllColumns();
    EXPECT_EQ(presto->GetColumnCache().Size(), 1u);
    // Four statements: the two failed calls, the short result and the good listing. None of the
    // first three was cached, so each later call asked again.
    EXPECT_EQ(service.Count(), 4u);
}

}  // namespace
