// The setup dialogs driven through the scripted host, as a user would drive them, with the
// service emulator answering the connection test and the Spark application requests.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "EmulatorProcess.h"
#include "Setup/KAdvancedDialog.h"
#include "Setup/KDialogSupport.h"
#include "Setup/KLoggingDialog.h"
#include "Setup/KMainDialog.h"
#include "Setup/KProxyDialog.h"
#include "Setup/KSparkAppDialog.h"
#include "Setup/KTestResultDialog.h"
#include "dsi/DSIMessageSource.h"
#include "s3/CaptureLogger.h"
#include "win32/ScriptedDialogHost.h"

using namespace KelvaneODBC;
using Simba::Win32::DialogDriver;
using Simba::Win32::ScriptedDialogHost;

namespace {

// The scripted host with answers for the folder browser.
class TestHost : public ScriptedDialogHost {
public:
    // The next browse chooses `folder`; an empty text cancels it.
    void AnswerFolder(const std::string& folder) { m_folders.push_back(folder); }
    std::vector<std::string> browseTitles;
    // The busy cursor's comings (true) and goings (false).
    std::vector<bool> busy;

    void SetBusy(bool b) override { busy.push_back(b); }

    // Records the title, then takes the oldest queued answer. An empty queue counts as a cancel,
    // just like a queued empty text, and a cancel returns false without touching the caller's
    // folder.
    bool BrowseForFolder(HWND, const simba_wstring& title, simba_wstring& folder) override {
        browseTitles.push_back(title.GetAsUTF8());
        std::string answer = m_folders.empty() ? "" : m_folders.front();
        if (!m_folders.empty()) m_folders.pop_front();
        if (answer.empty()) return false;
        folder = simba_wstring(answer);
        return true;
    }

private:
    std::deque<std::string> m_folders;
};

using Settings = std::map<std::string, std::string>;

// Each test gets its own configuration, capture logger and scripted host, while the emulator
// process is shared by all of them. A test queues a scene with Expect under a dialog's id, then
// calls that dialog's Show; the scene plays when the dialog opens, so scenes must be queued before
// Show.
class SetupDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        Simba::DSI::DSIMessageSource::Instance().SetMessageFolder(std::string(KELVANE_SOURCE_DIR) +
                                                                  "/src/driver/messages");
        // The emulator outlives the test, so request logs and faults left by an earlier one have
        // to be dropped here.
        emulator.Reset();
    }

    void TearDown() override {
        EXPECT_TRUE(host->Problems().empty()) << Problems();
        // A scene still pending means that a dialog the test expected never opened, which the
        // checks inside the scene could not report because they never ran.
        EXPECT_EQ(host->PendingScenes(), 0u);
    }

    std::string Problems() const {
        std::string text;
        for (const std::string& p : host->Problems()) text += p + "\n";
        return text;
    }

    // Sets the given keys only. Other keys keep the values they had, so a test that loops over
    // cases on one configuration has to write again whatever an earlier round may have changed.
    void Fill(const Settings& settings) {
        for (const auto& kv : settings) config.Set(kv.first.c_str(), simba_wstring(kv.second));
    }

    // The configuration's settings as "key=value;" in key order.
    std::string Stored() const {
        std::string text;
        for (const auto& kv : config.GetSettings()) text += kv.first.GetAsUTF8() + "=" + kv.second.GetAsUTF8() + ";";
        return text;
    }

    // Gives the least a connection to the emulator needs. It leaves CLUSTER_LABEL and APPID alone,
    // so a test whose outcome depends on them sets them itself.
    void ServiceSettings(const char* dsi) {
        Fill({{"DSI", dsi}, {"ENDPOINT", emulator.Endpoint()}, {"APITOKEN", emulator.Token()}, {"USE_S3", "false"}});
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : host->MessageBoxes()) texts.push_back(b.text.GetAsUTF8());
        return texts;
    }

    static std::vector<std::string> Items(DialogDriver& d, int id) {
        std::vector<std::string> items;
        for (const simba_wstring& s : d.Items(id)) items.push_back(s.GetAsUTF8());
        return items;
    }

    setuptest::Emulator& emulator = setuptest::Emulator::Get();
    // Declared before config, which holds its address: members are built in this order and
    // destroyed in reverse, so the logger outlives the configuration.
    s3test::CaptureLogger log;
    KDSNConfiguration config{simba_wstring("Kelvane"), &log};
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    // Declared last, so the scripted host is installed once the other members exist and is the
    // first to go when the test ends.
    Simba::Win32::ScopedDialogHost scope{host};
};

// --- connection test -----------------------------------------------------------------------

