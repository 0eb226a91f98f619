/*
 * Drives the Hive, Spark and Tirn clients against a local HTTP server that plays the service.
 * Building a client is what connects it: the constructor asks for the provider, checks a non-empty
 * cluster label and, for Spark, looks the application up, so connection failures appear as
 * exceptions from construction. A test adjusts the canned replies first, then starts the server,
 * then builds clients, and reads back the recorded requests or the error's key, SQLSTATE and
 * parameters. The remaining tests cover what a connected client makes locally: command URLs, JSON
 * request bodies and the result schema taken from a query log.
 */
#include <gtest/gtest.h>

#include "base/ErrorException.h"
#include "kelvane/HiveInterface.h"
#include "kelvane/Utils.h"
#include "support/EngineSettings.h"
#include "support/LocalHttpServer.h"

using namespace kelvane;
using testsupport::HttpReply;
using testsupport::Json;
using testsupport::HttpRequest;
using testsupport::LocalHttpServer;
using testsupport::RoutesHandler;

namespace {

std::string Key(const ErrorException& e) { return e.GetMessageKey().GetAsUTF8(); }

// A service with an account whose storage the driver does not read, one cluster and two Spark
// applications.
struct ServiceFixture : ::testing::Test {
    // Keys have no leading "/", while the recorded request targets do. The "gone" cluster answers
    // without an "id", which means the label does not exist. The application list mixes an integer
    // id, a string id, an object with no id and a bare number, so the lookup has to step over
    // entries it cannot use.
    std::map<std::string, HttpReply> routes = {
        {"api/v1.2/about", Json(R"({"provider": "gcs"})")},
        {"api/v2/clusters/analytics%26x%3D1", Json(R"({"id": 4, "label": ["analytics&x=1"]})")},
        {"api/v2/clusters/main", Json(R"({"id": 1})")},
        {"api/v2/clusters/gone", Json(R"({"error_text": "none"})")},
        {"api/v1.2/apps", Json(R"([{"id": 12}, {"id": "34"}, {"name": "x"}, 5])")},
    };
    // Null until Start() runs, so Endpoint() and the client builders may be called only after it.
    std::unique_ptr<LocalHttpServer> server;
    Simba::Support::NullLogger logger;

    // Takes the routes as they stand at the call, so a test edits them first. A second call
    // replaces the server, and the URL has to be read again through Endpoint().
    void Start() { server = std::make_unique<LocalHttpServer>(RoutesHandler(routes)); }
    std::string Endpoint() const {  // without the trailing "/": the client adds it
        std::string u = server->Url();
        return u.substr(0, u.size() - 1);
    }
    std::unique_ptr<Interface> Hive(const std::string& label) {
        auto s = testsupport::EngineSettings(Endpoint(), &logger);
        s.clusterLabel = label;
        return std::make_unique<HiveInterface>(s);
    }
    std::unique_ptr<Interface> Spark(const std::string& appId, const std::string& label = "") {
        auto s = testsupport::EngineSettings(Endpoint(), &logger);
        s.clusterLabel = label;
        s.appId = appId;
        return std::make_unique<SparkInterface>(s);
    }
};

// The label must be escaped in both places it is used, the cluster path and the command URL. Left
// raw, "&x=1" would become a query parameter of its own instead of part of the label.
TEST_F(ServiceFixture, HiveConnectsAndEscapesTheClusterLabel) {
    Start();
    auto hive = Hive("analytics&x=1");
    EXPECT_EQ(hive->GetDialect(), 1);
    EXPECT_EQ(hive->GetEndpoint(), server->Url());
    EXPECT_EQ(hive->GetCommandsUrl(),
              "api/v1.2/commands?command_type=HiveCommand&command_source=ODBC&label=analytics%26x%3D1");
    auto reqs = server->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/api/v1.2/about");
    EXPECT_EQ(reqs[1].target, "/api/v2/clusters/analytics%26x%3D1");
}

// The single request is the provider query. With no label there is neither a cluster lookup nor a
// "&label=" in the command URL.
TEST_F(ServiceFixture, EmptyLabelSkipsTheClusterCheck) {
    Start();
    auto tirn = std::make_unique<TirnInterface>(testsupport::EngineSettings(Endpoint() + "/", &logger));
    EXPECT_EQ(tirn->GetCommandsUrl(), "api/v1.2/commands?command_type=SqlCommand&command_source=ODBC");
    EXPECT_EQ(tirn->GetEndpoint(), server->Url());  // no second "/"
    EXPECT_EQ(server->Requests().size(), 1u);
}

struct ConnectFailure {
    const char* name;
    const char* aboutBody;  // reply to "api/v1.2/about"
    const char* label;
    const char* key;
    const char* sqlState;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Failure messages then show the case name instead of raw bytes.
void PrintTo(const ConnectFailure& c, std::ostream* os) { *os << c.name; }

class InterfaceConnect : public ServiceFixture, public ::testing::WithParamInterface<ConnectFailure> {};

// The provider reply is replaced before Start(), and the error is expected from the constructor
// itself, so the client returned by Hive() is not kept.
TEST_P(InterfaceConnect, FailsWithTheRightDiagnostic) {
    const ConnectFailure& c = GetParam();
    routes["api/v1.2/about"] = Json(c.aboutBody);
    Start();
    try {
        Hive(c.label);
        FAIL() << "connected";
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), c.key);
        EXPECT_STREQ(e.GetSqlState(), c.sqlState);
    }
}

