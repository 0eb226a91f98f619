/*
 * Builds engine clients through CreateEngineClient against a local HTTP server with scripted
 * replies, and checks both the client returned and the requests made on the way. The parameterized
 * test runs once per EngineCase: the dialect goes into the settings, and the other fields are the
 * expected outcome. Separate tests cover the Presto catalog and the error for a dialect that has
 * no client.
 */
#include <gtest/gtest.h>

#include "Core/KEngineClientFactory.h"
#include "base/ErrorException.h"
#include "kelvane/interface.h"
#include "support/LocalHttpServer.h"

using namespace KelvaneODBC;
using testsupport::HttpReply;
using testsupport::Json;
using testsupport::LocalHttpServer;
using testsupport::RoutesHandler;

namespace {

struct EngineCase {
    const char* name;
    Dialect dialect;
    int engineKind;
    const char* interfaceName;
    std::vector<std::string> targets;  // requests made while connecting
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class EngineClients : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineClients, ConnectBuildsTheEnginesClient) {
    const EngineCase& c = GetParam();
    // Routes are keyed without the leading slash, while the recorded targets carry it.
    LocalHttpServer server(RoutesHandler({{"api/v1.2/about", Json(R"({"provider": "local"})")},
                                          {"api/v2/clusters/etl", Json(R"({"id": 102})")},
                                          {"api/v1.2/apps", Json(R"([{"id": 3001}])")}}));
    Simba::Support::NullLogger log;
    EngineClientSettings s;
    s.dialect = c.dialect;
    s.endpoint = server.Url();
    s.apiToken = "tok";
    // Connect hands the SQL-command engine no label.
    s.clusterLabel = c.dialect == DIALECT_SQLCOMMAND ? "" : "etl";
    // Set for every dialect, yet only the Spark case expects the apps request.
    s.appId = "3001";
    s.log = &log;
    InterfacePtr client = CreateEngineClient(s);
    ASSERT_NE(client, nullptr);
    // The kind alone does not identify the client: the SQL-command and Presto cases both expect 2,
    // so the name is checked too.
    EXPECT_EQ(client->GetDialect(), c.engineKind);
    EXPECT_STREQ(client->GetInterfaceName(), c.interfaceName);
    std::vector<std::string> targets;
    for (const auto& r : server.Requests()) targets.push_back(r.target);
    // Order and count matter: an extra, repeated or reordered request fails the case.
    EXPECT_EQ(targets, c.targets);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineClients,
    ::testing::Values(
        EngineCase{"Hive", DIALECT_HIVE, 1, "HiveInterface", {"/api/v1.2/about", "/api/v2/clusters/etl"}},
        EngineCase{"SQLCommandSendsNoLabel", DIALECT_SQLCOMMAND, 2, "TirnInterface", {"/api/v1.2/about"}},
        EngineCase{"Spark", DIALECT_SPARK, 3, "SparkInterface",
                   {"/api/v1.2/about", "/api/v2/clusters/etl", "/api/v1.2/apps"}},
        EngineCase{"Presto", DIALECT_PRESTO, 2, "PrestoInterface", {"/api/v1.2/about", "/api/v2/clusters/etl"}}),
    [](const ::testing::TestParamInfo<EngineCase>& i) { return std::string(i.param.name); });

TEST(EngineClientsTest, PrestoKeepsTheCatalogSettingAndRequiresACatalog) {
    // No cluster label is set below, so the about route is enough.
    LocalHttpServer server(RoutesHandler({{"api/v1.2/about", Json(R"({"provider": "local"})")}}));
    Simba::Support::NullLogger log;
    EngineClientSettings s;
    s.dialect = DIALECT_PRESTO;
    s.endpoint = server.Url();
    s.apiToken = "tok";
    s.catalog = "hive";
    s.log = &log;
    InterfacePtr client = CreateEngineClient(s);
    EXPECT_EQ(client->GetCatalog(), "hive");
    EXPECT_TRUE(client->IsCatalogRequired());
    EXPECT_EQ(client->GetCommandsUrl(), "api/v1.2/commands?command_type=PrestoCommand&command_source=ODBC");
}

}  // namespace

namespace {

TEST(EngineClientsTest, ADialectWithoutAClientIsNamedInTheError) {
    Simba::Support::NullLogger log;
    EngineClientSettings s;
    // No case above uses the value 7; the error must carry it as "dialect 7".
    s.dialect = static_cast<Dialect>(7);
    s.log = &log;
    try {
        CreateEngineClient(s);
        FAIL() << "no client exists for dialect 7";
    } catch (const Simba::Support::ErrorException& e) {
        EXPECT_EQ("KEngineClientUnavailable", e.GetMessageKey().GetAsUTF8());
        EXPECT_STREQ("08001", e.GetSqlState());
        ASSERT_EQ(1u, e.GetParameters().size());
        EXPECT_EQ("dialect 7", e.GetParameters()[0].GetAsUTF8());
    }
}

}  // namespace