TEST_F(SetupDialogs, TestShowsSuccessAndLogsTheSettingsWithoutSecrets) {
    ServiceSettings("SQLCommand");  // no cluster label: the service runs SQL commands without one
    Fill({{"PROXY_PASSWORD", "pw-secret-1"}});
    host->Expect(102, [](DialogDriver& d) {
        EXPECT_EQ(d.Title().GetAsUTF8(), "Test Results");
        // The success text has a space before its first line break and the failure text has none;
        // both are compared exactly.
        EXPECT_EQ(d.ReadUtf8(1018), "SUCCESS! \r\n\r\nSuccessfully connected to data source!");
        EXPECT_EQ(d.ReadUtf8(1), "OK");
        d.Click(IDOK);
    });
    // Testing a connection must leave the configuration as it was, so its settings are compared
    // before and after.
    std::string before = Stored();
    EXPECT_TRUE(KTestResultDialog::Show(nullptr, &config));
    EXPECT_EQ(Stored(), before);
    // The busy cursor shows while the test connects.
    EXPECT_EQ(host->busy, (std::vector<bool>{true, false}));
    std::string text = log.Text();
    EXPECT_NE(text.find("Test connected successfully."), std::string::npos);
    EXPECT_NE(text.find("Testing connection using settings: "), std::string::npos);
    EXPECT_NE(text.find("DSI=SQLCommand;"), std::string::npos);
    // The settings are logged by name and value, as the DSI check above shows, but the values of
    // the token and of the proxy password may not appear anywhere in the captured text.
    EXPECT_EQ(text.find(emulator.Token()), std::string::npos);
    EXPECT_EQ(text.find("pw-secret-1"), std::string::npos);
}

