// Secrets stored in protected form in data sources, and read back at connect.
#include <gtest/gtest.h>

#include "core/ErrorException.h"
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
