// The connection object: required settings, what Connect hands to the engine client, its errors,
// and what SQLGetInfo reports for each engine.
#include <gtest/gtest.h>

#include <memory>

#include "Core/KConnection.h"
#include "Core/KDriver.h"
#include "Core/KEngineClientFactory.h"
#include "Core/KEnvironment.h"
#include "odbc/InfoTable.h"
#include "support/TempDir.h"
#include "win32/DataProtection.h"

using namespace KelvaneODBC;
using namespace Simba::DSI;

namespace {

// What the last Connect handed to the engine client builder.
struct Captured {
    bool called = false;
    Dialect dialect = DIALECT_UNKNOWN;
    std::string endpoint, apiToken, clusterLabel, appId, schemaName, catalog, bucketRegion;
    int32_t maxCharSize = 0;
    bool appendLimit = false, useS3 = false, virtualHostStyle = false, proxy = false;
    std::string proxyHost, proxyPort, proxyUser, proxyPassword, proxyType;
};
Captured g_captured;

InterfacePtr CaptureBuilder(EngineClientSettings& s) {
    g_captured.called = true;
    g_captured.dialect = s.dialect;
    g_captured.endpoint = s.endpoint;
    g_captured.apiToken = s.apiToken;
    g_captured.clusterLabel = s.clusterLabel;
    g_captured.appId = s.appId;
    g_captured.schemaName = s.schemaName;
    g_captured.catalog = s.catalog;
    g_captured.bucketRegion = s.bucketRegion;
    g_captured.maxCharSize = s.maxCharSize;
    g_captured.appendLimit = s.appendLimit;
    g_captured.useS3 = s.useS3;
    g_captured.virtualHostStyle = s.virtualHostStyle;
    g_captured.proxy = s.proxy != nullptr;
    if (s.proxy) {
        g_captured.proxyHost = s.proxy->host;
        g_captured.proxyPort = s.proxy->port;
        g_captured.proxyUser = s.proxy->userName;
        g_captured.proxyPassword = s.proxy->password;
        g_captured.proxyType = s.proxy->type;
    }
    return InterfacePtr(nullptr, [](kelvane::Interface*) {});
}

struct ConnFixture : ::testing::Test {
    TempDir dir;
    std::unique_ptr<DriverSettingsFile> settingsFile;
    std::unique_ptr<KDriver> driver;
    std::unique_ptr<KEnvironment> env;
    std::unique_ptr<KConnection> conn;
    EngineClientBuilder previous = nullptr;

    void SetUp() override {
        settingsFile.reset(new DriverSettingsFile(dir.Write("k.ini", "[Driver]\nENDPOINT=https://service.example/\n")));
        driver.reset(new KDriver());
        env.reset(static_cast<KEnvironment*>(driver->CreateEnvironment()));
        conn.reset(static_cast<KConnection*>(env->CreateConnection()));
        g_captured = Captured();
        previous = SetEngineClientBuilder(&CaptureBuilder);
    }
    void TearDown() override { SetEngineClientBuilder(previous); }

    static DSIConnSettingRequestMap Settings(std::initializer_list<std::pair<const char*, const char*>> kv) {
        DSIConnSettingRequestMap m;
        for (const auto& p : kv) m[simba_wstring(p.first)] = simba_wstring(p.second);
        return m;
    }

    std::string InfoString(SQLUSMALLINT type) {
        Simba::ODBC::InfoKind kind;
        AttributeData v;
        EXPECT_TRUE(Simba::ODBC::ResolveInfo(type, conn.get(), driver.get(), kind, v));
        return v.GetWStringValue().GetAsUTF8();
    }
    int64_t InfoNumber(SQLUSMALLINT type) {
        Simba::ODBC::InfoKind kind;
        AttributeData v;
        EXPECT_TRUE(Simba::ODBC::ResolveInfo(type, conn.get(), driver.get(), kind, v));
        return v.GetAsInt64();
    }
};

}  // namespace

