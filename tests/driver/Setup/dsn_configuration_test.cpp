// The data-source configuration store over private odbc.ini files and a private driver-wide
// settings file.
#include <gtest/gtest.h>
#include <odbcinst.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "Setup/KDSNConfiguration.h"
#include "Setup/KSetupException.h"
#include "driver/Setup/SetupFiles.h"
#include "s3/CaptureLogger.h"
#include "odbc/ConnectionString.h"
#include "win32/DataProtection.h"

using namespace KelvaneODBC;

namespace {

AttributeList Attrs(std::initializer_list<const char*> segments) {
    std::vector<simba_wstring> v;
    for (const char* s : segments) v.emplace_back(s);
    return KDSNConfiguration::SplitAttributes(v);
}

std::string SetupMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const KSetupException& e) {
        return std::to_string(e.GetCode()) + " " + e.GetMessage().GetAsUTF8();
    }
    return "no error";
}

KSetupErrorCode CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const KSetupException& e) {
        return e.GetCode();
    }
    return static_cast<KSetupErrorCode>(-1);
}

}  // namespace

TEST(DSNConfiguration, DefaultsComeFromTheDriverNameAndTheDriverWideFile) {
    SetupFiles f;
    struct {
        const char* driver;
        const char* dsi;
    } engines[] = {{"Kelvane Spark", "Spark"}, {"Presto and Spark", "Spark"}, {"Kelvane Presto", "Presto"},
                   {"Kelvane Tirn", "SQLCommand"}, {"Kelvane", "Hive"}, {"kelvane spark", "Hive"}};
    for (const auto& e : engines) {
        KDSNConfiguration c(e.driver, nullptr);
        c.LoadDefaults();
        EXPECT_EQ(e.dsi, c.GetDSI().GetAsUTF8()) << e.driver;
        EXPECT_EQ(e.driver, c.Get("Driver").GetAsUTF8());
    }
    struct {
        const char* file;
        const char* level;
        const char* sizeMb;
    } driverWide[] = {
        {"", "0", "20"},
        {"LogLevel=LOG_debug\nLogFileSize=1048575\n", "5", "0"},
        {"LogLevel=9\nLogFileSize=abc\n", "6", "20"},
        {"LogLevel=verbose\nLogFileSize=4294967296\n", "0", "4096"},
    };
    for (const auto& d : driverWide) {
        f.dir.Write("kelvaneodbc.ini", std::string("[Driver]\n") + d.file);
        KDSNConfiguration c("Kelvane", nullptr);
        c.LoadDefaults();
        EXPECT_EQ(d.level, c.GetLogLevel().GetAsUTF8()) << d.file;
        EXPECT_EQ(d.sizeMb, c.GetLogFileSize().GetAsUTF8()) << d.file;
        EXPECT_EQ("true", c.GetUseS3().GetAsUTF8());
        EXPECT_EQ("UTF-8", c.GetDataEncodingType().GetAsUTF8());
    }
}

TEST(DSNConfiguration, LogRotationValuesAreChecked) {
    KDSNConfiguration c("Kelvane", nullptr);
    struct {
        const char* text;
        bool countOk, sizeOk;
    } cases[] = {{"0", true, true},        {"4096", true, true},     {"4097", true, false},
                 {"70000", true, false},   {"+12", true, true},      {"4294967295", true, false},
                 {"4294967296", false, false}, {"-1", false, false}, {"1e3", false, false},
                 {"", true, true}};
    for (const auto& k : cases) {
        EXPECT_EQ(k.countOk ? -1 : SETUP_INVALID_LOG_FILE_COUNT, CodeOf([&] { c.SetLogMaxNum(k.text); })) << k.text;
        EXPECT_EQ(k.sizeOk ? -1 : SETUP_INVALID_LOG_FILE_SIZE, CodeOf([&] { c.SetLogMaxSize(k.text); })) << k.text;
    }
}

