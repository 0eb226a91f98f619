// Secrets stored in protected form in data sources, and read back at connect.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/ErrorException.h"
#include "common/CertificatePath.h"
#include "support/TempDir.h"
#include "win32/DataProtection.h"

using namespace Simba::Support;

TEST(DataProtection, RoundTripsAndLeavesPlainTextAlone) {
    TempDir dir;
    DriverSettingsFile env(dir.File("kelvaneodbc.ini"));
    // The machine key's path follows the settings file: same folder, with .key in place of .ini.
    // Each test can therefore get its own machine key by pointing the settings at a fresh folder.
    EXPECT_EQ(dir.File("kelvaneodbc.key"), GetMachineKeyPath());
    for (const char* secret : {"tok-123456", "pä;ss}wörd", "x"}) {
        simba_wstring p = ProtectValue(secret);
        EXPECT_TRUE(IsProtectedValue(p));
        // The size counts UTF-8 bytes, so only "x" is skipped: a single letter could turn up in
        // the encoded text by chance.
        if (std::string(secret).size() > 4) EXPECT_EQ(std::string::npos, p.GetAsUTF8().find(secret));
        EXPECT_EQ(secret, UnprotectValue(p, "APITOKEN").GetAsUTF8());
        EXPECT_NE(p, ProtectValue(secret));  // a fresh nonce each time
    }
    // Empty text stays empty, and text without the protection marker comes back unchanged, so
    // settings stored in plain form keep working.
    EXPECT_EQ("", ProtectValue("").GetAsUTF8());
    EXPECT_EQ("plain-token", UnprotectValue("plain-token", "APITOKEN").GetAsUTF8());
}

