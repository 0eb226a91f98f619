// Secrets stored in protected form in data sources, and read back at connect.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/ErrorException.h"
#include "kelvane/CertificatePath.h"
#include "support/TempDir.h"
#include "win32/DataProtection.h"

using namespace Simba::Support;

TEST(DataProtection, RoundTripsAndLeavesPlainTextAlone) {
    TempDir dir;
    DriverSettingsFile env(dir.File("kelvaneodbc.ini"));
    EXPECT_EQ(dir.File("kelvaneodbc.key"), GetMachineKeyPath());
    for (const char* secret : {"tok-123456", "pä;ss}wörd", "x"}) {
        simba_wstring p = ProtectValue(secret);
        EXPECT_TRUE(IsProtectedValue(p));
        if (std::string(secret).size() > 4) EXPECT_EQ(std::string::npos, p.GetAsUTF8().find(secret));
        EXPECT_EQ(secret, UnprotectValue(p, "APITOKEN").GetAsUTF8());
        EXPECT_NE(p, ProtectValue(secret));  // a fresh nonce each time
    }
    EXPECT_EQ("", ProtectValue("").GetAsUTF8());
    EXPECT_EQ("plain-token", UnprotectValue("plain-token", "APITOKEN").GetAsUTF8());
}

TEST(DataProtection, UnreadableValuesFailWithoutShowingThem) {
    TempDir dir;
    DriverSettingsFile env(dir.File("kelvaneodbc.ini"));
    simba_wstring good = ProtectValue("tok-123");
    std::string tampered = good.GetAsUTF8();
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

    TempDir other;
    struct Case {
        const char* name;
        std::string value;
        const TempDir* keyDir;
    } cases[] = {
        {"tampered", tampered, &dir},
        {"not base64", "KVPROT1:@@@@", &dir},
        {"too short", "KVPROT1:AAAA", &dir},
        {"no key on this machine", good.GetAsUTF8(), &other},
    };
    for (const auto& c : cases) {
        DriverSettingsFile where(c.keyDir->File("kelvaneodbc.ini"));
        try {
            UnprotectValue(c.value, "PROXY_PASSWORD");
            ADD_FAILURE() << c.name;
        } catch (const ErrorException& e) {
            EXPECT_EQ("KProtectedValueUnreadable", e.GetMessageKey().GetAsUTF8()) << c.name;
            EXPECT_STREQ("28000", e.GetSqlState()) << c.name;
            EXPECT_EQ("PROXY_PASSWORD", e.GetParameters().at(0).GetAsUTF8()) << c.name;
        }
    }
}

TEST(CertificatePath, EmptyWhenUnsetSoTheSystemStoreApplies) {
    TempDir dir;
    DriverSettingsFile env(dir.Write("k.ini", "[Driver]\nLogLevel=0\n"));
    EXPECT_EQ("", kelvane::ReadCertificatePath());
    dir.Write("k.ini", "[Driver]\nCertificatePath=/etc/kelvane/certs\n");
    EXPECT_EQ("/etc/kelvane/certs", kelvane::ReadCertificatePath());
}

TEST(DataProtection, UserScopeUsesAPrivateKeyBesideTheUsersOdbcIni) {
    TempDir machine, user;
    DriverSettingsFile env(machine.File("kelvaneodbc.ini"));
    OdbcIniFiles ini(user);
    EXPECT_EQ(user.File(".kelvaneodbc.key"), GetUserKeyPath());

    simba_wstring p = ProtectValue("user-secret", ProtectionScope::User);
    EXPECT_TRUE(IsProtectedValue(p));
    struct stat st {};
    ASSERT_EQ(0, ::stat(GetUserKeyPath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_FALSE(std::filesystem::exists(GetMachineKeyPath()));  // the machine key is not involved
    EXPECT_EQ("user-secret", UnprotectValue(p, "APITOKEN").GetAsUTF8());

    // Machine-protected values still read with the machine key; each needs its own key.
    simba_wstring m = ProtectValue("machine-secret");
    EXPECT_EQ("machine-secret", UnprotectValue(m, "APITOKEN").GetAsUTF8());
    TempDir otherUser;
    OdbcIniFiles otherIni(otherUser);
    EXPECT_THROW(UnprotectValue(p, "APITOKEN"), ErrorException);
    EXPECT_EQ("machine-secret", UnprotectValue(m, "APITOKEN").GetAsUTF8());
}