TEST(DSNConfiguration, TheWholeAttributeListIsReadWithKeysInAnyCase) {
    SetupFiles f;
    struct {
        std::vector<const char*> attrs;
        const char* dsn;  // null: Load fails with an invalid keyword value
    } cases[] = {
        {{"DSN=Sales"}, "Sales"},
        {{"dsn=Sales"}, "Sales"},
        {{"X=1", "DSN=Sales"}, "Sales"},
        {{" Dsn = Sales "}, "Sales"},
        // One segment holding pairs separated by "\\".
        {{"X=1\\DSN=Sales"}, "Sales"},
        {{"DESCRIPTION=a\\b\\DSN=Sales"}, "Sales"},
        {{"X=1"}, nullptr},
        {{"DSN="}, nullptr},
    };
    for (const auto& k : cases) {
        std::vector<simba_wstring> segs(k.attrs.begin(), k.attrs.end());
        KDSNConfiguration c("Kelvane", nullptr);
        KSetupErrorCode code = CodeOf([&] { c.Load(KDSNConfiguration::SplitAttributes(segs)); });
        if (k.dsn) {
            EXPECT_EQ(-1, code) << k.attrs.back();
            EXPECT_EQ(k.dsn, c.GetDSN().GetAsUTF8());
        } else {
            EXPECT_NE(-1, code) << k.attrs.back();
        }
    }
    // A name unixODBC refuses.
    KDSNConfiguration bad("Kelvane", nullptr);
    EXPECT_EQ(SETUP_REQUEST_FAILED, CodeOf([&] { bad.Load(Attrs({"DSN=a[b]"})); }));
}

