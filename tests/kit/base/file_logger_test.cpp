// The file logger: level parsing, level checks before formatting, rotation, and settings masking.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/FileLogger.h"
#include "odbc/ConnectionString.h"
#include "support/TempDir.h"

using namespace Simba::Support;

TEST(FileLogger, ParsesLevelNamesAndNumbers) {
    struct Case {
        const char* text;
        LogLevel expected;
    } cases[] = {
        {"0", LOG_OFF},        {"6", LOG_TRACE},      {"4", LOG_INFO},      {"9", LOG_TRACE},   {"-1", LOG_OFF},
        {"Off", LOG_OFF},      {"FATAL", LOG_FATAL},  {"error", LOG_ERROR}, {"Warning", LOG_WARNING},
        {"LOG_INFO", LOG_INFO}, {"log_debug", LOG_DEBUG}, {"Trace", LOG_TRACE}, {"", LOG_OFF},  {"verbose", LOG_OFF},
        {"123456789012", LOG_TRACE},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, ParseLogLevel(c.text)) << c.text;
}

// LogFileSize and LogFileCount take decimal digits that fit 64 bits; anything else keeps the default.
TEST(FileLogger, FileSizeAndCountTakeDigitsThatFit) {
    auto settingsWithSize = [](const std::string& size) {
        return FileLoggerSettings::FromValues([&](const char* name) { return std::string(name) == "LogFileSize" ? size : ""; });
    };
    const uint64_t byDefault = FileLoggerSettings().fileSize;
    EXPECT_EQ(1048576u, settingsWithSize("1048576").fileSize);
    EXPECT_EQ(1844674407370955160u, settingsWithSize("1844674407370955160").fileSize);
    for (const char* bad : {"", "+1", "-1", " 1", "1 ", "1e3", "99999999999999999999"}) {
        EXPECT_EQ(byDefault, settingsWithSize(bad).fileSize) << bad;
    }
    const FileLoggerSettings counted =
        FileLoggerSettings::FromValues([](const char* name) { return std::string(name) == "LogFileCount" ? "+7" : "7"; });
    EXPECT_EQ(FileLoggerSettings().fileCount, counted.fileCount);
    EXPECT_EQ(7u, counted.fileSize);
}

namespace {
// Counts what reaches the writer.
struct CountingLogger : ILogger {
    LogLevel level = LOG_WARNING;
    int written = 0;
    LogLevel GetLogLevel() const override { return level; }
    void SetLogLevel(LogLevel l) override { level = l; }
    void WriteEntry(LogLevel, const char*, const char*, const char*, const char*) override { ++written; }
};
}  // namespace

TEST(FileLogger, LevelIsComparedBeforeWriting) {
    CountingLogger log;
    log.LogError("n", "c", "f", "%s", "x");
    log.LogWarning("n", "c", "f", "%d", 1);
    log.LogInfo("n", "c", "f", "%s", "dropped");
    log.LogDebug("n", "c", "f", "dropped");
    log.LogFunctionEntrance("n", "c", "f");
    EXPECT_EQ(2, log.written);
    log.SetLogLevel(LOG_OFF);
    log.LogFatal("n", "c", "f", "off means nothing, not even fatal");
    EXPECT_EQ(2, log.written);
}

TEST(FileLogger, WritesIntoLogPathAndRotates) {
    TempDir dir;
    FileLoggerSettings s;
    s.level = LOG_TRACE;
    s.folder = dir.path.string();
    s.fileCount = 3;
    s.fileSize = 300;
    FileLogger log("kelvane_driver.log", s);
    for (int i = 0; i < 40; ++i) log.LogInfo("ns", "cls", "fn", "entry number %03d with some padding text", i);

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"kelvane_driver.log", "kelvane_driver.log.1", "kelvane_driver.log.2"}), names);
    for (const auto& n : names) EXPECT_LE(std::filesystem::file_size(dir.File(n)), 300u) << n;
    // The newest entries are in the current file, the oldest were dropped.
    EXPECT_NE(std::string::npos, TempDir::Read(dir.File("kelvane_driver.log")).find("entry number 039"));
    EXPECT_EQ(std::string::npos, TempDir::Read(dir.File("kelvane_driver.log.2")).find("entry number 000"));
    // Readable by the owner only.
    auto perms = std::filesystem::status(dir.File("kelvane_driver.log")).permissions();
    EXPECT_EQ(std::filesystem::perms::none, perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all));
}

namespace {
// Settings of a logger at `level` writing into `folder`, with the default rotation.
FileLoggerSettings LogInto(const std::string& folder, LogLevel level) {
    FileLoggerSettings s;
    s.level = level;
    s.folder = folder;
    return s;
}
}  // namespace

TEST(FileLogger, ConcurrentWritersKeepLinesWhole) {
    TempDir dir;
    const FileLoggerSettings s = LogInto(dir.path.string(), LOG_INFO);
    FileLogger log("kelvane_driver.log", s);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) log.LogInfo("ns", "cls", "fn", "thread %d line %d end", t, i);
        });
    }
    for (auto& th : threads) th.join();
    std::string text = TempDir::Read(dir.File("kelvane_driver.log"));
    int lines = 0;
    for (std::size_t p = 0; (p = text.find('\n', p)) != std::string::npos; ++p) ++lines;
    EXPECT_EQ(800, lines);
    EXPECT_EQ(800u, [&] {
        std::size_t n = 0;
        for (std::size_t p = 0; (p = text.find(" end\n", p)) != std::string::npos; ++p) ++n;
        return n;
    }());
}