TEST(DataProtection, UnreadableValuesFailWithoutShowingThem) {
    TempDir dir;
    DriverSettingsFile env(dir.File("kelvaneodbc.ini"));
    simba_wstring good = ProtectValue("tok-123");
    std::string tampered = good.GetAsUTF8();
    // Swapping in A or B always changes the character while keeping it in the base64 alphabet.
    // Base64 padding is at most two characters, so the third from the end is never padding.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

    TempDir other;
    struct Case {
        const char* name;
        std::string value;
        // The folder whose key is used for the case. The first three cases have the key that
        // protected the good value, so the value itself is at fault; the last has an intact value
        // but a folder without that key.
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
            // All four causes give the same message key and SQLSTATE, and the first parameter
            // names the setting, not its content.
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
    // Rewriting the file under the same settings path shows that the value is read again on each
    // call; one cached from the first read would still be empty.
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
    // No scope is passed here, so UnprotectValue has to find the right key without the caller's
    // help.
    EXPECT_EQ("user-secret", UnprotectValue(p, "APITOKEN").GetAsUTF8());

    // Machine-protected values still read with the machine key; each needs its own key.
    simba_wstring m = ProtectValue("machine-secret");
    EXPECT_EQ("machine-secret", UnprotectValue(m, "APITOKEN").GetAsUTF8());
    TempDir otherUser;
    // This moves only the user key path, to a folder with no key. The user value then fails, while
    // the machine value still reads because the settings file has not moved.
    OdbcIniFiles otherIni(otherUser);
    EXPECT_THROW(UnprotectValue(p, "APITOKEN"), ErrorException);
    EXPECT_EQ("machine-secret", UnprotectValue(m, "APITOKEN").GetAsUTF8());
}

namespace {
// Plants something at the user's key path: the kinds a stranger could leave there.
void Plant(const std::string& path, const std::string& kind) {
    std::string target = kind == "symlink" ? path + ".real" : path;
    // This kind must return before the fopen below, since opening a FIFO for writing waits for a
    // reader.
    if (kind == "fifo") {
        ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
        return;
    }
    if (kind == "directory") {
        ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
        return;
    }
    // The link may be made before its target exists; the key bytes are then written straight to
    // the ".real" file.
    if (kind == "symlink") ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    FILE* f = std::fopen(target.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite("0123456789abcdef0123456789abcdef", 1, 32, f);
    std::fclose(f);
    // Set explicitly because the mode fopen gives depends on the umask. The symlink and
    // other-owner kinds get 0600, so the mode cannot be what gets them refused.
    ASSERT_EQ(0, ::chmod(target.c_str(), kind == "0644" ? 0644 : kind == "0640" ? 0640 : 0600));
    if (kind == "other owner") ASSERT_EQ(0, ::chown(target.c_str(), ::geteuid() + 1, ::getegid()));
}
}  // namespace

TEST(DataProtection, AUserKeyFileThatIsNotSafeIsNeverUsed) {
    struct Case {
        const char* kind;
        const char* why;
    } cases[] = {{"fifo", "not a regular file"},   {"directory", "not a regular file"},
                 {"0644", "mode"},                 {"0640", "mode"},
                 {"symlink", "symbolic link"},     {"other owner", "another user"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        if (std::string(c.kind) == "other owner" && ::geteuid() != 0) continue;  // only root can give a file away
        TempDir machine, user;
        DriverSettingsFile env(machine.File("kelvaneodbc.ini"));
        OdbcIniFiles ini(user);
        // A value protected with a good key, then the key replaced by what was planted.
        simba_wstring protectedValue = ProtectValue("secret", ProtectionScope::User);
        // The good key has to go first: mkfifo, mkdir and symlink all fail on a path that exists.
        std::filesystem::remove(GetUserKeyPath());
        Plant(GetUserKeyPath(), c.kind);
        // Pass 0 protects and pass 1 unprotects, as both need the key and both must refuse it.
        for (int unprotect = 0; unprotect < 2; ++unprotect) {
            try {
                if (unprotect) UnprotectValue(protectedValue, "APITOKEN");
                else ProtectValue("secret", ProtectionScope::User);
                ADD_FAILURE() << "the planted key was used";
            } catch (const ErrorException& e) {
                EXPECT_EQ("KKeyFileUnsafe", e.GetMessageKey().GetAsUTF8());
                EXPECT_EQ(GetUserKeyPath(), e.GetParameters().at(0).GetAsUTF8());
                EXPECT_NE(std::string::npos, e.GetParameters().at(1).GetAsUTF8().find(c.why))
                    << e.GetParameters().at(1).GetAsUTF8();
            }
        }
    }
}

TEST(DataProtection, AUserKeyIsCreatedPrivateAndOnlyInAFolderOfThatUser) {
    TempDir machine, user;
    DriverSettingsFile env(machine.File("kelvaneodbc.ini"));
    OdbcIniFiles ini(user);
    mode_t old = ::umask(0);  // the mode does not depend on the caller's umask
    simba_wstring p = ProtectValue("secret", ProtectionScope::User);
    ::umask(old);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path would fail the regular file
    // check.
    ASSERT_EQ(0, ::lstat(GetUserKeyPath().c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_EQ("secret", UnprotectValue(p, "APITOKEN").GetAsUTF8());

    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    TempDir strangers;
    // Root can write to this folder whoever owns it, so the refusal has to come from an ownership
    // check, not from a failed write.
    ASSERT_EQ(0, ::chown(strangers.path.c_str(), ::geteuid() + 1, ::getegid()));
    OdbcIniFiles theirs(strangers);
    EXPECT_THROW(ProtectValue("secret", ProtectionScope::User), ErrorException);
    // The refusal must come before the key file is created, leaving nothing behind in the other
    // user's folder.
    EXPECT_FALSE(std::filesystem::exists(GetUserKeyPath()));
}

TEST(DataProtection, AMachineKeyThatIsNotARegularFileIsRefusedWithoutBlocking) {
    TempDir machine;
    DriverSettingsFile env(machine.File("kelvaneodbc.ini"));
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(0, ::mkfifo(GetMachineKeyPath().c_str(), 0644));
    try {
        ProtectValue("secret");
        ADD_FAILURE() << "the FIFO was used as the key";
    } catch (const ErrorException& e) {
        EXPECT_EQ("KKeyFileUnsafe", e.GetMessageKey().GetAsUTF8());
        EXPECT_EQ(GetMachineKeyPath(), e.GetParameters().at(0).GetAsUTF8());
    }
}
