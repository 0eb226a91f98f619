#include <gtest/gtest.h>

#include "base/ErrorException.h"
#include "odbc/ConnectionString.h"

using namespace Simba::ODBC;
using Simba::DSI::DSIConnSettingRequestMap;

namespace {
std::string Flat(const ConnStrPairs& pairs) {
    std::string out;
    for (const auto& kv : pairs) out += "<" + kv.first.GetAsUTF8() + "|" + kv.second.GetAsUTF8() + ">";
    return out;
}
}  // namespace

TEST(ConnectionString, Parses) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"DSN=a;APITOKEN=t", "<DSN|a><APITOKEN|t>"},
        {" dsn = a ; ;;x=1;", "<dsn|a><x|1>"},
        {"PROXY_PASSWORD={p;w=d};DSI=Hive", "<PROXY_PASSWORD|p;w=d><DSI|Hive>"},
        {"K={a}}b};L=2", "<K|a}b><L|2>"},
        {"K={ spaced };L=", "<K| spaced ><L|>"},
        {"DRIVER={Kelvane ODBC};noequals;M=x=y", "<DRIVER|Kelvane ODBC><M|x=y>"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, Flat(ParseConnectionString(c.text))) << c.text;
}

TEST(ConnectionString, UnterminatedBraceIsAnError) {
    try {
        ParseConnectionString("APITOKEN={abc;DSI=Hive");
        FAIL();
    } catch (const ErrorException& e) {
        EXPECT_EQ("InvalidConnStr", e.GetMessageKey().GetAsUTF8());
        // The value (here a secret) is not part of the error.
        for (const auto& p : e.GetParameters()) EXPECT_EQ(std::string::npos, p.GetAsUTF8().find("abc"));
    }
}

TEST(ConnectionString, StringKeysOverrideTheDsnsFirstOccurrenceWins) {
    DSIConnSettingRequestMap settings;
    settings[simba_wstring("APITOKEN")] = simba_wstring("from-dsn");
    settings[simba_wstring("DSI")] = simba_wstring("Hive");
    MergePairs(ParseConnectionString("apitoken=from-string;APITOKEN=second;CATALOG=c"), settings, true);
    EXPECT_EQ(3u, settings.size());
    EXPECT_EQ("from-string", settings[simba_wstring("APITOKEN")].GetWStringValue().GetAsUTF8());
    EXPECT_EQ("Hive", settings[simba_wstring("dsi")].GetWStringValue().GetAsUTF8());
}

TEST(ConnectionString, BuildsAStringThatParsesBack) {
    DSIConnSettingRequestMap settings;
    settings[simba_wstring("DSN")] = simba_wstring("k");
    settings[simba_wstring("PROXY_PASSWORD")] = simba_wstring("a;b}c");
    settings[simba_wstring("CATALOG")] = simba_wstring("hive");
    simba_wstring built = BuildConnectionString(settings, {simba_wstring("DSN")});
    EXPECT_EQ("DSN=k;CATALOG=hive;PROXY_PASSWORD={a;b}}c};", built.GetAsUTF8());
    DSIConnSettingRequestMap back;
    MergePairs(ParseConnectionString(built), back, true);
    EXPECT_EQ("a;b}c", back[simba_wstring("PROXY_PASSWORD")].GetWStringValue().GetAsUTF8());
}

TEST(ConnectionString, ValuesWithBlankSpaceAtEitherEndSurviveTheRoundTrip) {
    for (const char* value : {" a", "a ", "\ta", "a\t", "\r\na", "a\r\n", "\n", "{a", "a=b", "plain"}) {
        DSIConnSettingRequestMap settings;
        settings[simba_wstring("PROXY_PASSWORD")] = simba_wstring(value);
        DSIConnSettingRequestMap back;
        MergePairs(ParseConnectionString(BuildConnectionString(settings, {})), back, true);
        EXPECT_EQ(value, back[simba_wstring("PROXY_PASSWORD")].GetWStringValue().GetAsUTF8()) << value;
    }
}

TEST(ConnectionString, CredentialsInUrlsAreMaskedInTheLoggedSettings) {
    struct Case {
        const char* value;
        const char* logged;
    } cases[] = {
        {"https://user:secret@host/", "https://***@host/"},
        {"http://user@host:8080", "http://***@host:8080"},
        {"user:secret@proxy.example", "***@proxy.example"},
        {"https://host/path@x", "https://host/path@x"},
        {"someone@example.com", "someone@example.com"},
        {"proxy.example", "proxy.example"},
    };
    for (const Case& c : cases) {
        DSIConnSettingRequestMap settings;
        settings[simba_wstring("ENDPOINT")] = simba_wstring(c.value);
        EXPECT_EQ(std::string("ENDPOINT=") + c.logged, SettingsForLog(settings, [](const simba_wstring&) { return false; }))
            << c.value;
    }
}