TEST_F(ConnFixture, ReportsMissingRequiredSettings) {
    struct Case {
        DSIConnSettingRequestMap in;
        std::vector<std::string> required;
        bool endpointOptional;
    } cases[] = {
        {Settings({}), {"APITOKEN", "CLUSTER_LABEL", "DSI"}, true},
        {Settings({{"apitoken", "t"}, {"dsi", "Hive"}, {"cluster_label", "c"}, {"ENDPOINT", "e"}}), {}, false},
        {Settings({{"APITOKEN", ""}, {"DSI", "Hive"}, {"CLUSTER_LABEL", "c"}}), {"APITOKEN"}, true},
    };
    for (auto& c : cases) {
        DSIConnSettingResponseMap out;
        conn->UpdateConnectionSettings(c.in, out);
        std::vector<std::string> required;
        for (const auto& kv : out)
            if (kv.second.required) required.push_back(kv.first.GetAsUTF8());
        EXPECT_EQ(c.required, required);
        EXPECT_EQ(c.endpointOptional, out.count(simba_wstring("ENDPOINT")) == 1 && !out[simba_wstring("ENDPOINT")].required);
    }
}

TEST_F(ConnFixture, ConnectFailuresNameTheSetting) {
    struct Case {
        const char* name;
        DSIConnSettingRequestMap in;
        const char* key;
        const char* param;
    } cases[] = {
        {"no token", Settings({{"DSI", "Hive"}, {"CLUSTER_LABEL", "c"}}), "DSIReqSettingNotFound", "APITOKEN"},
        {"no cluster", Settings({{"DSI", "Hive"}, {"APITOKEN", "t"}}), "DSIReqSettingNotFound", "CLUSTER_LABEL"},
        {"bad dsi", Settings({{"DSI", "Foo"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}}), "KInvalidDSI", "Foo"},
        {"spark no appid", Settings({{"DSI", "Spark"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}}), "DSIReqSettingNotFound", "APPID"},
        {"spark empty appid", Settings({{"DSI", "spark"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}, {"APPID", ""}}), "KInvalidAPPID", nullptr},
        {"proxy without port", Settings({{"DSI", "Hive"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}, {"PROXY_ENABLED", "true"}, {"PROXY_HOST", "h"}}), "DSIReqSettingNotFound", "PROXY_PORT"},
        {"endpoint without scheme", Settings({{"DSI", "Hive"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}, {"ENDPOINT", "127.0.0.1:8443"}}), "KInvalidEndpoint", "\"127.0.0.1:8443\" is not valid"},
        // Missing and refused for its credentials are told apart from a malformed URL.
        {"empty endpoint", Settings({{"DSI", "Hive"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}, {"ENDPOINT", ""}}), "KInvalidEndpoint", "is missing"},
        {"blank endpoint", Settings({{"DSI", "Hive"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}, {"ENDPOINT", "  "}}), "KInvalidEndpoint", "is missing"},
        {"endpoint with credentials", Settings({{"DSI", "Hive"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}, {"ENDPOINT", "https://u:pw@h/"}}), "KInvalidEndpoint", "\"https://***@h/\" holds a user name or password"},
        {"bad max char size", Settings({{"DSI", "Hive"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}, {"MAX_CHAR_SIZE", "lots"}}), "StrToNumConvFailed", "lots"},
    };
    for (auto& c : cases) {
        try {
            conn->Connect(c.in);
            ADD_FAILURE() << c.name;
        } catch (const ErrorException& e) {
            EXPECT_EQ(c.key, e.GetMessageKey().GetAsUTF8()) << c.name;
            if (c.param) {
                ASSERT_EQ(1u, e.GetParameters().size()) << c.name;
                EXPECT_EQ(0u, e.GetParameters()[0].GetAsUTF8().find(c.param)) << c.name;
            }
            if (std::string(c.key) != "StrToNumConvFailed") {
                EXPECT_STREQ("28000", e.GetSqlState()) << c.name;
            }
        }
        EXPECT_FALSE(g_captured.called) << c.name;
        EXPECT_EQ(nullptr, conn->GetProperty(DSI_CONN_DBMS_NAME)) << c.name;
    }
}