TEST_F(SetupDialogs, TestShowsFailedWithTheMessageOfWhatStoppedTheConnection) {
    struct Case {
        Settings settings;
        std::string message;
    };
    const Case cases[] = {
        // The connection refuses a data source without a cluster label: so does the test.
        {{{"DSI", "Hive"}, {"CLUSTER_LABEL", ""}}, "Missing required connection setting(s): CLUSTER_LABEL."},
        {{{"DSI", "Hive"}, {"CLUSTER_LABEL", "default"}, {"APITOKEN", ""}},
         "Missing required connection setting(s): APITOKEN."},
        {{{"DSI", "Hive"}, {"CLUSTER_LABEL", "nope"}}, "The service has no cluster with the label \"nope\"."},
        {{{"DSI", "SQLCommand"}, {"APITOKEN", "wrong"}},
         "The service returned an error (code 401): Invalid Token (the service did not accept the credentials: "
         "check APITOKEN in the data source or the connection string)"},
        {{{"DSI", "Spark"}, {"CLUSTER_LABEL", "default"}, {"APPID", "999"}},
         "The Spark application \"999\" was not found on the service."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Puts back a working Hive setup, including the token that the second case empties, before
        // the case's own settings go on top. The label is not put back: the SQLCommand case still
        // carries "nope" from the case before it and must fail on the token alone.
        ServiceSettings("Hive");
        Fill(c.settings);
        host->Expect(102, [&](DialogDriver& d) {
            EXPECT_EQ(d.ReadUtf8(1018), "FAILED!\r\n\r\n" + c.message);
            d.Click(IDOK);
        });
        // Show tells how the dialog was closed, not how the test went: it returns true after OK
        // even though the connection failed.
        EXPECT_TRUE(KTestResultDialog::Show(nullptr, &config));
    }
    // Connection failures belong in the result dialog's own text, so no message box may have
    // appeared in any round.
    EXPECT_TRUE(host->MessageBoxes().empty());
}

// --- advanced settings ---------------------------------------------------------------------

TEST_F(SetupDialogs, AdvancedInitialisesFromTheConfigurationAndOkStoresTheFields) {
    // The spellings are mixed on purpose of the checks below: "utf-8" still selects UTF-8, but of
    // the three switches only the one stored as "true" shows as checked, while "TRUE" and "1" show
    // as unchecked.
    Fill({{"SCHEMA_NAME", "sales"}, {"CATALOG", "hive"}, {"DataEncodingType", "utf-8"}, {"USE_S3", "TRUE"},
          {"APPEND_LIMIT", "true"}, {"VIRTUAL_HOST_STYLE", "1"}});
    host->Expect(1059, [](DialogDriver& d) {
        EXPECT_EQ(d.Title().GetAsUTF8(), "Advanced Configuration");
        // MAX_CHAR_SIZE is not in the configuration, so the field shows its default, and OK then
        // stores that 100000 as if it had been typed.
        EXPECT_EQ(d.ReadUtf8(1060), "100000");
        EXPECT_EQ(d.ReadUtf8(1120), "sales");
        EXPECT_EQ(d.ReadUtf8(1121), "hive");
        EXPECT_EQ(d.ReadUtf8(1040), "");
        EXPECT_EQ(Items(d, 1069), (std::vector<std::string>{"UTF-8", "CP-1252"}));
        EXPECT_EQ(d.ReadUtf8(1069), "UTF-8");
        EXPECT_TRUE(d.IsChecked(1072));
        EXPECT_FALSE(d.IsChecked(1073));
        EXPECT_FALSE(d.IsChecked(1074));
        // An emptied field is stored as an empty value and does not bring the old one back, hence
        // "SCHEMA_NAME=" below; the region typed next is trimmed to "eu-west-1".
        d.Type(1120, "");
        d.Type(1040, "  eu-west-1 ");
        d.Click(IDOK);
    });
    EXPECT_TRUE(KAdvancedDialog::Show(nullptr, &config));
    // OK writes the text fields only. The encoding and the switches were not touched in the scene,
    // so they keep their original spelling: "utf-8", "TRUE" and "1".
    EXPECT_EQ(Stored(),
              "APPEND_LIMIT=true;BUCKET_REGION=eu-west-1;CATALOG=hive;DataEncodingType=utf-8;MAX_CHAR_SIZE=100000;"
              "SCHEMA_NAME=;USE_S3=TRUE;VIRTUAL_HOST_STYLE=1;");
}

TEST_F(SetupDialogs, AdvancedSwitchesAndEncodingAreStoredAtOnceAndKeptOnCancel) {
    Fill({{"MAX_CHAR_SIZE", "500"}, {"USE_S3", "false"}, {"DataEncodingType", "UTF-8"}});
    host->Expect(1059, [&](DialogDriver& d) {
        EXPECT_EQ(d.ReadUtf8(1060), "500");
        // A switch writes to the configuration on the click itself, which is why the value can be
        // read here while the dialog is still open.
        d.Click(1073);
        EXPECT_EQ(config.GetUseS3().GetAsUTF8(), "true");
        // APPEND_LIMIT starts out unset and therefore unchecked. The first click stores "true" and
        // the second "false", so the key now exists although the box looks as it did at the start.
        d.Click(1072);
        d.Click(1072);
        EXPECT_EQ(config.GetAppendLimit().GetAsUTF8(), "false");
        d.Choose(1069, simba_wstring("CP-1252"));
        // Typed text waits for OK, so Cancel drops both this 9 and the catalog below:
        // MAX_CHAR_SIZE stays 500 and CATALOG is never created, while the picked encoding and the
        // switches remain.
        d.Type(1060, "9");
        d.Type(1121, "other");
        d.Click(IDCANCEL);
    });
    EXPECT_FALSE(KAdvancedDialog::Show(nullptr, &config));
    EXPECT_EQ(Stored(), "APPEND_LIMIT=false;DataEncodingType=CP-1252;MAX_CHAR_SIZE=500;USE_S3=true;");
}

// --- logging settings ----------------------------------------------------------------------

TEST_F(SetupDialogs, LoggingInitialisesFollowsTheLevelAndOkStoresEveryValue) {
    // The level is given by name here. The list shows it as LOG_DEBUG, and OK writes the chosen
    // level back as a number, which is 6 for LOG_TRACE.
    Fill({{"LogLevel", "debug"}, {"LogPath", "/var/log/k"}, {"LogFileCount", "50"}, {"LogFileSize", "20"}});
    host->Expect(103, [](DialogDriver& d) {
        EXPECT_EQ(d.Title().GetAsUTF8(), "Logging Options");
        EXPECT_EQ(d.ReadUtf8(1015), "Log Level:");
        EXPECT_EQ(d.ReadUtf8(1006), "Browse...");
        EXPECT_EQ(Items(d, 1014).size(), 7u);
        EXPECT_EQ(d.ReadUtf8(1014), "LOG_DEBUG");
        EXPECT_EQ(d.ReadUtf8(1013), "/var/log/k");
        // Logging off: the folder, count and size cannot be edited, and OK needs none of them.
        d.Choose(1014, simba_wstring("LOG_OFF"));
        // These are the folder, its Browse button, the file count and the file size.
        for (int id : {1013, 1006, 1029, 1030}) EXPECT_FALSE(d.IsEnabled(id)) << id;
        EXPECT_TRUE(d.IsEnabled(IDOK));
        d.Choose(1014, simba_wstring("LOG_TRACE"));
        EXPECT_TRUE(d.IsEnabled(1013));
        // A blank field disables OK while logging is on.
        d.Type(1030, "");
        EXPECT_FALSE(d.IsEnabled(IDOK));
        d.Type(1030, "4096");
        // A folder of blanks counts as empty, because the text is trimmed before it is judged.
        d.Type(1013, "   ");
        EXPECT_FALSE(d.IsEnabled(IDOK));
        d.Type(1013, " /tmp/logs ");
        // The largest count allowed, 2^32 - 1; together with the size of 4096 above, it checks
        // that both upper limits are themselves accepted.
        d.Type(1029, "4294967295");
        EXPECT_TRUE(d.IsEnabled(IDOK));
        d.Click(IDOK);
    });
    EXPECT_TRUE(KLoggingDialog::Show(nullptr, &config));
    EXPECT_EQ(Stored(), "LogFileCount=4294967295;LogFileSize=4096;LogLevel=6;LogPath=/tmp/logs;");
}

TEST_F(SetupDialogs, LoggingRejectsABadSizeOrCountBeforeStoringAnythingAndCancelKeepsAll) {
    struct Case {
        const char* size;
        const char* count;
        const char* box;
    };
    // The long numbers probe overflow. 4294971392 is 2^32 + 4096, so cut to 32 bits it would pass
    // as the valid size 4096; twenty nines do not fit in 64 bits either. 4097 and 4294967296 are
    // each one above their limit.
    const Case cases[] = {
        // OK is disabled while the size is empty; the command still cannot store an empty size.
        {"", "50", "Invalid value for the maximum size of each log file in MB, valid values are [0, 4096]."},
        {"4097", "50", "Invalid value for the maximum size of each log file in MB, valid values are [0, 4096]."},
        {"99999999999999999999", "50",
         "Invalid value for the maximum size of each log file in MB, valid values are [0, 4096]."},
        {"4294971392", "50", "Invalid value for the maximum size of each log file in MB, valid values are [0, 4096]."},
        {"20", "4294967296",
         "Invalid value for the maximum number of log files to use in rotation, valid values are [0, 4294967295]."},
        // Nor an empty count, which the save of the data source would refuse.
        {"20", "", "Invalid value for the maximum number of log files to use in rotation, valid values are [0, 4294967295]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + "/" + c.count);
        // Every round starts with logging off and an empty folder, so a level or folder stored too
        // early would show up as a difference from the snapshot taken next.
        Fill({{"LogLevel", "0"}, {"LogPath", ""}, {"LogFileCount", "50"}, {"LogFileSize", "20"}});
        std::string before = Stored();
        std::size_t boxes = host->MessageBoxes().size();
        host->Expect(103, [&](DialogDriver& d) {
            // The level comes first, since the folder, size and count cannot be edited while
            // logging is off.
            d.Choose(1014, simba_wstring("LOG_INFO"));
            d.Type(1013, "/tmp/new");
            d.Type(1030, simba_wstring(c.size));
            d.Type(1029, simba_wstring(c.count));
            // A blank size or count disables OK, so a click could not reach the handler. Sending
            // the command directly checks that the handler validates the fields itself and does
            // not rely on the button's state.
            if (d.IsEnabled(IDOK))
                d.Click(IDOK);
            else
                SendMessageW(d.Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            EXPECT_FALSE(d.Ended());
            // The folder and level typed above were valid, yet they must not be stored either: all
            // the checks come before the first write.
            EXPECT_EQ(Stored(), before);
            d.Click(IDCANCEL);
        });
        EXPECT_FALSE(KLoggingDialog::Show(nullptr, &config));
        EXPECT_EQ(Stored(), before);
        // Boxes pile up over the rounds, so the count is compared with the one taken before. The
        // assertion also guards the back() calls below, which need at least one box.
        ASSERT_EQ(host->MessageBoxes().size(), boxes + 1);
        EXPECT_EQ(host->MessageBoxes().back().text.GetAsUTF8(), c.box);
        EXPECT_EQ(host->MessageBoxes().back().caption.GetAsUTF8(), "DSN Configuration Error");
    }
}

// The save refuses an empty count or size, so OK must not store one the user cannot see.
TEST_F(SetupDialogs, LoggingOffWithEmptyFieldsKeepsTheStoredSizeAndCountAndStoresTheRest) {
    Fill({{"LogLevel", "4"}, {"LogPath", "/x"}, {"LogFileCount", "50"}, {"LogFileSize", "20"}});
    host->Expect(103, [](DialogDriver& d) {
        // The fields are emptied while the level is still on, because choosing LOG_OFF disables
        // them. OK is then available again in spite of the blanks.
        d.Type(1013, "");
        d.Type(1029, "");
        d.Type(1030, "");
        d.Choose(1014, simba_wstring("LOG_OFF"));
        d.Click(IDOK);
    });
    EXPECT_TRUE(KLoggingDialog::Show(nullptr, &config));
    // The empty folder is stored as it stands, but the empty count and size are skipped, so 50 and
    // 20 survive next to the new level 0.
    EXPECT_EQ(Stored(), "LogFileCount=50;LogFileSize=20;LogLevel=0;LogPath=;");
    EXPECT_TRUE(host->MessageBoxes().empty());
}

TEST_F(SetupDialogs, LoggingBrowseFillsTheFolderAndACancelledBrowseLeavesIt) {
    Fill({{"LogLevel", "4"}, {"LogPath", "/old"}, {"LogFileCount", "5"}, {"LogFileSize", "1"}});
    // Answers are used in the order they are queued: the first click on Browse is cancelled and
    // the second one gets the folder.
    host->AnswerFolder("");
    host->AnswerFolder("/chosen/dir");
    host->Expect(103, [](DialogDriver& d) {
        d.Click(1006);
        EXPECT_EQ(d.ReadUtf8(1013), "/old");
        d.Click(1006);
        EXPECT_EQ(d.ReadUtf8(1013), "/chosen/dir");
        d.Click(IDOK);
    });
    EXPECT_TRUE(KLoggingDialog::Show(nullptr, &config));
    EXPECT_EQ(config.GetLogPath().GetAsUTF8(), "/chosen/dir");
    // A cancelled browse records its title too, so the same title is expected twice.
    EXPECT_EQ(host->browseTitles, (std::vector<std::string>(2, "Choose log file target directory.")));
}

// --- proxy settings ------------------------------------------------------------------------

TEST_F(SetupDialogs, ProxyInitialisesFollowsTheOkRuleAndStoresOnOk) {
    // The stored type "socks5" is in lower case and does not select SOCKS5; the list shows its
    // first entry, HTTP, instead. The encoding list of the advanced dialog, in contrast, accepts
    // "utf-8" for UTF-8.
    Fill({{"PROXY_HOST", "proxy.local"}, {"PROXY_PORT", "3128"}, {"PROXY_USERNAME", "u"},
          {"PROXY_PASSWORD", "secret"}, {"PROXY_TYPE", "socks5"}, {"PROXY_ENABLED", "true"}});
    host->Expect(1116, [&](DialogDriver& d) {
        EXPECT_EQ(d.Title().GetAsUTF8(), "Proxy Server Configuration");
        EXPECT_EQ(d.ReadUtf8(1111), "proxy.local");
        EXPECT_EQ(d.ReadUtf8(1112), "3128");
        EXPECT_EQ(d.ReadUtf8(1113), "u");
        EXPECT_EQ(d.ReadUtf8(1114), "secret");
        EXPECT_EQ(Items(d, 1058),
                  (std::vector<std::string>{"HTTP", "HTTP_1_0", "SOCKS4", "SOCKS4A", "SOCKS5", "SOCKS5_HOSTNAME"}));
        EXPECT_EQ(d.ReadUtf8(1058), "HTTP");
        // User name and password are optional, so OK stays enabled with both empty. Host and port
        // are required, and a host made up of blanks counts as missing.
        d.Type(1113, "");
        d.Type(1114, "");
        EXPECT_TRUE(d.IsEnabled(IDOK));
        d.Type(1111, "   ");
        EXPECT_FALSE(d.IsEnabled(IDOK));
        d.Type(1111, " other.proxy ");
        d.Type(1112, "");
        EXPECT_FALSE(d.IsEnabled(IDOK));
        d.Type(1112, "8080");
        d.Type(1113, " user ");
        d.Type(1114, " p w ");
        d.Choose(1058, simba_wstring("SOCKS4A"));
        // The type is stored as soon as it is picked, before OK, unlike the typed fields.
        EXPECT_EQ(config.GetProxyType().GetAsUTF8(), "SOCKS4A");
        d.Click(IDOK);
    });
    EXPECT_TRUE(KProxyDialog::Show(nullptr, &config));
    // The password is kept as typed; the other texts are trimmed.
    EXPECT_EQ(Stored(),
              "PROXY_ENABLED=true;PROXY_HOST=other.proxy;PROXY_PASSWORD= p w ;PROXY_PORT=8080;PROXY_TYPE=SOCKS4A;"
              "PROXY_USERNAME=user;");
}

TEST_F(SetupDialogs, ProxyPortOutsideOneTo65535IsRefusedAndNothingIsStored) {
    // The first two values lie just outside the range, the third is too large for 64 bits, and the
    // last starts with a valid number but goes on after it.
    for (const char* port : {"0", "65536", "99999999999999999999", "80 80"}) {
        SCOPED_TRACE(port);
        // A stored host and port are needed for the comparison below: without them Cancel would
        // switch PROXY_ENABLED to "false" and the settings would differ from the snapshot.
        Fill({{"PROXY_HOST", "h"}, {"PROXY_PORT", "3128"}, {"PROXY_ENABLED", "true"}});
        std::string before = Stored();
        host->Expect(1116, [&](DialogDriver& d) {
            d.Type(1111, "new.host");
            d.Type(1112, simba_wstring(port));
            d.Click(IDOK);
            // A refused port leaves the dialog open for a correction, so the scene has to cancel
            // it.
            EXPECT_FALSE(d.Ended());
            d.Click(IDCANCEL);
        });
        EXPECT_FALSE(KProxyDialog::Show(nullptr, &config));
        EXPECT_EQ(Stored(), before);
        ASSERT_FALSE(host->MessageBoxes().empty());
        EXPECT_EQ(host->MessageBoxes().back().text.GetAsUTF8(),
                  std::string("The proxy port \"") + port + "\" is not valid: give a number from 1 to 65535 in PROXY_PORT.");
    }
}

TEST_F(SetupDialogs, ProxyCancelKeepsThePickedTypeAndTurnsTheProxyOffWithoutAStoredHost) {
    Fill({{"PROXY_ENABLED", "true"}});
    host->Expect(1116, [](DialogDriver& d) {
        EXPECT_FALSE(d.IsEnabled(IDOK));
        // With host and port typed the dialog could be confirmed, but Cancel looks at what is
        // stored, and nothing is. The typed values are dropped, the proxy goes off, and only the
        // picked type stays.
        d.Type(1111, "h");
        d.Type(1112, "1");
        d.Choose(1058, simba_wstring("SOCKS5_HOSTNAME"));
        d.Click(IDCANCEL);
    });
    EXPECT_FALSE(KProxyDialog::Show(nullptr, &config));
    EXPECT_EQ(Stored(), "PROXY_ENABLED=false;PROXY_TYPE=SOCKS5_HOSTNAME;");

    // With a stored host and port Cancel leaves the proxy on.
    Fill({{"PROXY_ENABLED", "true"}, {"PROXY_HOST", "h"}, {"PROXY_PORT", "1"}});
    host->Expect(1116, [](DialogDriver& d) { d.Click(IDCANCEL); });
    EXPECT_FALSE(KProxyDialog::Show(nullptr, &config));
    EXPECT_EQ(config.GetProxyEnabled().GetAsUTF8(), "true");
}

// --- Spark applications --------------------------------------------------------------------

TEST_F(SetupDialogs, SparkListShowsTheServiceApplicationsAndOkStoresTheChosenId) {
    ServiceSettings("Spark");
    // The slash at the end of the endpoint must not be doubled when the request path is added; the
    // logged raw_path below shows a single one.
    Fill({{"APPID", "1"}, {"ENDPOINT", emulator.Endpoint() + "/"}});
    host->Expect(1046, [&](DialogDriver& d) {
        EXPECT_EQ(d.Title().GetAsUTF8(), "Spark Apps");
        EXPECT_EQ(d.ReadUtf8(1102), "Choose one of the existing spark apps : ");
        EXPECT_EQ(d.ReadUtf8(1040), "CREATE NEW SPARK APP");
        EXPECT_EQ(Items(d, 1103), (std::vector<std::string>{"3001", "3002"}));
        // The default for the executor limit, which matters when an application is created: left
        // at 10, it is not sent at all.
        EXPECT_EQ(d.ReadUtf8(1049), "10");
        d.Choose(1103, simba_wstring("3002"));
        EXPECT_EQ(d.ReadUtf8(1104), "id : 3002\r\nname : reporting\r\nkind : spark\r\nstatus : UP");
        // Choosing a row only changes the details shown; the id is written to the configuration by
        // OK.
        EXPECT_EQ(config.GetAppID().GetAsUTF8(), "1");
        d.Click(IDOK);
    });
    EXPECT_TRUE(KSparkAppDialog::Show(nullptr, &config));
    EXPECT_EQ(config.GetAppID().GetAsUTF8(), "3002");
    rapidjson::Document log = emulator.Requests();
    // One request fills the whole dialog: the details of the chosen row come from the listing
    // already read.
    ASSERT_EQ(log.Size(), 1u);
    EXPECT_STREQ(log[0]["method"].GetString(), "GET");
    EXPECT_STREQ(log[0]["raw_path"].GetString(), "/api/latest/apps/");
    EXPECT_STREQ(log[0]["token"].GetString(), "ok");
}

TEST_F(SetupDialogs, SparkRowsKeepTheirListingPositionWhateverTheElementsBeforeThem) {
    ServiceSettings("Spark");
    Fill({{"APPID", "1"}});
    // Only objects with a numeric id become rows, so of these five elements the third and the
    // fifth are shown, as rows one and two. A row must remember its place in the listing: taking
    // the row number as the index would give the details of "no id" for 5005.
    emulator.Control("POST", "faults",
                     R"({"method": "GET", "path": "apps", "action": "reply",
                         "json": [{"name": "no id"}, {"id": "77"}, {"id": 5005, "kind": "spark"}, 42, {"id": 5007}]})");
    host->Expect(1046, [&](DialogDriver& d) {
        EXPECT_EQ(Items(d, 1103), (std::vector<std::string>{"5005", "5007"}));
        d.Choose(1103, simba_wstring("5005"));
        // Fields the service did not send are left out, so there is no name or status line.
        EXPECT_EQ(d.ReadUtf8(1104), "id : 5005\r\nkind : spark");
        d.Choose(1103, simba_wstring("5007"));
        EXPECT_EQ(d.ReadUtf8(1104), "id : 5007");
        d.Click(IDOK);
    });
    EXPECT_TRUE(KSparkAppDialog::Show(nullptr, &config));
    EXPECT_EQ(config.GetAppID().GetAsUTF8(), "5007");

    // An empty listing gives an empty list, and OK leaves the id as it was.
    emulator.Control("POST", "faults", R"({"method": "GET", "path": "apps", "action": "reply", "json": []})");
    // With no rows there is nothing to choose, yet OK still closes the dialog with true.
    host->Expect(1046, [&](DialogDriver& d) {
        EXPECT_TRUE(d.Items(1103).empty());
        d.Click(IDOK);
    });
    EXPECT_TRUE(KSparkAppDialog::Show(nullptr, &config));
    EXPECT_EQ(config.GetAppID().GetAsUTF8(), "5007");
}

TEST_F(SetupDialogs, AFailedListingShowsTheErrorAndClosesTheDialogWithTheIdUnchanged) {
    struct Case {
        const char* fault;  // null: no fault
        Settings settings;
        const char* box;
    };
    const Case cases[] = {
        {R"({"path": "apps", "action": "reply", "json": {"id": 3001}})", {},
         "The service's list of Spark applications is not a JSON array."},
        {R"({"path": "apps", "action": "reply", "json": null})", {},
         "The service's list of Spark applications is not a JSON array."},
        {R"({"path": "apps", "action": "reply", "times": 0, "status": 500, "json": {"error": {"error_code": 500, "error_message": "apps are down"}}})",
         {}, "The service returned an error (code 500): apps are down"},
        {nullptr, {{"APITOKEN", "wrong"}},
         "The service returned an error (code 401): Invalid Token (the service did not accept the credentials: "
         "check APITOKEN in the data source or the connection string)"},
        // The data source's proxy carries the request: a bad proxy port stops it before it is sent.
        {nullptr, {{"PROXY_ENABLED", "true"}, {"PROXY_HOST", "127.0.0.1"}, {"PROXY_PORT", "x"}},
         "The proxy port \"x\" is not valid: give a number from 1 to 65535 in PROXY_PORT."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        // Drops the fault of the round before, which would otherwise answer the listing in a case
        // that sets none.
        emulator.Reset();
        if (c.fault) emulator.Control("POST", "faults", c.fault);
        ServiceSettings("Spark");
        // The proxy is switched off as part of the common setup, and the case's settings follow,
        // so the proxy case can switch it on again and the wrong token can replace the good one.
        Fill({{"APPID", "3001"}, {"PROXY_ENABLED", "false"}});
        Fill(c.settings);
        std::size_t boxes = host->MessageBoxes().size();
        // The dialog ends while it initialises: no scene plays.
        EXPECT_FALSE(KSparkAppDialog::Show(nullptr, &config));
        EXPECT_EQ(config.GetAppID().GetAsUTF8(), "3001");
        ASSERT_EQ(host->MessageBoxes().size(), boxes + 1);
        EXPECT_EQ(host->MessageBoxes().back().text.GetAsUTF8(), c.box);
    }
}

TEST_F(SetupDialogs, CreatingAnApplicationSendsTheBodyStoresItsIdAndClosesTheList) {
    struct Case {
        const char* executors;
        const char* body;
    };
    // The value 10 is the field's default and leaves out the "config" part. Any other text is sent
    // as typed, and that includes an empty one, which is not taken for the default.
    const Case cases[] = {
        {"10", R"({ "name": "sparkjob_app", "kind": "spark"})"},
        {"20", R"({ "name": "sparkjob_app", "kind": "spark", "config": {"spark.dynamicAllocation.maxExecutors": "20"}})"},
        {"", R"({ "name": "sparkjob_app", "kind": "spark", "config": {"spark.dynamicAllocation.maxExecutors": ""}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executors);
        emulator.Reset();
        // The host serves every round of this test, so without this the list would also hold the
        // entries of earlier rounds.
        host->busy.clear();
        ServiceSettings("Spark");
        Fill({{"APPID", "3001"}});
        host->Expect(1046, [&](DialogDriver& d) {
            d.Type(1049, simba_wstring(c.executors));
            // The click creates the application and opens the result dialog, whose scene plays
            // before the click returns. By then the list dialog has ended by itself, so this scene
            // does not close it.
            d.Click(1040);
            EXPECT_TRUE(d.Ended());
        });
        host->Expect(144, [&](DialogDriver& d) {
            EXPECT_EQ(d.Title().GetAsUTF8(), "Creating new Spark App");
            EXPECT_EQ(d.ReadUtf8(1050), "Created new Spark App with id = 4001");
            // The new id is already stored while the result is on screen, before its OK is
            // clicked.
            EXPECT_EQ(config.GetAppID().GetAsUTF8(), "4001");
            d.Click(IDOK);
        });
        // False although an application was created, because the list was not closed with OK. A
        // caller has to read the configuration to learn the new id.
        EXPECT_FALSE(KSparkAppDialog::Show(nullptr, &config));
        EXPECT_EQ(config.GetAppID().GetAsUTF8(), "4001");
        rapidjson::Document log = emulator.Requests();
        // Entry 0 is the listing that filled the dialog and entry 1 the creation. The body is
        // compared as text, so its spacing counts as well.
        ASSERT_EQ(log.Size(), 2u);
        EXPECT_STREQ(log[1]["method"].GetString(), "POST");
        EXPECT_STREQ(log[1]["raw_path"].GetString(), "/api/latest/apps/");
        EXPECT_EQ(std::string(log[1]["body"].GetString()), c.body);
        // The busy cursor shows while the list is read and while the application is created.
        EXPECT_EQ(host->busy, (std::vector<bool>{true, false, true, false}));
    }
    // Outside the loop, log is the fixture's capture logger again; inside, the emulator's request
    // log hides it.
    EXPECT_NE(log.Text().find("Created"), std::string::npos);
}

TEST_F(SetupDialogs, AFailedCreationShowsFailedAndLeavesTheIdAlone) {
    struct Case {
        const char* fault;
        const char* message;
    };
    // The id must be present and must be a number: the text "4001" is refused just like a missing
    // id. An error object in the reply is shown with its own code and message.
    const Case cases[] = {
        {R"({"method": "POST", "path": "apps", "action": "reply", "json": {"app": {"name": "x"}}})",
         "The service did not return the id of the new Spark application."},
        {R"({"method": "POST", "path": "apps", "action": "reply", "json": {"app": {"id": "4001"}}})",
         "The service did not return the id of the new Spark application."},
        {R"({"method": "POST", "path": "apps", "action": "reply", "json": {"error": {"error_code": 422, "error_message": "quota"}}})",
         "The service returned an error (code 422): quota"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        emulator.Reset();
        // The fault matches POST only, so the listing still succeeds and the dialog opens far
        // enough to click the create button.
        emulator.Control("POST", "faults", c.fault);
        ServiceSettings("Spark");
        Fill({{"APPID", "3001"}});
        host->Expect(1046, [](DialogDriver& d) { d.Click(1040); });
        host->Expect(144, [&](DialogDriver& d) {
            EXPECT_EQ(d.ReadUtf8(1050), std::string("FAILED!\r\n\r\n") + c.message);
            d.Click(IDOK);
        });
        // False as after a successful creation, so only the unchanged id and the text of the
        // result dialog tell the two apart.
        EXPECT_FALSE(KSparkAppDialog::Show(nullptr, &config));
        EXPECT_EQ(config.GetAppID().GetAsUTF8(), "3001");
    }
    EXPECT_NE(log.Text().find("App not created"), std::string::npos);
}

// --- from the data-source dialog's buttons -------------------------------------------------

TEST_F(SetupDialogs, TheDataSourceDialogOpensEachDialogAndShowsACreatedApplicationId) {
    // This scene stays open while its clicks open the other dialogs, each of which plays its own
    // scene before the click returns. The scenes below are queued in the order of those clicks:
    // test, logging, advanced, proxy, Spark list and, from within the list, the creation result.
    host->Expect(101, [&](DialogDriver& d) {
        d.Type(1002, "Demo");
        d.Type(1025, simba_wstring(emulator.Token()));
        d.Type(1037, simba_wstring(emulator.Endpoint()));
        d.Choose(1034, simba_wstring("SQLCommand"));
        EXPECT_FALSE(d.IsEnabled(1022));
        d.Click(1008);  // Test... with no cluster label: the SQL-command engine needs none
        d.Click(1009);
        d.Click(1101);
        d.Click(1115);  // Enable Proxy opens the proxy dialog; cancelling it turns the proxy off
        EXPECT_FALSE(d.IsChecked(1115));
        d.Choose(1034, simba_wstring("Spark"));
        // Typed first so that the later read of this field can show that it was refreshed from the
        // configuration after the creation.
        d.Type(1035, "3001");
        d.Click(1010);
        EXPECT_EQ(d.ReadUtf8(1035), "4001");
        d.Click(IDCANCEL);
    });
    host->Expect(102, [](DialogDriver& d) {
        EXPECT_EQ(d.ReadUtf8(1018), "SUCCESS! \r\n\r\nSuccessfully connected to data source!");
        d.Click(IDOK);
    });
    host->Expect(103, [](DialogDriver& d) { d.Click(IDCANCEL); });
    host->Expect(1059, [](DialogDriver& d) { d.Click(IDCANCEL); });
    host->Expect(1116, [](DialogDriver& d) { d.Click(IDCANCEL); });
    host->Expect(1046, [](DialogDriver& d) {
        EXPECT_EQ(Items(d, 1103), (std::vector<std::string>{"3001", "3002"}));
        d.Click(1040);
    });
    host->Expect(144, [](DialogDriver& d) { d.Click(IDOK); });
    EXPECT_EQ(KMainDialog::Show(nullptr, config, false), 0);
    EXPECT_TRUE(host->MessageBoxes().empty());
    // Cancelling the data-source dialog does not take the id back, since the creation wrote it
    // straight to the configuration.
    EXPECT_EQ(config.Get("APPID").GetAsUTF8(), "4001");
}

}  // namespace
