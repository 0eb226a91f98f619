#include <gtest/gtest.h>

#include <string>

#include "EmulatorProcess.h"
#include "Setup/KConnectionTest.h"
#include "base/ErrorException.h"
#include "dsi/DSIMessageSource.h"

using namespace KelvaneODBC;
using Simba::DSI::DSIConnSettingRequestMap;
using Simba::Support::simba_wstring;

namespace {

class ConnectionTestLogic : public ::testing::Test {
protected:
    void SetUp() override {
        Simba::DSI::DSIMessageSource::Instance().SetMessageFolder(std::string(KELVANE_SOURCE_DIR) +
                                                                  "/src/driver/messages");
        emulator.Reset();
    }

    DSIConnSettingRequestMap Settings(const char* dsi) {
        DSIConnSettingRequestMap s;
        s[simba_wstring("DSI")] = simba_wstring(dsi);
        s[simba_wstring("ENDPOINT")] = simba_wstring(emulator.Endpoint());
        s[simba_wstring("APITOKEN")] = simba_wstring(emulator.Token());
        s[simba_wstring("USE_S3")] = simba_wstring("false");
        return s;
    }

    // The error of a failed test as "key: message".
    std::string Failure(const DSIConnSettingRequestMap& s) {
        try {
            TestConnection(s);
        } catch (const ErrorException& e) {
            return e.GetMessageKey().GetAsUTF8() + ": " +
                   Simba::DSI::DSIMessageSource::Instance()
                       .GetMessage(e.GetComponentId(), e.GetMessageKey(), e.GetParameters())
                       .GetAsUTF8();
        }
        return "";
    }

    setuptest::Emulator& emulator = setuptest::Emulator::Get();
};

TEST_F(ConnectionTestLogic, ConnectsWithEachEngineLikeAnApplicationWould) {
    DSIConnSettingRequestMap hive = Settings("Hive");
    hive[simba_wstring("CLUSTER_LABEL")] = simba_wstring("default");
    EXPECT_EQ(Failure(hive), "");
    // The service runs SQL commands without a cluster: no label is needed.
    EXPECT_EQ(Failure(Settings("SQLCommand")), "");
    DSIConnSettingRequestMap spark = Settings("Spark");
    spark[simba_wstring("CLUSTER_LABEL")] = simba_wstring("default");
    spark[simba_wstring("APPID")] = simba_wstring("3001");
    EXPECT_EQ(Failure(spark), "");
    EXPECT_GT(emulator.Requests().Size(), 0u);
}

TEST_F(ConnectionTestLogic, MissingRequiredSettingsFailNamingThemBeforeAnyRequest) {
    struct Case {
        const char* dsi;
        const char* label;  // null: absent
        const char* token;
        const char* named;
    };
    const Case cases[] = {
        {"Hive", "", "t", "CLUSTER_LABEL"},
        {"Hive", nullptr, "t", "CLUSTER_LABEL"},
        {"Presto", "default", "", "APITOKEN"},
        {"Hive", " ", "", "APITOKEN"},
        {"Spark", "", "", "APITOKEN, CLUSTER_LABEL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dsi) + " " + (c.label ? c.label : "(none)"));
        DSIConnSettingRequestMap s = Settings(c.dsi);
        s[simba_wstring("APITOKEN")] = simba_wstring(c.token);
        if (c.label) s[simba_wstring("CLUSTER_LABEL")] = simba_wstring(c.label);
        EXPECT_EQ(Failure(s), std::string("CredentialMissing: Missing required connection setting(s): ") + c.named + ".");
    }
    EXPECT_EQ(emulator.Requests().Size(), 0u);
}

TEST_F(ConnectionTestLogic, TheServiceRefusalIsTheError) {
    DSIConnSettingRequestMap s = Settings("SQLCommand");
    s[simba_wstring("APITOKEN")] = simba_wstring("wrong-token");
    EXPECT_EQ(Failure(s),
              "KServerError: The service returned an error (code 401): Invalid Token (the service did not accept the "
              "credentials: check APITOKEN in the data source or the connection string)");
    DSIConnSettingRequestMap hive = Settings("Hive");
    hive[simba_wstring("CLUSTER_LABEL")] = simba_wstring("no-such-cluster");
    EXPECT_EQ(Failure(hive), "ClusterLabelNotFound: The service has no cluster with the label \"no-such-cluster\".");
}

TEST(ConnectionTestLog, SettingsLineMasksSecretsAndCredentialsInUrls) {
    DSIConnSettingRequestMap s;
    s[simba_wstring("DSI")] = simba_wstring("Hive");
    s[simba_wstring("apitoken")] = simba_wstring("tok-secret");
    s[simba_wstring("Proxy_Password")] = simba_wstring("pw-secret");
    s[simba_wstring("PWD")] = simba_wstring("pwd-secret");
    s[simba_wstring("ENDPOINT")] = simba_wstring("https://alice:url-secret@svc.example/api");
    s[simba_wstring("PROXY_HOST")] = simba_wstring("bob:proxy-secret@proxy.example");
    std::string line = DescribeSettingsForLog(s);
    for (const char* secret : {"tok-secret", "pw-secret", "pwd-secret", "url-secret", "proxy-secret", "alice", "bob"})
        EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
    EXPECT_EQ(line,
              "apitoken=***; DSI=Hive; ENDPOINT=https://***@svc.example/api; PROXY_HOST=***@proxy.example; "
              "Proxy_Password=***; PWD=***");
}

}  // namespace
