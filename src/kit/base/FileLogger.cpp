#include "base/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

#include "types/NumberConverter.h"

namespace Simba {
namespace Support {

namespace {
const char* LevelName(LogLevel l) {
    switch (l) {
        case LOG_FATAL: return "FATAL";
        case LOG_ERROR: return "ERROR";
        case LOG_WARNING: return "WARNING";
        case LOG_INFO: return "INFO";
        case LOG_DEBUG: return "DEBUG";
        case LOG_TRACE: return "TRACE";
        default: return "OFF";
    }
}
}  // namespace

LogLevel ParseLogLevel(const std::string& raw) {
    std::string t;
    for (char c : raw) {
        if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (t.compare(0, 4, "log_") == 0) t = t.substr(4);
    static const char* const names[] = {"off", "fatal", "error", "warning", "info", "debug", "trace"};
    for (int i = 0; i < 7; ++i) {
        if (t == names[i]) return static_cast<LogLevel>(i);
    }
    if (t.empty()) return LOG_OFF;
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '-' || t[0] == '+') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i >= t.size()) return LOG_OFF;
    for (std::size_t j = i; j < t.size(); ++j) {
        if (t[j] < '0' || t[j] > '9') return LOG_OFF;
    }
    if (negative) return LOG_OFF;
    std::string digits = t.substr(i);
    if (digits.size() > 2) return LOG_TRACE;
    int v = std::stoi(digits);
    return v > 6 ? LOG_TRACE : static_cast<LogLevel>(v);
}

namespace {
// A file count or size: decimal digits only (no sign) that fit 64 bits.
bool ParseCount(const std::string& text, uint64_t& out) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return false;
    return NumberConverter::TryParseUInt64(text.data(), text.size(), out) == NumberParse::Ok;
}
}  // namespace

FileLoggerSettings FileLoggerSettings::FromValues(const std::function<std::string(const char* name)>& get) {
    FileLoggerSettings s;
    s.level = ParseLogLevel(get("LogLevel"));
    s.folder = get("LogPath");
    uint64_t n = 0;
    if (ParseCount(get("LogFileCount"), n) && n > 0) s.fileCount = n > 100000 ? 100000 : static_cast<uint32_t>(n);
    if (ParseCount(get("LogFileSize"), n) && n > 0) s.fileSize = n;
    return s;
}

FileLogger::FileLogger(const std::string& fileName, const FileLoggerSettings& settings)
    : m_fileName(fileName), m_settings(settings), m_level(settings.level) {
    if (!m_settings.folder.empty() && m_settings.folder.back() != '/') m_settings.folder += '/';
}

FileLogger::~FileLogger() {
    if (m_file) std::fclose(m_file);
}

std::string FileLogger::GetFilePath() const {
    return m_settings.folder.empty() ? std::string() : m_settings.folder + m_fileName;
}

bool FileLogger::OpenLocked() {
    if (m_file) return true;
    if (m_openFailed || m_settings.folder.empty()) return false;
    std::string path = GetFilePath();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_openFailed = true;
        return false;
    }
    m_file = ::fdopen(fd, "a");
    if (!m_file) {
        ::close(fd);
        m_openFailed = true;
        return false;
    }
    struct stat st {};
    m_written = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

void FileLogger::RotateLocked() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    std::string base = GetFilePath();
    if (m_settings.fileCount <= 1) {
        ::unlink(base.c_str());
    } else {
        std::string oldest = base + "." + std::to_string(m_settings.fileCount - 1);
        ::unlink(oldest.c_str());
        for (uint32_t i = m_settings.fileCount - 1; i > 1; --i) {
            std::string from = base + "." + std::to_string(i - 1);
            std::string to = base + "." + std::to_string(i);
            ::rename(from.c_str(), to.c_str());
        }
        ::rename(base.c_str(), (base + ".1").c_str());
    }
    m_written = 0;
}

void FileLogger::WriteEntry(LogLevel level, const char* ns, const char* cls, const char* fn, const char* message) {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &tm);
    char head[160];
    std::snprintf(head, sizeof head, "%s.%03ld %-7s %ld ", stamp, ms, LevelName(level),
                  static_cast<long>(::syscall(SYS_gettid)));
    std::string line = head;
    line += ns ? ns : "";
    line += "::";
    line += cls ? cls : "";
    line += "::";
    line += fn ? fn : "";
    line += ": ";
    line += message ? message : "";
    line += '\n';

    std::lock_guard<std::mutex> lock(m_mutex);
    if (!OpenLocked()) return;
    if (m_written > 0 && m_written + line.size() > m_settings.fileSize) {
        RotateLocked();
        if (!OpenLocked()) return;
    }
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
    m_written += line.size();
}

}  // namespace Support
}  // namespace Simba