// "gone" has a reply without an id, hence the label error, while "nosuch" has no route, so the
// service error comes through with SQLSTATE 08001. The credential cases rely on the fixture having
// no credential routes. The case name becomes part of the test name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceConnect,
    ::testing::Values(
        ConnectFailure{"UnknownLabel", R"({"provider": "x"})", "gone", "ClusterLabelNotFound", "HY000"},
        ConnectFailure{"LabelCheckServiceError", R"({"provider": "x"})", "nosuch", "KServerError", "08001"},
        ConnectFailure{"AboutServiceError", R"({"error": {"error_code": 401, "error_message": "bad token"}})",
                       "main", "KServerError", "08001"},
        ConnectFailure{"AboutNotJson", "<html>gateway</html>", "main", "JSONParseFailure", "HY000"},
        // "aws" selects the AWS client, whose credential request is part of the connect.
        ConnectFailure{"AwsCredentialsServiceError", R"({"provider": "aws"})", "main", "KServerError", "08001"},
        // "azure", "oracle_bmc" and "oracle_opc" select their clients, which ask for credentials while
        // connecting.
        ConnectFailure{"AzureCredentialsServiceError", R"({"provider": "azure"})", "", "KServerError", "08001"},
        ConnectFailure{"BmcCredentialsServiceError", R"({"provider": "oracle_bmc"})", "", "KServerError", "08001"},
        ConnectFailure{"OpcCredentialsServiceError", R"({"provider": "oracle_opc"})", "", "KServerError", "08001"}),
    [](const ::testing::TestParamInfo<ConnectFailure>& i) { return std::string(i.param.name); });

// Provider names are matched exactly; anything else, a provider of the wrong JSON type included,
// is the unsupported client, which refuses storage results.
TEST_F(ServiceFixture, ProviderVariantsSelectTheUnsupportedClient) {
    for (const char* about : {R"({"provider": "AWS"})", R"({"provider": "aws "})", R"({})", R"({"provider": null})",
                              R"({"provider": 3})", R"([1])"}) {
        SCOPED_TRACE(about);
        routes["api/v1.2/about"] = Json(about);
        // Every variant gets a new server. The client of the previous pass is already destroyed,
        // because it is local to the loop body.
        Start();
        auto hive = Hive("main");
        rapidjson::Document locations;
        locations.Parse(R"(["s3://b/k", "s3://b/dir/"])");
        try {
            hive->GetStorageClient()->ProcessResultsHelper(locations, nullptr, &logger);
            // Records the failure without leaving the test, so the other variants still run.
            ADD_FAILURE() << "storage results accepted";
        } catch (const ErrorException& e) {
            EXPECT_EQ(Key(e), "UnsupportedCloudStorageType");
        }
    }
}

TEST_F(ServiceFixture, UnreachableServiceIsUnableToConnect) {
    int port;
    {
        // The probe exists only to learn a port number. It is destroyed at the end of the block,
        // so nothing of this test listens on that port when the client connects.
        LocalHttpServer probe([](const HttpRequest&) { return Json("{}"); });
        port = probe.Port();
    }
    try {
        auto s = testsupport::EngineSettings("http://127.0.0.1:" + std::to_string(port), &logger);
        s.maxCharSize = 1;
        // The braces matter: "HiveInterface(s);" would be parsed as the declaration of a variable
        // named s, not as building a client from s.
        HiveInterface{s};
        FAIL();
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "KCurlConnectErr");
        EXPECT_STREQ(e.GetSqlState(), "08001");
        EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8(), "http://127.0.0.1:" + std::to_string(port) + "/");
    }
}