TEST_F(ConnFixture, ConnectHandsTheSettingsToTheEngineClient) {
    conn->Connect(Settings({{"DSI", "sqlcommand"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}, {"MAX_CHAR_SIZE", ""},
                            {"BUCKET_REGION", ""}, {"PROXY_ENABLED", "TRUE"}, {"CATALOG", ""}}));
    ASSERT_TRUE(g_captured.called);
    EXPECT_EQ(DIALECT_SQLCOMMAND, g_captured.dialect);
    EXPECT_EQ("https://service.example/", g_captured.endpoint);  // the driver-wide default endpoint
    EXPECT_EQ("", g_captured.clusterLabel);                      // SQLCommand runs without a cluster label
    EXPECT_EQ(100000, g_captured.maxCharSize);
    EXPECT_EQ("us-east-1", g_captured.bucketRegion);
    EXPECT_FALSE(g_captured.proxy);  // only the exact text "true" enables the proxy
    EXPECT_FALSE(g_captured.appendLimit);
    EXPECT_TRUE(g_captured.useS3);
    EXPECT_TRUE(g_captured.virtualHostStyle);
    ASSERT_NE(nullptr, conn->GetCatalogName());
    EXPECT_TRUE(conn->GetCatalogName()->IsEmpty());

    conn->Disconnect();
    EXPECT_EQ(nullptr, conn->GetCatalogName());
    conn->Connect(Settings({{"DSI", "presto"}, {"APITOKEN", "t"}, {"CLUSTER_LABEL", "c"}, {"ENDPOINT", "http://127.0.0.1:9/"},
                            {"MAX_CHAR_SIZE", "512"}, {"CATALOG", "hive"}, {"SCHEMA_NAME", "s"}, {"APPEND_LIMIT", "yes"},
                            {"USE_S3", "0"}, {"VIRTUAL_HOST_STYLE", "false"}, {"BUCKET_REGION", "eu-west-1"},
                            {"PROXY_ENABLED", "true"}, {"PROXY_HOST", "ph"}, {"PROXY_PORT", "3128"},
                            {"PROXY_PASSWORD", "pw"}, {"PROXY_USERNAME", "pu"}}));
    EXPECT_EQ(DIALECT_PRESTO, g_captured.dialect);
    EXPECT_EQ("http://127.0.0.1:9/", g_captured.endpoint);
    EXPECT_EQ("c", g_captured.clusterLabel);
    EXPECT_EQ(512, g_captured.maxCharSize);
    EXPECT_EQ("hive", g_captured.catalog);
    EXPECT_EQ("s", g_captured.schemaName);
    EXPECT_TRUE(g_captured.appendLimit);
    EXPECT_FALSE(g_captured.useS3);
    EXPECT_FALSE(g_captured.virtualHostStyle);
    EXPECT_EQ("eu-west-1", g_captured.bucketRegion);
    ASSERT_TRUE(g_captured.proxy);
    EXPECT_EQ("ph", g_captured.proxyHost);
    EXPECT_EQ("3128", g_captured.proxyPort);
    EXPECT_EQ("pu", g_captured.proxyUser);
    EXPECT_EQ("pw", g_captured.proxyPassword);
    EXPECT_EQ("HTTP", g_captured.proxyType);
    EXPECT_EQ("Presto", InfoString(SQL_DBMS_NAME));  // the constant, not the setting's spelling
}

TEST_F(ConnFixture, InfoBeforeConnectIsEngineNeutral) {
    EXPECT_EQ("`", InfoString(SQL_IDENTIFIER_QUOTE_CHAR));
    EXPECT_EQ("KelvaneODBC", InfoString(SQL_SERVER_NAME));
    EXPECT_EQ("KelvaneODBC", InfoString(SQL_DRIVER_NAME));
    EXPECT_EQ("0.8.1", InfoString(SQL_DBMS_VER));
    EXPECT_EQ("03.80", InfoString(SQL_DRIVER_ODBC_VER));
    EXPECT_EQ("N", InfoString(SQL_CATALOG_NAME));
    EXPECT_EQ("", InfoString(SQL_CATALOG_TERM));
    EXPECT_EQ(0, InfoNumber(SQL_CATALOG_USAGE));
    EXPECT_EQ(SQL_FN_CVT_CAST, InfoNumber(SQL_CONVERT_FUNCTIONS));
    EXPECT_EQ(0, InfoNumber(SQL_CONVERT_CHAR));
    EXPECT_EQ("N", InfoString(SQL_DESCRIBE_PARAMETER));
}

