// The driver object's log settings come from the driver-wide settings file.
#include <gtest/gtest.h>

#include <string>

#include "Core/KDriver.h"
#include "support/TempDir.h"

using namespace Simba::Support;

TEST(KDriver, LogSettingsComeFromTheDriverSection) {
    TempDir dir;
    DriverSettingsFile env(dir.Write("k.ini", "[Driver]\nLogLevel=Debug\nLogPath=" + dir.path.string() +
                                                  "\nLogFileCount=7\nLogFileSize=1048576\n"));
    FileLoggerSettings s = KelvaneODBC::KDriver::LogSettings();
    EXPECT_EQ(LOG_DEBUG, s.level);
    EXPECT_EQ(dir.path.string(), s.folder);
    EXPECT_EQ(7u, s.fileCount);
    EXPECT_EQ(1048576u, s.fileSize);

    DriverSettingsFile none(dir.File("absent.ini"));
    FileLoggerSettings d = KelvaneODBC::KDriver::LogSettings();
    EXPECT_EQ(LOG_OFF, d.level);
    EXPECT_EQ(50u, d.fileCount);
    EXPECT_EQ(20u * 1024 * 1024, d.fileSize);
}
