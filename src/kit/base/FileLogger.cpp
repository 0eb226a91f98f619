/*
 * Writes log entries to an append-mode file that is opened on first use and rotated by size. An
 * entry is formatted before the mutex is taken; opening, rotating and writing then run under it,
 * which is what the Locked suffix asks of callers. Opening settles the folder first and then the
 * file. A failure there leaves its reason in m_problem and sets m_openFailed, so later entries
 * give up at once until CheckWritable allows another try.
 */
#include "base/FileLogger.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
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

// White space is dropped wherever it stands and case is ignored, so " LOG_Debug " is compared as
// "debug" and gives LOG_DEBUG.
LogLevel ParseLogLevel(const std::string& raw) {
    std::string t;
    for (char c : raw) {
        if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (t.compare(0, 4, "log_") == 0) t = t.substr(4);
    // The order must follow the LogLevel values, because the index found is cast to the level.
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
    // A minus sign means off whatever the number, while "+3" is read as 3.
    if (negative) return LOG_OFF;
    std::string digits = t.substr(i);
    // Longer numbers skip std::stoi, which would throw on one that does not fit an int.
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
    // Zero or text that ParseCount refuses keeps the default. The cap bounds the renames a
    // rotation makes, since it makes about one per kept file.
    if (ParseCount(get("LogFileCount"), n) && n > 0) s.fileCount = n > 100000 ? 100000 : static_cast<uint32_t>(n);
    if (ParseCount(get("LogFileSize"), n) && n > 0) s.fileSize = n;
    return s;
}

FileLogger::FileLogger(const std::string& fileName, const FileLoggerSettings& settings)
    : m_fileName(fileName), m_settings(settings), m_level(settings.level) {
    // The folder ends in a separator from here on, so file names are appended directly. An empty
    // folder stays empty, which means that no file is written.
    if (!m_settings.folder.empty() && m_settings.folder.back() != '/') m_settings.folder += '/';
}

FileLogger::~FileLogger() {
    if (m_file) std::fclose(m_file);
}

std::string FileLogger::GetFilePath() const {
    if (m_settings.folder.empty()) return std::string();
    return m_path.empty() ? m_settings.folder + m_fileName : m_path;
}

namespace {
std::string Reason(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in the buffer.
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

// The result becomes a single path component, so a name that is empty, contains "/" or is "." or
// ".." is refused. The fallback for uid 1000 is "uid-1000".
std::string UserName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name[0] != '\0' &&
        std::strchr(found->pw_name, '/') == nullptr && std::strcmp(found->pw_name, ".") != 0 &&
        std::strcmp(found->pw_name, "..") != 0)
        return found->pw_name;
    return "uid-" + std::to_string(uid);
}
}  // namespace

std::string FileLogger::ResolveFolderLocked() {
    // The folder as written, without the separator added at construction (a trailing "/" would
    // make lstat follow a link, and reads oddly in a message).
    std::string folder = m_settings.folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat st {};
    // stat follows links, so LogPath itself may be a symbolic link to a folder; only the per-user
    // subfolder is held to the stricter lstat check.
    if (::stat(folder.c_str(), &st) != 0) {
        m_problem = folder + ": " + Reason(errno);
        return std::string();
    }
    if (!S_ISDIR(st.st_mode)) {
        m_problem = folder + ": " + Reason(ENOTDIR);
        return std::string();
    }
    const uid_t uid = ::geteuid();
    if (st.st_uid == uid) return m_settings.folder;
    // Another user's folder: this user's log goes into a subfolder of their own, which must be a
    // real folder (no symbolic link) that belongs to them and that no one else can enter.
    const std::string mine = (folder == "/" ? folder : folder + "/") + UserName(uid);
    // An existing entry is the usual case after the first run. Whether it is usable is decided by
    // the checks below.
    if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST) {
        m_problem = mine + ": " + Reason(errno);
        return std::string();
    }
    struct stat own {};
    // lstat describes the entry itself, so a symbolic link shows up as a link and fails the
    // S_ISDIR test.
    if (::lstat(mine.c_str(), &own) != 0) {
        m_problem = mine + ": " + Reason(errno);
        return std::string();
    }
    if (!S_ISDIR(own.st_mode) || own.st_uid != uid) {
        m_problem = mine + ": not a folder of this user";
        return std::string();
    }
    // Any group or other permission bit triggers the change: 0755 & 077 leaves 055, so the folder
    // is narrowed to 0700.
    if ((own.st_mode & 077) != 0 && ::chmod(mine.c_str(), 0700) != 0) {
        m_problem = mine + ": " + Reason(errno);
        return std::string();
    }
    return mine + "/";
}

