// The kit's file logger. Level, folder and rotation come from the driver-wide settings
// "LogLevel" (0-6 or Off/Fatal/Error/Warning/Info/Debug/Trace, optionally prefixed "LOG_"),
// "LogPath" (folder), "LogFileCount" (files kept, default 50) and "LogFileSize" (bytes per file,
// default 20 MB). The file is created on the first entry, readable by its owner only. When it
// would grow past LogFileSize it is renamed "<name>.1" (older ones move up, the last is dropped).
// A LogPath folder that belongs to another user (a folder shared by the users of a machine, such
// as /var/log/kelvane with mode 1777) gets a subfolder per user, named after the user and private
// to them, so that each user's log is kept apart: "<LogPath>/<user>/<name>".
// A log that cannot be opened or written is not an error of the application's calls: the logger
// keeps the reason, which CheckWritable hands to the caller to report.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "base/ILogger.h"

namespace Simba {
namespace Support {

// The level a settings text names; unknown text gives LOG_OFF.
LogLevel ParseLogLevel(const std::string& text);

struct FileLoggerSettings {
    LogLevel level = LOG_OFF;
    std::string folder;
    uint32_t fileCount = 50;
    uint64_t fileSize = 20ull * 1024 * 1024;

    // From driver-wide setting values: `value(name)` is the text of the named setting, empty when
    // absent. The driver reads its settings and hands them over.
    static FileLoggerSettings FromValues(const std::function<std::string(const char* name)>& value);
};

class FileLogger final : public ILogger {
public:
    FileLogger(const std::string& fileName, const FileLoggerSettings& settings);
    ~FileLogger() override;

    LogLevel GetLogLevel() const override { return m_level.load(std::memory_order_relaxed); }
    void SetLogLevel(LogLevel level) override { m_level.store(level, std::memory_order_relaxed); }
    // The full path of the current file ("" when no folder is configured): in the per-user
    // subfolder when LogPath belongs to another user.
    std::string GetFilePath() const;
    // "" when logging is off or the log is open and has been written without failure; otherwise
    // the path and the reason it cannot be opened or written. A log that could not be opened is
    // tried again by this call, so a folder made since is used from then on.
    std::string CheckWritable() override;

protected:
    void WriteEntry(LogLevel level, const char* ns, const char* cls, const char* fn, const char* message) override;

private:
    bool OpenLocked();
    void RotateLocked();
    // The folder the file goes into, made when it is the per-user subfolder; "" with m_problem set
    // when there is none that can be used.
    std::string ResolveFolderLocked();

    std::string m_fileName;
    std::string m_path;     // the file's path once resolved
    std::string m_problem;  // why the log cannot be opened or written; "" while it works
    FileLoggerSettings m_settings;
    std::atomic<LogLevel> m_level;
    std::mutex m_mutex;
    FILE* m_file = nullptr;
    uint64_t m_written = 0;
    bool m_openFailed = false;
};

}  // namespace Support
}  // namespace Simba