TEST_F(ConnFixture, InfoPerEngine) {
    const std::string presto = "CUBE,LIMIT,GROUPING,LOCALTIME,LOCALTIMESTAMP,NORMALIZE,RECURSIVE,ROLLUP,UESCAPE,UNNEST";
    struct Case {
        Dialect dialect;
        const char* dbms;
        const char* catalogName;
        const char* catalogTerm;
        int64_t catalogUsage;
        int64_t nullCollation;
        int64_t convertInteger;
        int64_t convertReal;
        int64_t conformance;
    } cases[] = {
        {DIALECT_HIVE, "Hive", "N", "", 0, SQL_NC_END, 0x804100, 0x800100, SQL_SC_SQL92_ENTRY},
        {DIALECT_SPARK, "Spark", "N", "", 0, SQL_NC_END, 0x804100, 0x800100, SQL_SC_SQL92_ENTRY},
        {DIALECT_PRESTO, "Presto", "Y", "catalog", 31, SQL_NC_LOW, 0, 0, SQL_SC_SQL92_FULL},
        {DIALECT_SQLCOMMAND, "SQLCommand", "N", "", 0, SQL_NC_LOW, 0, 0, SQL_SC_SQL92_FULL},
    };
    for (const auto& c : cases) {
        conn.reset(static_cast<KConnection*>(env->CreateConnection()));
        conn->SetEngineProperties(c.dialect);
        EXPECT_EQ(c.dbms, InfoString(SQL_DBMS_NAME));
        EXPECT_EQ(c.catalogName, InfoString(SQL_CATALOG_NAME)) << c.dbms;
        EXPECT_EQ(c.catalogTerm, InfoString(SQL_CATALOG_TERM)) << c.dbms;
        EXPECT_EQ(c.catalogUsage, InfoNumber(SQL_CATALOG_USAGE)) << c.dbms;
        // A catalog term comes with the separator and place that build catalog-qualified names.
        EXPECT_EQ(c.catalogUsage ? "." : "", InfoString(SQL_CATALOG_NAME_SEPARATOR)) << c.dbms;
        EXPECT_EQ(c.catalogUsage ? SQL_CL_START : 0, InfoNumber(SQL_CATALOG_LOCATION)) << c.dbms;
        EXPECT_EQ(c.nullCollation, InfoNumber(SQL_NULL_COLLATION)) << c.dbms;
        EXPECT_EQ(c.convertInteger, InfoNumber(SQL_CONVERT_INTEGER)) << c.dbms;
        EXPECT_EQ(c.convertReal, InfoNumber(SQL_CONVERT_REAL)) << c.dbms;
        EXPECT_EQ(c.conformance, InfoNumber(SQL_SQL_CONFORMANCE)) << c.dbms;
        for (SQLUSMALLINT t : {SQL_CONVERT_BIGINT, SQL_CONVERT_BIT, SQL_CONVERT_DOUBLE, SQL_CONVERT_TIMESTAMP,
                               SQL_CONVERT_VARCHAR, SQL_CONVERT_WVARCHAR})
            EXPECT_EQ(0x800100, InfoNumber(t)) << c.dbms << " " << t;
        EXPECT_EQ(0, InfoNumber(SQL_CONVERT_DATE)) << c.dbms;
        EXPECT_EQ("`", InfoString(SQL_IDENTIFIER_QUOTE_CHAR)) << c.dbms;
        std::string keywords = InfoString(SQL_KEYWORDS);
        if (c.dialect == DIALECT_HIVE) {
            EXPECT_EQ(0u, keywords.find("ADMIN,AFTER,ANALYZE,")) << keywords;
            EXPECT_NE(std::string::npos, keywords.find(",UTC_TMESTAMP,VALUE_TYPE,WHILE,WINDOW"));
            EXPECT_EQ(std::string::npos, keywords.find(' '));
        } else if (c.dialect == DIALECT_SPARK) {
            EXPECT_EQ("", keywords);  // the kit's default
        } else {
            EXPECT_EQ(presto, keywords);
        }
    }
}

