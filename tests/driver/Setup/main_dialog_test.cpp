// The data-source dialog played by the scripted host over private ini files.
#include <gtest/gtest.h>

#include <memory>

#include "Setup/KDSNConfiguration.h"
#include "Setup/KMainDialog.h"
#include "driver/Setup/SetupFiles.h"
#include "win32/DataProtection.h"
#include "win32/ScriptedDialogHost.h"

using namespace KelvaneODBC;
using namespace Simba::Win32;

namespace {

enum { NAME = 1002, DESCRIPTION = 1003, TEST = 1008, LOGGING = 1009, LIST_APPS = 1010, CLUSTER = 1022, TOKEN = 1025,
       ENGINE = 1034, APPID = 1035, ENDPOINT = 1037, ENABLE_PROXY = 1115, VERSION = 1011 };

const HWND kAppWindow = reinterpret_cast<HWND>(0x5150);

struct DialogFixture : ::testing::Test {
    SetupFiles files;
    std::shared_ptr<ScriptedDialogHost> host = std::make_shared<ScriptedDialogHost>();
    ScopedDialogHost scope{host};

    void WriteSales() {
        files.dir.Write("kelvaneodbc.ini", "[Driver]\nENDPOINT=https://default.example/\n");
        std::string token = Simba::Support::ProtectValue("tok 1", Simba::Support::ProtectionScope::User).GetAsUTF8();
        files.WriteBehind("user-odbc.ini", "[Sales]\nDriver=Kelvane\nDESCRIPTION=desc\nAPITOKEN=" + token +
                                             "\nCLUSTER_LABEL=c1\nDSI=presto\nAPPID=77\n");
    }
    KDSNConfiguration LoadSales() {

        KDSNConfiguration c("Kelvane", nullptr);
        c.Load(KDSNConfiguration::SplitAttributes({simba_wstring("DSN=Sales")}));
        return c;
    }
};

}  // namespace

TEST_F(DialogFixture, InitialisesFromTheDataSourceAndOkSavesIt) {
    WriteSales();
    KDSNConfiguration c = LoadSales();
    host->Expect(101, [](DialogDriver& d) {
        EXPECT_EQ("Kelvane ODBC Driver DSN Setup", d.Title().GetAsUTF8());
        EXPECT_EQ("Sales", d.ReadUtf8(NAME));
        EXPECT_FALSE(d.IsEnabled(NAME));  // an existing data source keeps its name
        EXPECT_EQ("desc", d.ReadUtf8(DESCRIPTION));
        EXPECT_EQ("tok 1", d.ReadUtf8(TOKEN));
        EXPECT_EQ("Presto", d.ReadUtf8(ENGINE));  // stored as "presto"
        EXPECT_EQ("https://default.example/", d.ReadUtf8(ENDPOINT));
        EXPECT_EQ("", d.ReadUtf8(APPID));
        EXPECT_FALSE(d.IsEnabled(APPID));
        EXPECT_EQ("v2.2.1 (64 bit)", d.ReadUtf8(VERSION));
        EXPECT_TRUE(d.IsEnabled(IDOK));
        d.Type(DESCRIPTION, "new desc");
        d.Type(TOKEN, " tok 2 ");
        d.Click(IDOK);
    });
    EXPECT_EQ(IDOK, KMainDialog::Show(kAppWindow, c, false, true));
    EXPECT_TRUE(host->Problems().empty()) << host->Problems()[0];
    KDSNConfiguration again = LoadSales();
    EXPECT_EQ("new desc", again.GetDescription().GetAsUTF8());
    EXPECT_EQ(" tok 2 ", again.GetAPIToken().GetAsUTF8());  // a secret is kept as typed
    EXPECT_EQ("Presto", again.GetDSI().GetAsUTF8());
    EXPECT_EQ("https://default.example/", again.GetEndPoint().GetAsUTF8());
    EXPECT_EQ("77", again.Get("APPID").GetAsUTF8());  // kept for a non-Spark engine
    EXPECT_NE(std::string::npos, files.UserIni().find("DSI=Presto"));
}

TEST_F(DialogFixture, EnableRulesFollowTheEngine) {
    struct {
        const char* engine;
        const char* name;
        const char* token;
        const char* endpoint;
        const char* appId;
        bool ok, listApps, cluster;
    } cases[] = {
        {"Hive", "N", "t", "e", nullptr, true, false, true},
        {"Hive", "N", "", "e", nullptr, false, false, true},
        {"Presto", "N", "t", "", nullptr, false, false, true},
        {"Hive", "", "t", "e", nullptr, false, false, true},  // a new data source needs a name
        {"Spark", "N", "", "", "5", true, false, true},       // an App ID needs neither token nor endpoint
        {"Spark", "N", "t", "e", "", false, true, true},
        {"SQLCommand", "N", "t", "e", nullptr, true, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.engine) + " name=" + k.name + " token=" + k.token + " endpoint=" + k.endpoint);
        KDSNConfiguration c("Kelvane", nullptr);
        c.LoadDefaults();
        host->Expect(101, [&](DialogDriver& d) {
            EXPECT_EQ("Creating", std::string("Creating"));
            EXPECT_TRUE(d.IsEnabled(NAME));
            d.Choose(ENGINE, k.engine);
            d.Type(NAME, k.name);
            d.Type(TOKEN, k.token);
            d.Type(ENDPOINT, k.endpoint);
            if (k.appId) d.Type(APPID, k.appId);
            EXPECT_EQ(k.ok, d.IsEnabled(IDOK));
            EXPECT_EQ(k.ok, d.IsEnabled(TEST));
            EXPECT_EQ(k.listApps, d.IsEnabled(LIST_APPS));
            EXPECT_EQ(k.cluster, d.IsEnabled(CLUSTER));
            EXPECT_EQ(std::string(k.engine) == "Spark", d.IsEnabled(APPID));
            d.Click(IDCANCEL);
        });
        EXPECT_EQ(0, KMainDialog::Show(nullptr, c, false, true));
        EXPECT_TRUE(host->Problems().empty()) << host->Problems()[0];
    }
}