bool FileLogger::OpenLocked() {
    if (m_file) return true;
    if (m_openFailed || m_settings.folder.empty()) return false;
    const std::string folder = ResolveFolderLocked();
    if (folder.empty()) {
        m_openFailed = true;
        return false;
    }
    m_path = folder + m_fileName;
    // O_NOFOLLOW makes the open fail when the log's own name is a symbolic link, and O_CLOEXEC
    // keeps the descriptor out of programs the process executes. The mode 0600 counts only when
    // the file is created.
    int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_problem = m_path + ": " + Reason(errno);
        m_openFailed = true;
        return false;
    }
    m_file = ::fdopen(fd, "a");
    if (!m_file) {
        // The reason is taken before close, which may change errno. The descriptor is still ours
        // to close here; after a successful fdopen, fclose does it.
        m_problem = m_path + ": " + Reason(errno);
        ::close(fd);
        m_openFailed = true;
        return false;
    }
    m_problem.clear();
    struct stat st {};
    // An existing log is continued, so its present size counts toward the limit.
    m_written = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

std::string FileLogger::CheckWritable() {
    // The check is skipped only when both the configured and the current level are off, so a level
    // raised through SetLogLevel is still covered.
    if (m_settings.folder.empty() || (m_settings.level == LOG_OFF && GetLogLevel() == LOG_OFF)) return std::string();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file) {
        m_openFailed = false;
        OpenLocked();
    }
    return m_problem;
}

// With fileCount 3, ".2" is deleted, ".1" becomes ".2" and the current file becomes ".1", which
// leaves room for a new current file. With fileCount 1 the file is simply deleted. m_file is null
// afterwards, so the caller must open again before writing.
void FileLogger::RotateLocked() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    const std::string base = m_path;
    if (m_settings.fileCount <= 1) {
        ::unlink(base.c_str());
    } else {
        std::string oldest = base + "." + std::to_string(m_settings.fileCount - 1);
        ::unlink(oldest.c_str());
        // Runs from the highest number down so that each target name is already vacated; counting
        // up would overwrite files not yet moved.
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
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char head[160];
    std::snprintf(head, sizeof head, "%s.%03ld %-7s %ld ", stamp, ms, LevelName(level),
                  static_cast<long>(::syscall(SYS_gettid)));
    std::string line = head;
    // Null parts are written as empty text, since appending a null pointer to a std::string is
    // undefined.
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
    // With a limit of 100 and 90 bytes written, a 20-byte line rotates first. The test for
    // m_written > 0 lets a line larger than the limit go into an empty file instead of rotating
    // that empty file away.
    if (m_written > 0 && m_written + line.size() > m_settings.fileSize) {
        RotateLocked();
        if (!OpenLocked()) return;
    }
    // Cleared so that a leftover value from an earlier call is not reported as the cause; if it is
    // still 0 after a failure, EIO stands in.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() || std::fflush(m_file) != 0) {
        // A full disk or a lost file system: the reason is kept for CheckWritable.
        m_problem = m_path + ": " + Reason(errno != 0 ? errno : EIO);
        // Clears the stream's error mark so that the next entry is tried normally. m_problem stays
        // until the file is next opened, so CheckWritable still reports the failure after later
        // entries succeed.
        std::clearerr(m_file);
        return;
    }
    m_written += line.size();
}

}  // namespace Support
}  // namespace Simba