TEST_F(ConnFixture, SensitiveSettings) {
    for (const char* k : {"UID", "pwd", "APITOKEN", "ApiToken", "PROXY_PASSWORD", "proxy_password"})
        EXPECT_TRUE(conn->IsSensitiveSetting(k)) << k;
    for (const char* k : {"DSI", "PROXY_USERNAME", "APITOKENS", "CLUSTER_LABEL"}) EXPECT_FALSE(conn->IsSensitiveSetting(k)) << k;
}

TEST_F(ConnFixture, ConnectionsDoNotSilenceTheSharedLog) {
    // Creating connections before any of them connects leaves the driver log's level alone.
    driver->GetDriverLog()->SetLogLevel(Simba::Support::LOG_INFO);
    std::unique_ptr<KConnection> a(static_cast<KConnection*>(env->CreateConnection()));
    std::unique_ptr<KConnection> b(static_cast<KConnection*>(env->CreateConnection()));
    DSIConnSettingResponseMap out;
    a->UpdateConnectionSettings(Settings({}), out);
    b->UpdateConnectionSettings(Settings({}), out);
    EXPECT_EQ(Simba::Support::LOG_INFO, driver->GetDriverLog()->GetLogLevel());
}

TEST(DriverProperties, NarrowEncodingFollowsDataEncodingTypeExactly) {
    TempDir dir;
    struct Case {
        const char* file;
        int16_t expected;
    } cases[] = {
        {"", 0},
        {"[Driver]\nDataEncodingType=ENC_UTF8\n", 0},
        {"[Driver]\nDataEncodingType=cp-1252\n", 0},
        {"[Driver]\nDataEncodingType=CP1252\n", 0},
        {"[Driver]\ndataencodingtype=CP-1252\n", 6},
    };
    for (const auto& c : cases) {
        DriverSettingsFile env(dir.Write("k.ini", c.file));
        KDriver d;
        EXPECT_EQ(c.expected, d.GetProperty(DSI_DATABASE_CHAR_ENCODING)->GetInt16Value()) << c.file;
        EXPECT_EQ(1, d.GetProperty(DSI_NATIVE_SQL_ON_PREPARE)->GetInt32Value());
        EXPECT_EQ(1, d.GetProperty(DSI_DATABASE_WCHAR_ENCODING)->GetInt16Value());
    }
}

TEST_F(ConnFixture, ProtectedSecretsAreReadBack) {
    simba_wstring token = Simba::Support::ProtectValue("tok-abcdef");
    simba_wstring password = Simba::Support::ProtectValue("pw-ghijkl");
    DSIConnSettingRequestMap m = Settings({{"DSI", "Hive"}, {"CLUSTER_LABEL", "c"}, {"PROXY_ENABLED", "true"},
                                           {"PROXY_HOST", "h"}, {"PROXY_PORT", "1"}});
    m[simba_wstring("APITOKEN")] = token;
    m[simba_wstring("PROXY_PASSWORD")] = password;
    conn->Connect(m);
    EXPECT_EQ("tok-abcdef", g_captured.apiToken);
    EXPECT_EQ("pw-ghijkl", g_captured.proxyPassword);
}

TEST(ServiceEndpoint, OnlyHttpUrlsWithAHostAreAccepted) {
    const struct {
        const char* url;
        bool ok;
    } kCases[] = {
        {"https://service.example/", true},
        {"HTTP://127.0.0.1:8080", true},
        {"https://host-1.example.com:443/api/base?x=1", true},
        {"https://[::1]:8443/", true},
        {"https://my_host/", true},
        {"", false},
        {"service.example", false},
        {"127.0.0.1:8443", false},
        {"ftp://service.example/", false},
        {"https://", false},
        {"https:///path", false},
        {"https://:8443/", false},
        {"https://host:port/", false},
        {"https://host:123456/", false},
        {"https://user:secret@host/", false},
        {"https://host name/", false},
        {"https://host/\r\nX-Injected: 1", false},
        {"https://[::1/", false},
        {"https://[::1]x/", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.ok, KelvaneODBC::IsServiceEndpoint(c.url)) << c.url;
}
