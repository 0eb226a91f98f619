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

// A name or value that cannot be one line of the file is refused and the file is left as it was:
// a line break would add values (a trusted certificate folder) or a [Section] for every application.
TEST(DriverSettings, WritesNothingThatWouldNotReadBackAsOneValue) {
    TempDir dir;
    const std::string before = "[Driver]\nLogLevel=1\n";
    DriverSettingsFile env(dir.Write("k.ini", before));
    const std::string key = Simba::Support::SimbaSettingReader::GetDriverKeyPath();
    struct Case {
        std::string name, value;
    } refused[] = {
        {"LogPath", "/srv/logs\nCertificatePath=/srv/planted-ca"},
        {"LogPath", "/srv/logs\r[Evil]"},
        {"LogPath", std::string("/srv\0logs", 9)},
        {"Log\nPath", "x"},
        {"[Evil]", "x"},
        {"Log=Path", "x"},
        {"", "x"},
    };
    for (const auto& c : refused) {
        Simba::Support::RegistryValueMap values;
        values[simba_wstring("DataEncodingType")] = simba_wstring("CP-1252");
        values[simba_wstring(c.name)] = simba_wstring(c.value);
        EXPECT_FALSE(Simba::Support::RegistryConfigurationWriter::WriteValues(key, values)) << c.name << "=" << c.value;
        EXPECT_EQ(before, TempDir::Read(dir.File("k.ini"))) << c.name << "=" << c.value;
    }
    // Backslashes, "=", "[" and other text inside a value are written and read back as they are.
    Simba::Support::RegistryValueMap values;
    values[simba_wstring("LogPath")] = simba_wstring("C:\\logs\\[a]=b;#c");
    EXPECT_TRUE(Simba::Support::RegistryConfigurationWriter::WriteValues(key, values));
    EXPECT_EQ("C:\\logs\\[a]=b;#c", ReadDriverRegistryValue("LogPath", "").GetAsUTF8());
    EXPECT_EQ("1", ReadDriverRegistryValue("LogLevel", "").GetAsUTF8());
}
