// The kit's file logger. Level, folder and rotation come from the driver-wide settings
// "LogLevel" (0-6 or Off/Fatal/Error/Warning/Info/Debug/Trace, optionally prefixed "LOG_"),
// "LogPath" (folder), "LogFileCount" (files kept, default 50) and "LogFileSize" (bytes per file,
// default 20 MB). The file is created on the first entry, readable by its owner only. When it
// would grow past LogFileSize it is renamed "<name>.1" (older ones move up, the last is dropped).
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
    // The full path of the current file ("" when no folder is configured).
    std::string GetFilePath() const;

protected:
    void WriteEntry(LogLevel level, const char* ns, const char* cls, const char* fn, const char* message) override;

private:
    bool OpenLocked();
    void RotateLocked();

    std::string m_fileName;
    FileLoggerSettings m_settings;
    std::atomic<LogLevel> m_level;
    std::mutex m_mutex;
    FILE* m_file = nullptr;
    uint64_t m_written = 0;
    bool m_openFailed = false;
};

}  // namespace Support
}  // namespace Simba
