/*
 * Reads and updates one section of an ini file as if it were a registry key. A key path is cut
 * down to its last part, which names the section; reading parses the whole file into a map on each
 * call, and nothing is cached. Writing checks the new entries, edits the old text line by line in
 * memory, then swaps in a finished temporary file. The setting reader builds its key path from a
 * process-wide brand guarded by a mutex, then goes through the same reading path.
 */
#include "win32/RegistryIni.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "types/TextScan.h"

namespace Simba {
namespace Support {

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
    return TextScan::EqualsNoCase(a.data(), a.size(), b.data(), b.size());
}

std::mutex g_brandMutex;
// Allocated once and not freed, so code that runs during static destruction can still use it. Hold
// g_brandMutex while using the reference.
simba_wstring& Brand() {
    static simba_wstring* b = new simba_wstring("Kelvane\\KelvaneODBC");
    return *b;
}
}  // namespace

bool IsIniEntryName(const std::string& name) {
    if (name.empty() || name[0] == '[' || name[0] == '#' || name[0] == ';' || name.front() == ' ' ||
        name.back() == ' ' || name.find('=') != std::string::npos)
        return false;
    // The bytes must be unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // fail the test below as control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool IsIniEntryValue(const std::string& value) {
    // The explicit length 3 keeps the NUL in the search set; without it the string would end after
    // CR and LF.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string RegistryConfigurationReader::GetSettingsFilePath() {
    const char* env = std::getenv("KELVANEODBC_INI");
    // A variable that is set but empty counts as unset.
    if (env && *env) return env;
    return "/etc/kelvaneodbc.ini";
}

std::string RegistryConfigurationReader::SectionForKey(const std::string& keyPath) {
    std::size_t slash = keyPath.find_last_of("\\/");
    return slash == std::string::npos ? keyPath : keyPath.substr(slash + 1);
}

// Repeated sections are merged, and for a repeated name the last line wins, whatever its case.
RegistryValueMap RegistryConfigurationReader::ParseSection(const std::string& content, const std::string& section) {
    RegistryValueMap out;
    std::istringstream in(content);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = TextScan::TrimmedLine(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            std::size_t close = t.find(']');
            // For "[Driver]" the bracket is at 7, so substr(1, 6) gives "Driver". A header without
            // "]" ends the current section.
            inSection = close != std::string::npos &&
                        EqualNoCase(TextScan::TrimmedLine(t.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        // The first "=" splits the line, so "a=b=c" gives name "a" and value "b=c".
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string name = TextScan::TrimmedLine(t.substr(0, eq));
        if (name.empty()) continue;
        out[simba_wstring(name)] = simba_wstring(TextScan::TrimmedLine(t.substr(eq + 1)));
    }
    return out;
}

RegistryValueMap RegistryConfigurationReader::ReadKey(const std::string& keyPath) {
    std::ifstream f(GetSettingsFilePath(), std::ios::binary);
    // A file that cannot be opened looks the same to the caller as one without the section.
    if (!f) return RegistryValueMap();
    std::stringstream ss;
    ss << f.rdbuf();
    return ParseSection(ss.str(), SectionForKey(keyPath));
}

// Replaces matching lines in place and collects the names left over. With "[Driver]", "Level=1"
// and the values level=2 and Path=/x, the result is "[Driver]", "level=2", "Path=/x": the spelling
// comes from `values`.
std::string RegistryConfigurationWriter::UpdateSection(const std::string& content, const std::string& section,
                                                      const RegistryValueMap& values) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    RegistryValueMap pending = values;
    auto lineFor = [](const simba_wstring& name, const simba_wstring& value) {
        return name.GetAsUTF8() + "=" + value.GetAsUTF8();
    };
    // Where the section's last value line is (new names go after it), or npos.
    std::size_t sectionEnd = std::string::npos;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string t = TextScan::TrimmedLine(lines[i]);
        if (!t.empty() && t[0] == '[') {
            std::size_t close = t.find(']');
            inSection = close != std::string::npos &&
                        EqualNoCase(TextScan::TrimmedLine(t.substr(1, close - 1)), section);
            // Counting the header lets an empty section take new names directly below it.
            if (inSection) sectionEnd = i;
            continue;
        }
        // Blank and comment lines do not move sectionEnd, so new names go above those that trail
        // the section.
        if (!inSection || t.empty() || t[0] == ';' || t[0] == '#') continue;
        sectionEnd = i;
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        auto it = pending.find(simba_wstring(TextScan::TrimmedLine(t.substr(0, eq))));
        if (it == pending.end()) continue;
        lines[i] = lineFor(it->first, it->second);
        pending.erase(it);
    }
    std::vector<std::string> added;
    for (const auto& kv : pending) added.push_back(lineFor(kv.first, kv.second));
    if (!added.empty()) {
        if (sectionEnd == std::string::npos) {
            if (!lines.empty() && !TextScan::TrimmedLine(lines.back()).empty()) lines.push_back("");
            lines.push_back("[" + section + "]");
            lines.insert(lines.end(), added.begin(), added.end());
        } else {
            lines.insert(lines.begin() + static_cast<long>(sectionEnd) + 1, added.begin(), added.end());
        }
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

bool RegistryConfigurationWriter::WriteValues(const std::string& keyPath, const RegistryValueMap& values) {
    // All entries are checked before the file system is touched.
    for (const auto& kv : values) {
        if (!IsIniEntryName(kv.first.GetAsUTF8()) || !IsIniEntryValue(kv.second.GetAsUTF8())) return false;
    }
    std::string path = RegistryConfigurationReader::GetSettingsFilePath();
    std::string content;
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        std::ifstream f(path, std::ios::binary);
        if (!f) return false;
        std::stringstream ss;
        ss << f.rdbuf();
        content = ss.str();
    }
    std::string updated = UpdateSection(content, RegistryConfigurationReader::SectionForKey(keyPath), values);
    // The temporary file sits in the same directory because rename cannot cross file systems.
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    // mkstemp creates the file with mode 0600, so the old file's mode, or 0644 for a new one, has
    // to be set.
    bool ok = ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644) == 0;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done`.
    while (ok && done < updated.size()) {
        ssize_t n = ::write(fd, updated.data() + done, updated.size() - done);
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the new name does not point at unwritten data. The calls stand
    // left of `&& ok` so that they run, and the descriptor is closed, after an earlier failure
    // too.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

void SimbaSettingReader::SetConfigurationBranding(const simba_wstring& branch) {
    std::lock_guard<std::mutex> lock(g_brandMutex);
    Brand() = branch;
}

simba_wstring SimbaSettingReader::GetConfigurationBranding() {
    std::lock_guard<std::mutex> lock(g_brandMutex);
    // The copy is made before the lock is released.
    return Brand();
}

std::string SimbaSettingReader::GetDriverKeyPath() {
    return "SOFTWARE\\" + GetConfigurationBranding().GetAsUTF8() + "\\Driver";
}

simba_wstring SimbaSettingReader::ReadSetting(const simba_wstring& name) {
    RegistryValueMap values = RegistryConfigurationReader::ReadKey(GetDriverKeyPath());
    auto it = values.find(name);
    // An absent setting and one with an empty value both give an empty string.
    return it == values.end() ? simba_wstring() : it->second;
}

}  // namespace Support
}  // namespace Simba