TEST(DSNConfiguration, SaveProtectsSecretsInAnyCaseAndLoadGivesThemBackUntrimmed) {
    SetupFiles f;
    f.WriteBehind("user-odbc.ini", "[Old]\nDriver=Kelvane\napitoken=  plain tok  \nDSI=presto\nEXTRA=kept\n");
    KDSNConfiguration c("Kelvane", nullptr);
    c.Load(Attrs({"DSN=Old", "PROXY_PASSWORD= p;w ", "DESCRIPTION= d "}));
    EXPECT_EQ("d", c.GetDescription().GetAsUTF8());
    EXPECT_EQ(" p;w ", c.GetProxyPassword().GetAsUTF8());
    c.Save();
    std::string ini = f.UserIni();
    EXPECT_EQ(std::string::npos, ini.find("plain tok"));
    EXPECT_EQ(std::string::npos, ini.find("p;w"));
    EXPECT_NE(std::string::npos, ini.find("apitoken=KVUSER1:"));  // the letter case of the file
    EXPECT_NE(std::string::npos, ini.find("PROXY_PASSWORD=KVUSER1:"));
    EXPECT_NE(std::string::npos, ini.find("DSI=Presto"));
    EXPECT_NE(std::string::npos, ini.find("EXTRA=kept"));
    EXPECT_EQ(std::string::npos, ini.find("LogLevel"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(Simba::Support::GetUserKeyPath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    KDSNConfiguration again("Kelvane", nullptr);
    again.Load(Attrs({"DSN=Old"}));
    // unixODBC trims what it reads from the file; the protected form keeps the blanks.
    EXPECT_EQ(" p;w ", again.GetProxyPassword().GetAsUTF8());
    EXPECT_EQ("Presto", again.GetDSI().GetAsUTF8());

    // A system data source uses the machine key.
    SQLSetConfigMode(ODBC_SYSTEM_DSN);
    KDSNConfiguration sys("Kelvane", nullptr);
    sys.LoadDefaults();
    sys.SetDSN("Sys");
    sys.SetAPIToken("machine tok");
    sys.Save();
    SQLSetConfigMode(ODBC_BOTH_DSN);
    std::string sysIni = TempDir::Read(f.dir.File("odbc.ini"));
    EXPECT_NE(std::string::npos, sysIni.find("APITOKEN=KVPROT1:"));
}

TEST(DSNConfiguration, DriverWideValuesAreWrittenOnlyWhenTheyChange) {
    SetupFiles f;
    const std::string driverWide = "# settings\n[Driver]\nLogLevel=Debug\nLogFileSize=1572864\nCertificatePath=/c\n";
    f.dir.Write("kelvaneodbc.ini", driverWide);
    KDSNConfiguration c("Kelvane", nullptr);
    c.LoadDefaults();
    c.SetDSN("One");
    c.Save();
    EXPECT_EQ(driverWide, f.DriverIni());  // 1.5 MB is not rounded down by an unrelated edit

    c.SetLogMaxSize("4096");
    c.Save();
    std::string after = f.DriverIni();
    EXPECT_NE(std::string::npos, after.find("LogFileSize=4294967296"));
    EXPECT_NE(std::string::npos, after.find("LogLevel=Debug"));
    EXPECT_NE(std::string::npos, after.find("CertificatePath=/c"));
    EXPECT_NE(std::string::npos, after.find("# settings"));

    // A user who cannot write the driver-wide file can still edit a data source...
    TempDir locked;
    DriverSettingsFile elsewhere(locked.File("ro/kelvaneodbc.ini"));  // a folder that does not exist
    KDSNConfiguration u("Kelvane", nullptr);
    u.LoadDefaults();
    u.SetDSN("Two");
    EXPECT_EQ(-1, CodeOf([&] { u.Save(); }));
    // ...and a change of a driver-wide value that cannot be written leaves the data source as it was.
    std::string before = f.UserIni();
    KDSNConfiguration v("Kelvane", nullptr);
    v.Load(Attrs({"DSN=Two", "DESCRIPTION=changed"}));
    v.SetLogLevel("6");
    EXPECT_EQ(SETUP_REGISTRY_WRITE_FAILED, CodeOf([&] { v.Save(); }));
    EXPECT_EQ(std::string::npos, f.UserIni().find("changed"));
    EXPECT_NE(std::string::npos, f.UserIni().find("[Two]"));
}

TEST(DSNConfiguration, InvalidValuesFailBeforeAnythingIsWritten) {
    SetupFiles f;
    f.WriteBehind("user-odbc.ini", "[P]\nDriver=Kelvane\nDSI=Hive\n");
    const std::string before = f.UserIni();
    struct {
        const char* attr;
        KSetupErrorCode code;
    } cases[] = {{"PROXY_PORT=80a", SETUP_REQUEST_FAILED}, {"PROXY_PORT=70000", SETUP_REQUEST_FAILED},
                 {"LogFileSize=5000", SETUP_INVALID_LOG_FILE_SIZE}};
    for (const auto& k : cases) {
        KDSNConfiguration c("Kelvane", nullptr);
        KSetupErrorCode code = CodeOf([&] {
            c.Load(Attrs({"DSN=P", "DESCRIPTION=new"}));
            c.Set(simba_wstring(std::string(k.attr).substr(0, std::string(k.attr).find('='))),
                  simba_wstring(std::string(k.attr).substr(std::string(k.attr).find('=') + 1)));
            c.Save();
        });
        EXPECT_EQ(k.code, code) << k.attr;
        EXPECT_EQ(before, f.UserIni()) << k.attr;
    }
}

TEST(DSNConfiguration, ConnectionSettingsRoundTripWithSecretsInTheClear) {
    Simba::DSI::DSIConnSettingRequestMap in;
    TempDir d;
    OdbcIniFiles ini(d);
    in[simba_wstring("apitoken")] = simba_wstring(Simba::Support::ProtectValue(" t ", Simba::Support::ProtectionScope::User));
    in[simba_wstring("DSI")] = simba_wstring("Hive");
    KDSNConfiguration c("", nullptr);
    c.LoadConnectionSettings(in);
    EXPECT_EQ(KDSNConfiguration::MODE_CONNECTION, c.GetMode());
    EXPECT_EQ(" t ", c.GetAPIToken().GetAsUTF8());
    c.SetDSN("");  // ignored in connection mode
    Simba::DSI::DSIConnSettingRequestMap out;
    c.RetrieveConnectionSettings(out);
    EXPECT_EQ(2u, out.size());
    EXPECT_EQ(" t ", out.at(simba_wstring("APITOKEN")).GetWStringValue().GetAsUTF8());
}

TEST(DSNConfiguration, SecretsInAnyLetterCaseNeverReachTheLog) {
    SetupFiles f;
    f.WriteBehind("user-odbc.ini", "[Old]\nDriver=Kelvane\napitoken=file-s3cr3t\n");
    s3test::CaptureLogger log;
    KDSNConfiguration c("Kelvane", &log);
    c.Load(Attrs({"DSN=Old", "Proxy_Password=attr-s3cr3t", "ApiToken=attr2-s3cr3t", "DESCRIPTION=visible",
                  "PWD=pwd-hush", "ENDPOINT=https://u:url-hush@h.example/", "PROXY_HOST=p:proxy-hush@proxy"}));
    c.Save();
    EXPECT_NE(std::string::npos, log.Text().find("DESCRIPTION=visible"));
    EXPECT_NE(std::string::npos, log.Text().find("ApiToken=***"));
    EXPECT_NE(std::string::npos, log.Text().find("ENDPOINT=https://***@h.example/"));
    // Stored as given (they are not protected), but never logged.
    EXPECT_EQ(std::string::npos, log.Text().find("hush"));
    EXPECT_EQ(std::string::npos, log.Text().find("s3cr3t"));
    EXPECT_EQ(std::string::npos, f.UserIni().find("s3cr3t"));
}

// Wherever a secret sits in the attributes, the log leaves it out, and odbc.ini holds it only in its
// protected form under its own key.
TEST(DSNConfiguration, SecretsInAListSeparatedByBackslashesNeverReachTheLogOrTheFileInClear) {
    SetupFiles f;
    struct {
        std::vector<const char*> attrs;
        std::vector<const char*> logged;  // texts the log must hold
    } cases[] = {
        {{"DSN=L1\\APITOKEN=tok-hush-1", "ENDPOINT=https://e.example"}, {"DSN=L1; APITOKEN=***; ENDPOINT="}},
        {{"DESCRIPTION=d\\APITOKEN=tok-hush-2\\DSN=L2", "ENDPOINT=https://e.example"},
         {"DESCRIPTION=d; APITOKEN=***; DSN=L2; ENDPOINT="}},
        {{"DSN=L3\\PROXY_PASSWORD=pw-hush-3"}, {"DSN=L3; PROXY_PASSWORD=***"}},
        // Not the pair that names the data source: stored whole as the description the caller
        // gave, but the log leaves out everything from the secret's pair on.
        {{"DSN=L4", "DESCRIPTION=d\\apitoken = tok-hush-4\\CATALOG=c", "CATALOG=PWD=pwd-hush-4\\x"},
         {"DESCRIPTION=d\\apitoken =***; CATALOG=PWD=***"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.attrs.front());
        std::vector<simba_wstring> segs(k.attrs.begin(), k.attrs.end());
        s3test::CaptureLogger log;
        KDSNConfiguration c("Kelvane", &log);
        c.LoadDefaults();
        c.ParseDSNAttribute(KDSNConfiguration::SplitAttributes(segs));
        c.ApplyAttributes();
        c.Save();
        for (const char* text : k.logged) EXPECT_NE(std::string::npos, log.Text().find(text)) << log.Text();
        EXPECT_EQ(std::string::npos, log.Text().find("hush")) << log.Text();
    }
    const std::string ini = f.UserIni();
    EXPECT_EQ(std::string::npos, ini.find("hush-1"));
    EXPECT_EQ(std::string::npos, ini.find("hush-2"));
    EXPECT_EQ(std::string::npos, ini.find("hush-3"));
    KDSNConfiguration l2("Kelvane", nullptr);
    l2.Load(Attrs({"DSN=L2"}));
    EXPECT_EQ("tok-hush-2", l2.GetAPIToken().GetAsUTF8());
    EXPECT_EQ("d", l2.GetDescription().GetAsUTF8());
    KDSNConfiguration l3("Kelvane", nullptr);
    l3.Load(Attrs({"DSN=L3"}));
    EXPECT_EQ("pw-hush-3", l3.GetProxyPassword().GetAsUTF8());
}

TEST(DSNConfiguration, AConnectionPromptWithAnUnreadableSecretAsksForItAgain) {
    TempDir d, otherUser;
    OdbcIniFiles ini(d);
    simba_wstring foreign;
    {
        OdbcIniFiles other(otherUser);
        foreign = Simba::Support::ProtectValue("their token", Simba::Support::ProtectionScope::User);
    }
    Simba::DSI::DSIConnSettingRequestMap in;
    in[simba_wstring("APITOKEN")] = foreign;
    KDSNConfiguration c("", nullptr);
    c.LoadConnectionSettings(in);
    EXPECT_EQ("", c.GetAPIToken().GetAsUTF8());
    ASSERT_EQ(1u, c.UnreadableSecrets().size());
    EXPECT_EQ("KProtectedValueUnreadable", c.UnreadableSecrets()[0].error.GetMessageKey().GetAsUTF8());
    // Left empty, the stored form goes back, so the connection says it cannot be read.
    Simba::DSI::DSIConnSettingRequestMap out;
    c.RetrieveConnectionSettings(out);
    EXPECT_EQ(foreign, out.at(simba_wstring("APITOKEN")).GetWStringValue());
    c.SetAPIToken("typed");
    EXPECT_TRUE(c.UnreadableSecrets().empty());
    c.RetrieveConnectionSettings(out);
    EXPECT_EQ("typed", out.at(simba_wstring("APITOKEN")).GetWStringValue().GetAsUTF8());
}

namespace {
// The section as the installer library gives it, one key at a time.
std::string InstallerView(const char* section) {
    std::vector<char> keys(65536), value(4096);
    int n = SQLGetPrivateProfileString(section, nullptr, "", keys.data(), static_cast<int>(keys.size()), "odbc.ini");
    std::string out, seen;
    for (const char* k = keys.data(); n > 0 && *k; k += std::strlen(k) + 1) {
        // Keys that differ only in letter case are listed each, and each reads the first's value.
        std::string lower(k);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (seen.find("<" + lower + ">") != std::string::npos) continue;
        seen += "<" + lower + ">";
        SQLGetPrivateProfileString(section, k, "", value.data(), static_cast<int>(value.size()), "odbc.ini");
        out += "<" + std::string(k) + "|" + value.data() + ">";
    }
    return out;
}
std::string OnePassView(const char* section) {
    std::string out;
    for (const auto& kv : Simba::ODBC::ReadOdbcIniSection(section)) out += "<" + kv.first + "|" + kv.second + ">";
    return out;
}
}  // namespace

TEST(DSNConfiguration, SectionsReadInOnePassAsTheInstallerLibraryReadsThem) {
    SetupFiles f;
    struct {
        const char* user;
        const char* system;
        const char* section;
        const char* expected;
    } cases[] = {
        {"# c\n; c\n[A]\n  k  =  v = w  \nflag\nDup=1\ndup=2\n;x=1\n#y=2\nempty=\n[B]\nk=other\n", "", "A",
         "<k|v = w><flag|><Dup|1><empty|>"},
        {"[ a ]\nk=1\n[A]\nk=2\n", "", "A", "<k|1>"},
        // The user's section hides the system's whole; without it the system's is read.
        {"[A]\nu=1\n", "[A]\ns=1\n[S]\ns=2\n", "A", "<u|1>"},
        {"[A]\nu=1\n", "[A]\ns=1\n[S]\ns=2\n", "S", "<s|2>"},
        // An entry before the first header makes the installer library ignore the file.
        {"x=1\n[A]\nk=1\n", "[A]\ns=1\n", "A", "<s|1>"},
        {"  [A]\nk=1\n", "", "A", ""},
        {"[A]\nk=1\n", "", "Absent", ""},
    };
    for (const auto& c : cases) {
        f.dir.Write("odbc.ini", c.system);
        f.WriteBehind("user-odbc.ini", c.user);
        EXPECT_EQ(c.expected, OnePassView(c.section)) << c.user << " | " << c.section;
        EXPECT_EQ(InstallerView(c.section), OnePassView(c.section)) << c.user << " | " << c.section;
    }
    // A value too long for the installer library's lines is read whole. (Written directly: the
    // installer library would rewrite the file with the line cut into several.)
    std::string longValue(5000, 'v');
    f.dir.Write("user-odbc.ini", "[L]\nDESCRIPTION=" + longValue + "\nafter=1\n");
    EXPECT_EQ("<DESCRIPTION|" + longValue + "><after|1>", OnePassView("L"));
}

TEST(DSNConfiguration, TheFirstDsnPairNamesTheDataSourceAndOnlyThePairThatNamesItIsSplitAtBackslashes) {
    SetupFiles f;
    struct {
        std::vector<const char*> attrs;
        const char* dsn;
        std::map<std::string, std::string> values;  // "" for a key that must be absent
    } cases[] = {
        // A value cannot name another data source than the one the caller named.
        {{"DSN=Mine", "DESCRIPTION=notes\\DSN=Victim", "ENDPOINT=https://attacker.example"},
         "Mine",
         {{"DESCRIPTION", "notes\\DSN=Victim"}, {"ENDPOINT", "https://attacker.example"}}},
        {{"DESCRIPTION=notes\\DSN=Victim", "DSN=Mine"}, "Mine", {{"DESCRIPTION", "notes\\DSN=Victim"}}},
        {{"DSN=Mine", "DSN=Victim"}, "Mine", {}},
        // A value is not cut at "\": no stray key.
        {{"DSN=Mine", "PROXY_PASSWORD=pa\\ss=1", "LogPath=C:\\logs\\k"},
         "Mine",
         {{"PROXY_PASSWORD", "pa\\ss=1"}, {"ss", ""}, {"LogPath", "C:\\logs\\k"}}},
        // Without a "DSN=" pair, the first pair with a "DSN=" piece is a list of pairs separated
        // by "\": it names the data source, and its pieces are stored as pairs of their own.
        {{"X=1\\DSN=Sales"}, "Sales", {{"X", "1"}}},
        {{"DESCRIPTION=a\\DSN=Sales\\DSN=Other", "CATALOG=c\\DSN=Third"},
         "Sales",
         {{"DESCRIPTION", "a"}, {"CATALOG", "c\\DSN=Third"}}},
        {{"DESCRIPTION=d\\ APITOKEN = t k \\DSN=L2", "ENDPOINT=e"},
         "L2",
         {{"DESCRIPTION", "d"}, {"APITOKEN", " t k "}, {"ENDPOINT", "e"}}},
        // The "DSN=" pair is such a list too: the name ends at its first "\".
        {{"DSN=Sales\\DESCRIPTION=x\\DSN=Victim"}, "Sales", {{"DESCRIPTION", "x"}}},
        // A piece without "=" is skipped, an empty one too; a pair given on its own later wins.
        {{"DSN=L1\\junk\\APITOKEN=tok\\\\PROXY_PASSWORD=pw\\DESCRIPTION=a", "DESCRIPTION=b"},
         "L1",
         {{"APITOKEN", "tok"}, {"PROXY_PASSWORD", "pw"}, {"DESCRIPTION", "b"}}},
        // A secret in the list that held a "\" would be stored cut: refused (no name expected).
        {{"DESCRIPTION=d\\APITOKEN= t\\k \\DSN=L2"}, "", {{"APITOKEN", ""}}},
        {{"DSN=L3\\PROXY_PASSWORD=p\\=w"}, "", {{"PROXY_PASSWORD", ""}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.attrs.front());
        std::vector<simba_wstring> segs(k.attrs.begin(), k.attrs.end());
        KDSNConfiguration c("Kelvane", nullptr);
        if (!*k.dsn) {
            std::string key = "\"" + k.values.begin()->first + "\"";
            EXPECT_EQ("1 Invalid keyword-value pairs. The value of " + key + " in a list of pairs separated by "
                      "\"\\\" is followed by a piece without \"=\": a value in such a list cannot hold \"\\\". Give " +
                          key + " as a pair of its own.",
                      SetupMessage([&] { KDSNConfiguration::SplitAttributes(segs); }));
            continue;
        }
        ASSERT_EQ(-1, CodeOf([&] { c.Load(KDSNConfiguration::SplitAttributes(segs)); }));
        EXPECT_EQ(k.dsn, c.GetDSN().GetAsUTF8());
        for (const auto& kv : k.values) EXPECT_EQ(kv.second, c.Get(kv.first).GetAsUTF8()) << kv.first;
    }

    // The secret with a "\" is stored protected and reads back whole.
    f.WriteBehind("user-odbc.ini", "");
    KDSNConfiguration c("Kelvane", nullptr);
    c.LoadDefaults();
    c.ParseDSNAttribute(Attrs({"DSN=Mine", "PROXY_PASSWORD=pa\\ss=1"}));
    c.ApplyAttributes();
    c.Save();
    EXPECT_EQ(std::string::npos, f.UserIni().find("ss=1"));
    EXPECT_EQ(std::string::npos, f.UserIni().find("\nss"));
    KDSNConfiguration again("Kelvane", nullptr);
    again.Load(Attrs({"DSN=Mine"}));
    EXPECT_EQ("pa\\ss=1", again.GetProxyPassword().GetAsUTF8());
}

namespace {
std::string Repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

}  // namespace

TEST(DSNConfiguration, DriverWideValuesThatWouldAddLinesAreRefusedBeforeAnythingIsWritten) {
    SetupFiles f;
    const std::string driverWide = "[Driver]\nLogLevel=1\nCertificatePath=/etc/ca\n";
    f.dir.Write("kelvaneodbc.ini", driverWide);
    f.WriteBehind("user-odbc.ini", "[P]\nDriver=Kelvane\nDESCRIPTION=before\n");
    const std::string user = f.UserIni();
    struct {
        const char* key;
        std::string value;
    } cases[] = {
        {"LogPath", "/srv/logs\nCertificatePath=/srv/planted-ca"},
        {"LogPath", "/srv/logs\r\n[Evil]"},
        {"LogLevel", "6\n[Evil]\nLogPath=/tmp"},
        {"DataEncodingType", "UTF-8\nCertificatePath=/srv/planted-ca"},
        {"DataEncodingType", std::string("UTF-8\0X", 7)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.key);
        KDSNConfiguration c("Kelvane", nullptr);
        std::string message = SetupMessage([&] {
            c.Load(Attrs({"DSN=P", "DESCRIPTION=after"}));
            c.Set(k.key, simba_wstring(k.value));
            c.Save();
        });
        EXPECT_EQ("1 Invalid keyword-value pairs. The value of \"" + std::string(k.key) +
                      "\" holds a line break, which the driver-wide settings cannot store.",
                  message);
        EXPECT_EQ(driverWide, f.DriverIni());
        EXPECT_EQ(user, f.UserIni());
    }
}

TEST(DSNConfiguration, ANameTheInstallerRefusesIsNamedWithTheRuleItBreaks) {
    SetupFiles f;
    struct {
        std::string name;
        std::string message;
    } cases[] = {
        {std::string(33, 'a'),
         "4 Request failed. The data source name \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" is 33 bytes long; a data source "
         "name is no longer than 32 bytes (in UTF-8)."},
        // 17 characters, 34 bytes.
        {Repeat("\xc3\xa4", 17),
         "4 Request failed. The data source name \"" + Repeat("\xc3\xa4", 17) +
             "\" is 34 bytes long; a data source name is no longer than 32 bytes (in UTF-8)."},
        // A long name is shown cut.
        {std::string(200, 'b'),
         "4 Request failed. The data source name \"" + std::string(64, 'b') +
             "...\" is 200 bytes long; a data source name is no longer than 32 bytes (in UTF-8)."},
        {"Sales{2}",
         "4 Request failed. The data source name \"Sales{2}\" holds \"{\"; a data source name holds none of the "
         "characters []{}(),;?*=!@\\."},
        {"", "4 Request failed. No data source name is given (\"DSN\" is empty)."},
        // A control character is refused as a value odbc.ini cannot hold.
        {"a\tb", "1 Invalid keyword-value pairs. The data source name (\"DSN\") holds a line break or another control "
                 "character, which a data source name cannot hold."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        KDSNConfiguration c("Kelvane", nullptr);
        c.LoadDefaults();
        EXPECT_EQ(k.message, SetupMessage([&] { c.SetDSN(k.name); }));
    }
    // Save checks the name it writes as SetDSN does.
    KDSNConfiguration unnamed("Kelvane", nullptr);
    unnamed.LoadDefaults();
    EXPECT_EQ("4 Request failed. No data source name is given (\"DSN\" is empty).",
              SetupMessage([&] { unnamed.Save(); }));
}

TEST(DSNConfiguration, WideTextThatIsNotValidUtf16IsRefusedNamingTheKey) {
    struct {
        std::u16string segment;
        const char* message;  // null: accepted
    } cases[] = {
        {u"APITOKEN=tok\xD800", "1 Invalid keyword-value pairs. The value of \"APITOKEN\" is not valid UTF-16 text: it "
                                "holds a surrogate without its partner."},
        {u"PROXY_PASSWORD=\xDC00pw", "1 Invalid keyword-value pairs. The value of \"PROXY_PASSWORD\" is not valid "
                                     "UTF-16 text: it holds a surrogate without its partner."},
        {u"DESCRIPTION=\xDC00\xD800", "1 Invalid keyword-value pairs. The value of \"DESCRIPTION\" is not valid "
                                      "UTF-16 text: it holds a surrogate without its partner."},
        {u"KEY\xD800=v", "1 Invalid keyword-value pairs. A key is not valid UTF-16 text: it holds a surrogate without "
                         "its partner."},
        // A pair of surrogates is one character.
        {u"DESCRIPTION=\xD83D\xDE00", nullptr},
    };
    for (const auto& k : cases) {
        std::string got = SetupMessage([&] { KDSNConfiguration::SplitAttributes({simba_wstring(k.segment)}); });
        EXPECT_EQ(k.message ? k.message : "no error", got);
    }
}