TEST_F(DialogFixture, CancelLeavesTheFilesAsTheyWere) {
    WriteSales();
    const std::string user = files.UserIni(), driverWide = files.DriverIni();
    KDSNConfiguration c = LoadSales();
    host->Expect(101, [](DialogDriver& d) {
        d.Type(DESCRIPTION, "changed");
        d.Choose(ENGINE, "Spark");
        d.Click(ENABLE_PROXY);
        d.Click(IDCANCEL);
    });
    EXPECT_EQ(0, KMainDialog::Show(kAppWindow, c, false, true));
    EXPECT_EQ(user, files.UserIni());
    EXPECT_EQ(driverWide, files.DriverIni());
    EXPECT_EQ("desc", c.GetDescription().GetAsUTF8());
}

TEST_F(DialogFixture, ErrorsShowAMessageBoxAndTheDialogStaysOpen) {
    KDSNConfiguration c("Kelvane", nullptr);
    c.LoadDefaults();
    host->Expect(101, [&](DialogDriver& d) {
        d.Type(NAME, "bad[name]");
        d.Type(TOKEN, "t");
        d.Type(ENDPOINT, "https://e/");
        d.Type(1037, "https://e/");
        d.Click(IDOK);
        EXPECT_FALSE(d.Ended());
        ASSERT_EQ(1u, host->MessageBoxes().size());
        EXPECT_EQ("Request failed. The data source name \"bad[name]\" holds \"[\"; a data source name holds none of "
                  "the characters []{}(),;?*=!@\\.",
                  host->MessageBoxes()[0].text.GetAsUTF8());
        EXPECT_EQ("DSN Configuration Error", host->MessageBoxes()[0].caption.GetAsUTF8());
        EXPECT_EQ(MB_ICONWARNING, host->MessageBoxes()[0].type & MB_ICONMASK);
        EXPECT_EQ(d.Handle(), host->MessageBoxes()[0].owner);
        // A value that fails to save keeps the dialog open too.
        d.Type(NAME, "Good");
        c.Set("PROXY_PORT", "80x");
        d.Click(IDOK);
        EXPECT_FALSE(d.Ended());
        ASSERT_EQ(2u, host->MessageBoxes().size());
        c.Set("PROXY_PORT", "8080");
        d.Click(IDOK);
    });
    EXPECT_EQ(IDOK, KMainDialog::Show(kAppWindow, c, false, true));
    EXPECT_TRUE(host->Problems().empty()) << host->Problems()[0];
    EXPECT_NE(std::string::npos, files.UserIni().find("[Good]"));
    EXPECT_EQ(std::string::npos, files.UserIni().find("bad"));
}

TEST_F(DialogFixture, ConnectionModeAsksOnlyForTheConnection) {
    Simba::DSI::DSIConnSettingRequestMap settings;
    settings[simba_wstring("DSI")] = simba_wstring("Hive");
    KDSNConfiguration c("", nullptr);
    c.LoadConnectionSettings(settings);
    host->Expect(101, [](DialogDriver& d) {
        EXPECT_EQ("Kelvane ODBC Driver Connection Dialog", d.Title().GetAsUTF8());
        EXPECT_FALSE(d.IsEnabled(NAME));
        EXPECT_FALSE(d.IsEnabled(DESCRIPTION));
        EXPECT_FALSE(d.IsVisible(TEST));
        EXPECT_FALSE(d.Click(LOGGING));  // hidden
        d.Type(TOKEN, "t");
        d.Type(ENDPOINT, "https://e/");
        EXPECT_TRUE(d.IsEnabled(IDOK));  // no name needed
        d.Type(CLUSTER, "c");
        d.Click(IDOK);
    });
    EXPECT_EQ(IDOK, KMainDialog::Show(kAppWindow, c, true));
    EXPECT_EQ(1u, host->Problems().size());
    EXPECT_EQ("t", c.GetAPIToken().GetAsUTF8());
    EXPECT_EQ("c", c.GetClusterLabel().GetAsUTF8());
    EXPECT_EQ("", c.GetDSN().GetAsUTF8());
}