struct AppIdCase {
    const char* name;
    const char* appId;
    bool found;
};
void PrintTo(const AppIdCase& c, std::ostream* os) { *os << c.name; }

class SparkAppId : public ServiceFixture, public ::testing::WithParamInterface<AppIdCase> {};

// The id is compared as a number but sent as it was typed: "012" matches the integer 12, and the
// URL then carries "app_id=012". A refused id is quoted unchanged in the error, leading blank
// included.
TEST_P(SparkAppId, MustBeAllDigitsAndMatchAnIntegerId) {
    Start();
    const AppIdCase& c = GetParam();
    if (c.found) {
        auto spark = Spark(c.appId, "main");
        EXPECT_EQ(spark->GetDialect(), 3);
        EXPECT_EQ(spark->GetCommandsUrl(),
                  std::string("api/v1.2/commands?command_type=SparkCommand&command_source=ODBC&language=sql&app_id=") +
                      c.appId + "&label=main");
        return;
    }
    try {
        Spark(c.appId);
        FAIL() << "accepted " << c.appId;
    } catch (const ErrorException& e) {
        EXPECT_EQ(Key(e), "KSparkAppNotFound");
        EXPECT_EQ(e.GetParameters().at(0).GetAsUTF8(), c.appId);
    }
}

// "12abc" and " 12" would pass a lenient number parser as 12, and "12&label=x" would slip a
// parameter into the URL. "34" is all digits, but the service lists it only as a string, so it
// does not match.
INSTANTIATE_TEST_SUITE_P(Cases, SparkAppId,
                         ::testing::Values(AppIdCase{"Exact", "12", true}, AppIdCase{"LeadingZero", "012", true},
                                           AppIdCase{"TrailingQuery", "12&label=x", false},
                                           AppIdCase{"TrailingLetters", "12abc", false},
                                           AppIdCase{"NoDigits", "abc", false},
                                           AppIdCase{"IdAsStringNeverMatches", "34", false},
                                           AppIdCase{"Unknown", "13", false}, AppIdCase{"Blank", " 12", false}),
                         [](const ::testing::TestParamInfo<AppIdCase>& i) { return std::string(i.param.name); });

// Hive puts two "set" statements before the query, Spark sends the text unchanged under "sql"
// instead of "query", and Tirn drops backticks outside literals. All three escape quotes and
// control characters for JSON.
TEST_F(ServiceFixture, CommandBodiesPerEngine) {
    Start();
    auto hive = Hive("");
    EXPECT_EQ(hive->BuildCommandBody("select \"a\"\tfrom t"),
              "{\"query\": \"set hive.cli.print.header=false;\\nset hive.resultset.use.unique.column.names=false; "
              "\\nselect \\\"a\\\"\\tfrom t\"}");
    auto spark = Spark("12");
    EXPECT_EQ(spark->BuildCommandBody("select 1\r\n"), "{\"sql\": \"select 1\\r\\n\"}");
    auto tirnSettings = testsupport::EngineSettings(Endpoint(), &logger);
    tirnSettings.maxCharSize = 1;
    TirnInterface tirn(tirnSettings);
    EXPECT_EQ(tirn.BuildCommandBody("select `a` from `t` where x = 'a`b'"),
              "{\"query\": \"select a from t where x = 'a`b'\"}");
    // A backslash ends nothing in a SQLCommand literal, so the backticks after 'C:\' are still removed.
    EXPECT_EQ(tirn.BuildCommandBody("select 'C:\\', `a` from `t`"),
              "{\"query\": \"select 'C:\\\\', a from t\"}");
    // Each body is valid JSON holding the query.
    rapidjson::Document d;
    // The query holds an escaped double quote and the raw byte 0x01. JSON allows no unescaped byte
    // below 0x20 in a string, so the parse succeeds only if the body escapes it.
    std::string body = tirn.BuildCommandBody("x = \"q`\\\"\" and '\x01'");
    ASSERT_FALSE(d.Parse(body.c_str()).HasParseError()) << body;
}

