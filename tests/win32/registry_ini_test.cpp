// The driver-wide settings file that stands in for the registry key.
#include <gtest/gtest.h>

#include "common/ReadDriverRegistryValue.h"
#include "support/TempDir.h"
#include "win32/RegistryIni.h"

using KelvaneODBC::ReadDriverRegistryValue;

TEST(DriverSettings, ReadsTheDriverSectionOnly) {
    TempDir dir;
    DriverSettingsFile env(dir.Write("k.ini",
                                     "; comment\n[Other]\nLogLevel=1\n\n[Driver]\n  logLEVEL = 4 \n# note\n"
                                     "LogPath=/var/log/k\nDataEncodingType=CP-1252\nbroken line\n[Tail]\nLogPath=x\n"));
    struct Case {
        const char* name;
        const char* def;
        const char* expected;
    } cases[] = {
        {"LogLevel", "0", "4"},            // name compared without regard to case, value trimmed
        {"LOGPATH", "", "/var/log/k"},
        {"DataEncodingType", "ENC_UTF8", "CP-1252"},
        {"CertificatePath", "", ""},       // absent: the default
        {"LogFileCount", "50", "50"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, ReadDriverRegistryValue(c.name, c.def).GetAsUTF8()) << c.name;
}

TEST(DriverSettings, MissingFileGivesDefaultsAndChangesApplyAtOnce) {
    TempDir dir;
    DriverSettingsFile env(dir.File("absent.ini"));
    EXPECT_EQ("ENC_UTF8", ReadDriverRegistryValue("DataEncodingType", "ENC_UTF8").GetAsUTF8());
    // Nothing is cached: a file written now is read by the next call.
    dir.Write("absent.ini", "[Driver]\nDataEncodingType=CP-1252\n");
    EXPECT_EQ("CP-1252", ReadDriverRegistryValue("DataEncodingType", "ENC_UTF8").GetAsUTF8());
}

TEST(DriverSettings, DefaultFileAndEnvironmentOverride) {
    unsetenv("KELVANEODBC_INI");
    EXPECT_EQ("/etc/kelvaneodbc.ini", Simba::Support::RegistryConfigurationReader::GetSettingsFilePath());
    DriverSettingsFile env("/tmp/other.ini");
    EXPECT_EQ("/tmp/other.ini", Simba::Support::RegistryConfigurationReader::GetSettingsFilePath());
    EXPECT_EQ("SOFTWARE\\Kelvane\\KelvaneODBC\\Driver", Simba::Support::SimbaSettingReader::GetDriverKeyPath());
}
