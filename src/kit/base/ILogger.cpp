/*
 * Formats printf-style log calls and passes the finished text to WriteEntry, which the concrete
 * logger supplies. One macro defines the per-level methods; each tests its level and forwards to
 * LogV, which tests again because it can also be called directly.
 */
#include "base/ILogger.h"

#include <cstdio>
#include <string>

namespace Simba {
namespace Support {

void ILogger::LogV(LogLevel level, const char* ns, const char* cls, const char* fn, const char* fmt, va_list args) {
    if (!IsEnabled(level)) return;
    char small[512];
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and args stays
    // fresh for a second one.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) {
        WriteEntry(level, ns, cls, fn, "(unformattable log entry)");
    } else if (static_cast<size_t>(n) < sizeof small) {
        WriteEntry(level, ns, cls, fn, small);
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(&big[0], big.size(), fmt, args);
        big.resize(static_cast<size_t>(n));
        WriteEntry(level, ns, cls, fn, big.c_str());
    }
}

#define KELVANE_DEFINE_LOG(Name, Level)                                                   \
    void ILogger::Name(const char* ns, const char* cls, const char* fn, const char* fmt, ...) { \
        if (!IsEnabled(Level)) return;                                                    \
        va_list args;                                                                     \
        va_start(args, fmt);                                                              \
        LogV(Level, ns, cls, fn, fmt, args);                                              \
        va_end(args);                                                                     \
    }

KELVANE_DEFINE_LOG(LogFatal, LOG_FATAL)
KELVANE_DEFINE_LOG(LogError, LOG_ERROR)
KELVANE_DEFINE_LOG(LogWarning, LOG_WARNING)
KELVANE_DEFINE_LOG(LogInfo, LOG_INFO)
KELVANE_DEFINE_LOG(LogDebug, LOG_DEBUG)
KELVANE_DEFINE_LOG(LogTrace, LOG_TRACE)

#undef KELVANE_DEFINE_LOG

}  // namespace Support
}  // namespace Simba