struct BacktickCase {
    const char* name;
    const char* in;
    const char* out;
};
void PrintTo(const BacktickCase& c, std::ostream* os) { *os << c.name; }
class Backticks : public ::testing::TestWithParam<BacktickCase> {};
// Called with one argument, the function lets a backslash escape a quote: in 'it\'s `x`' the
// literal stays open and keeps its backticks. The Tirn body above differs, since there a backslash
// is an ordinary character. A doubled quote closes and reopens the literal, so 'a''`b' is kept
// too, and an unterminated literal runs to the end of the text.
TEST_P(Backticks, RemovedOnlyOutsideQuotes) {
    EXPECT_EQ(RemoveBackticksOutsideQuotes(GetParam().in), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, Backticks,
    ::testing::Values(BacktickCase{"Identifiers", "select `a`.`b` from `t`", "select a.b from t"},
                      BacktickCase{"InsideSingleQuotes", "select 'a`b'", "select 'a`b'"},
                      BacktickCase{"InsideDoubleQuotes", "select \"a`b\" , `c`", "select \"a`b\" , c"},
                      BacktickCase{"EscapedQuoteInLiteral", "select 'it\\'s `x`', `y`", "select 'it\\'s `x`', y"},
                      BacktickCase{"DoubledQuoteInLiteral", "select 'a''`b', `c`", "select 'a''`b', c"},
                      BacktickCase{"UnterminatedLiteral", "select 'a`", "select 'a`"}),
    [](const ::testing::TestParamInfo<BacktickCase>& i) { return std::string(i.param.name); });

TEST_F(ServiceFixture, SchemaArrayIsMovedOutOrRefused) {
    Start();
    auto hive = Hive("");
    auto spark = Spark("12");
    auto tirnSettings = testsupport::EngineSettings(Endpoint(), &logger);
    tirnSettings.maxCharSize = 1;
    TirnInterface tirn(tirnSettings);
    // The cast gives all three elements the same pointer type, without which the list's type could
    // not be deduced.
    for (Interface* client : {hive.get(), spark.get(), static_cast<Interface*>(&tirn)}) {
        SCOPED_TRACE(client->GetInterfaceName());
        rapidjson::Document qlog;
        qlog.Parse(R"({"KELV-QUERY-SCHEMA": [{"ColumnName": "a", "ColumnType": "int"}]})");
        // Receives the array by move, so its memory still belongs to the allocator of qlog, which
        // has to outlive it.
        rapidjson::Value out;
        client->PathToSchema(qlog, out);
        ASSERT_TRUE(out.IsArray());
        EXPECT_EQ(out.Size(), 1u);
        // Null is what RapidJSON leaves behind in a moved-from value, so this tells a move from a
        // copy.
        EXPECT_TRUE(qlog["KELV-QUERY-SCHEMA"].IsNull());

        rapidjson::Document bad;
        // An object in place of the array must be refused, not handed on as a schema.
        bad.Parse(R"({"KELV-QUERY-SCHEMA": {"ColumnName": "a"}})");
        try {
            client->PathToSchema(bad, out);
            ADD_FAILURE();
        } catch (const ErrorException& e) {
            EXPECT_EQ(Key(e), "JSONParseFailure");
        }
    }
}

}  // namespace