TEST(FileLogger, NoFolderMeansNoFile) {
    FileLoggerSettings s;
    s.level = LOG_TRACE;
    FileLogger log("kelvane_driver.log", s);
    log.LogFatal("n", "c", "f", "nowhere to go");
    EXPECT_EQ("", log.GetFilePath());
}

// Entries carry the full date, so that a log kept over a new year still reads in order.
TEST(FileLogger, EntriesStartWithTheDateAndYear) {
    TempDir dir;
    const FileLoggerSettings s = LogInto(dir.path.string(), LOG_INFO);
    FileLogger log("kelvane_driver.log", s);
    log.LogInfo("ns", "cls", "fn", "dated");
    const std::string text = TempDir::Read(dir.File("kelvane_driver.log"));
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char year[8];
    std::strftime(year, sizeof year, "%Y-", &tm);
    EXPECT_EQ(0u, text.find(year)) << text;
    EXPECT_EQ('-', text.at(7)) << text;
}

// A log that cannot be opened is no failure of the caller, but CheckWritable names the path and
// the reason; with logging off, or nowhere to log, there is nothing to report.
TEST(FileLogger, CheckWritableNamesThePathAndTheReason) {
    TempDir dir;
    struct Case {
        const char* name;
        LogLevel level;
        std::string folder;
        const char* expected;  // text the report holds; "" for no report
    } cases[] = {
        {"missing folder", LOG_ERROR, dir.File("no-such-folder"), "no-such-folder: No such file or directory"},
        {"a file, not a folder", LOG_ERROR, dir.Write("plain-file", "x"), "plain-file: Not a directory"},
        {"logging off", LOG_OFF, dir.File("no-such-folder"), ""},
        {"no folder", LOG_TRACE, "", ""},
        {"writable", LOG_TRACE, dir.path.string(), ""},
    };
    for (const Case& c : cases) {
        FileLogger log("kelvane_driver.log", LogInto(c.folder, c.level));
        log.LogFatal("n", "c", "f", "lost");
        const std::string problem = log.CheckWritable();
        if (*c.expected == '\0') {
            EXPECT_EQ("", problem) << c.name;
        } else {
            EXPECT_NE(std::string::npos, problem.find(c.expected)) << c.name << ": " << problem;
        }
    }
    // A folder made after the first failure is used from the next check on.
    const FileLoggerSettings s = LogInto(dir.File("later"), LOG_INFO);
    FileLogger log("kelvane_driver.log", s);
    EXPECT_NE("", log.CheckWritable());
    std::filesystem::create_directory(dir.File("later"));
    EXPECT_EQ("", log.CheckWritable());
    log.LogInfo("n", "c", "f", "now written");
    EXPECT_NE(std::string::npos, TempDir::Read(dir.File("later/kelvane_driver.log")).find("now written"));
}

// A LogPath that belongs to another user is shared: each user writes into a private subfolder
// named after them, and a subfolder someone else planted (a link, another owner's folder) is refused.
// Needs root, to hand the folder to another user.
TEST(FileLogger, SharedFolderGetsAPrivateSubfolderPerUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
    TempDir dir;
    const std::string shared = dir.File("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(0, ::chown(shared.c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    const FileLoggerSettings s = LogInto(shared, LOG_INFO);
    {
        FileLogger log("kelvane_driver.log", s);
        log.LogInfo("n", "c", "f", "mine");
        EXPECT_EQ("", log.CheckWritable());
        EXPECT_EQ(shared + "/root/kelvane_driver.log", log.GetFilePath());
    }
    EXPECT_NE(std::string::npos, TempDir::Read(shared + "/root/kelvane_driver.log").find("mine"));
    EXPECT_EQ(std::filesystem::perms::owner_all, std::filesystem::status(shared + "/root").permissions());

    std::filesystem::remove_all(shared + "/root");
    std::filesystem::create_directory_symlink(dir.path, shared + "/root");
    FileLogger planted("kelvane_driver.log", s);
    planted.LogInfo("n", "c", "f", "must not follow the link");
    EXPECT_NE(std::string::npos, planted.CheckWritable().find("not a folder of this user"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("kelvane_driver.log")));
}

TEST(FileLogger, SensitiveSettingsAreMasked) {
    Simba::DSI::DSIConnSettingRequestMap m;
    m[simba_wstring("APITOKEN")] = simba_wstring("tok-123");
    m[simba_wstring("proxy_password")] = simba_wstring("pw-456");
    m[simba_wstring("DSI")] = simba_wstring("Hive");
    std::string text = Simba::ODBC::SettingsForLog(m, [](const simba_wstring& k) {
        return k.IsEqual("APITOKEN", false) || k.IsEqual("PROXY_PASSWORD", false);
    });
    EXPECT_EQ("APITOKEN=***; DSI=Hive; proxy_password=***", text);
}
