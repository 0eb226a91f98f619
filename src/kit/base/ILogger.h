// The kit's logger interface. Entries are printf-style; the level is compared before anything is
// formatted, so a disabled level costs one comparison.
#pragma once

#include <cstdarg>
#include <string>

namespace Simba {
namespace Support {

enum LogLevel : int {
    LOG_OFF = 0,
    LOG_FATAL = 1,
    LOG_ERROR = 2,
    LOG_WARNING = 3,
    LOG_INFO = 4,
    LOG_DEBUG = 5,
    LOG_TRACE = 6,
};

#if defined(__GNUC__)
#define KELVANE_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define KELVANE_PRINTF(fmtIndex, firstArg)
#endif

class ILogger {
public:
    virtual ~ILogger() = default;

    virtual LogLevel GetLogLevel() const = 0;
    virtual void SetLogLevel(LogLevel level) = 0;

    bool IsEnabled(LogLevel level) const { return level != LOG_OFF && level <= GetLogLevel(); }

    // Why the log cannot be written (its path and the reason), or "" when it can or when this
    // logger writes to no file.
    virtual std::string CheckWritable() { return std::string(); }

    // Function-entrance trace, written at TRACE.
    void LogFunctionEntrance(const char* ns, const char* cls, const char* fn) {
        if (IsEnabled(LOG_TRACE)) WriteEntry(LOG_TRACE, ns, cls, fn, "Entering function");
    }

    void LogFatal(const char* ns, const char* cls, const char* fn, const char* fmt, ...) KELVANE_PRINTF(5, 6);
    void LogError(const char* ns, const char* cls, const char* fn, const char* fmt, ...) KELVANE_PRINTF(5, 6);
    void LogWarning(const char* ns, const char* cls, const char* fn, const char* fmt, ...) KELVANE_PRINTF(5, 6);
    void LogInfo(const char* ns, const char* cls, const char* fn, const char* fmt, ...) KELVANE_PRINTF(5, 6);
    void LogDebug(const char* ns, const char* cls, const char* fn, const char* fmt, ...) KELVANE_PRINTF(5, 6);
    void LogTrace(const char* ns, const char* cls, const char* fn, const char* fmt, ...) KELVANE_PRINTF(5, 6);

    void LogV(LogLevel level, const char* ns, const char* cls, const char* fn, const char* fmt, va_list args);

protected:
    // Writes one already formatted entry. Implementations must be thread-safe.
    virtual void WriteEntry(LogLevel level, const char* ns, const char* cls, const char* fn, const char* message) = 0;
};

// A logger that writes nothing; for objects created without a driver (unit tests).
class NullLogger final : public ILogger {
public:
    LogLevel GetLogLevel() const override { return LOG_OFF; }
    void SetLogLevel(LogLevel) override {}

protected:
    void WriteEntry(LogLevel, const char*, const char*, const char*, const char*) override {}
};

}  // namespace Support
}  // namespace Simba
