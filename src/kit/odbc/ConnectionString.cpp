#include "odbc/ConnectionString.h"

#include <odbcinst.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "dsi/DSIMessageSource.h"

// The installer library's own names of the user's and the system's odbc.ini (exported by
// libodbcinst), so the section reader below looks where the driver manager looks.
extern "C" BOOL _odbcinst_UserINI(char* pszFileName, BOOL bVerify);
extern "C" BOOL _odbcinst_SystemINI(char* pszFileName, BOOL bVerify);

namespace Simba {
namespace ODBC {

using Simba::DSI::DSIConnSettingRequestMap;

ConnStrPairs ParseConnectionString(const simba_wstring& text) {
    ConnStrPairs out;
    const std::u16string& s = text.GetU16();
    std::size_t i = 0, n = s.size();
    while (i < n) {
        // Key: up to '=' or ';'.
        std::size_t keyStart = i;
        while (i < n && s[i] != u'=' && s[i] != u';') ++i;
        simba_wstring key = simba_wstring(s.substr(keyStart, i - keyStart)).Trim();
        if (i >= n || s[i] == u';') {
            ++i;  // a pair without '=' carries nothing
            continue;
        }
        ++i;  // '='
        std::size_t p = i;
        while (p < n && (s[p] == u' ' || s[p] == u'\t')) ++p;
        simba_wstring value;
        if (p < n && s[p] == u'{') {
            std::u16string v;
            std::size_t q = p + 1;
            bool closed = false;
            while (q < n) {
                if (s[q] == u'}') {
                    if (q + 1 < n && s[q + 1] == u'}') {
                        v += u'}';
                        q += 2;
                        continue;
                    }
                    closed = true;
                    ++q;
                    break;
                }
                v += s[q++];
            }
            if (!closed)
                ThrowKit(KitError::InvalidConnStr, {key});
            value = simba_wstring(v);
            while (q < n && s[q] != u';') ++q;  // anything after the closing brace is ignored
            i = q + 1;
        } else {
            std::size_t q = p;
            while (q < n && s[q] != u';') ++q;
            value = simba_wstring(s.substr(p, q - p)).Trim();
            i = q + 1;
        }
        if (!key.IsEmpty()) out.emplace_back(key, value);
    }
    return out;
}

void MergePairs(const ConnStrPairs& pairs, DSIConnSettingRequestMap& settings, bool overrideExisting) {
    DSIConnSettingRequestMap seen;
    for (const auto& kv : pairs) {
        if (seen.count(kv.first)) continue;  // the first occurrence in one string wins
        seen[kv.first] = kv.second;
        auto it = settings.find(kv.first);
        if (it == settings.end()) {
            settings[kv.first] = kv.second;
        } else if (overrideExisting) {
            // Keep the spelling the caller used last for the key.
            settings.erase(it);
            settings[kv.first] = kv.second;
        }
    }
}

namespace {

std::string InstallerIniPath(BOOL (*locate)(char*, BOOL)) {
    std::vector<char> path(8192, '\0');
    if (!locate(path.data(), 0)) return std::string();
    path.back() = '\0';
    return std::string(path.data());
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trimmed(const std::string& s, std::size_t from, std::size_t to) {
    while (from < to && IsBlank(s[from])) ++from;
    while (to > from && IsBlank(s[to - 1])) --to;
    return s.substr(from, to - from);
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Reads `path` once and fills `entries` with the first section named `section`. False when the
// file has no such section or cannot be read. As in the installer library, a file with an entry
// before its first section header counts as unreadable, a header is a line that starts with "["
// (the name runs to the first "]", trimmed), lines that start with "#" or ";" are comments, and a
// line without "=" is a key with an empty value.
bool ReadSection(const std::string& path, const std::string& section,
                 std::vector<std::pair<std::string, std::string>>& entries) {
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return false;
    bool inSection = false, found = false, anyHeader = false, valid = true;
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> keys;  // lower case
    char* raw = nullptr;
    std::size_t capacity = 0;
    for (ssize_t got; (got = ::getline(&raw, &capacity, f)) >= 0;) {
        std::string line(raw, static_cast<std::size_t>(got));
        std::size_t end = line.size();
        while (end > 0 && IsBlank(line[end - 1])) --end;
        if (end == 0) continue;
        if (line[0] == '[') {
            if (inSection) break;  // the section ends at the next header
            std::size_t close = line.find(']', 1);
            std::string name = Trimmed(line, 1, close == std::string::npos || close > end ? end : close);
            inSection = !found && SameName(name, section);
            found = found || inSection;
            anyHeader = true;
            continue;
        }
        std::size_t begin = 0;
        while (begin < end && IsBlank(line[begin])) ++begin;
        if (line[begin] == '#' || line[begin] == ';') continue;
        if (!anyHeader) {
            valid = false;
            break;
        }
        if (!inSection) continue;
        std::size_t eq = std::min(line.find('=', begin), end);
        std::string key = Trimmed(line, begin, eq);
        if (key.empty()) continue;
        std::string lower = key;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (keys.insert(lower).second) out.emplace_back(key, eq < end ? Trimmed(line, eq + 1, end) : std::string());
    }
    std::free(raw);
    std::fclose(f);
    if (!valid || !found) return false;
    entries = std::move(out);
    return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ReadOdbcIniSection(const std::string& section) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (section.empty()) return entries;
    UWORD mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&mode);
    if (mode != ODBC_SYSTEM_DSN && ReadSection(InstallerIniPath(&_odbcinst_UserINI), section, entries)) return entries;
    if (mode != ODBC_USER_DSN) ReadSection(InstallerIniPath(&_odbcinst_SystemINI), section, entries);
    return entries;
}

DSIConnSettingRequestMap ReadDsnSettings(const simba_wstring& dsn) {
    DSIConnSettingRequestMap out;
    for (const auto& kv : ReadOdbcIniSection(dsn.GetAsUTF8())) {
        simba_wstring key = simba_wstring(kv.first);
        if (!out.count(key)) out[key] = simba_wstring(kv.second);
    }
    return out;
}

namespace {
bool NeedsBraces(const simba_wstring& v) {
    const std::u16string& s = v.GetU16();
    if (s.empty()) return false;
    // Unbraced values are trimmed when read back: a value that starts or ends with blank space
    // keeps it only in braces.
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    if (blank(s.front()) || blank(s.back()) || s.front() == u'{') return true;
    for (char16_t c : s) {
        if (c == u';' || c == u'}' || c == u'=') return true;
    }
    return false;
}

simba_wstring Escape(const simba_wstring& v) {
    if (!NeedsBraces(v)) return v;
    std::u16string out = u"{";
    for (char16_t c : v.GetU16()) {
        out += c;
        if (c == u'}') out += u'}';
    }
    out += u'}';
    return simba_wstring(out);
}
}  // namespace

simba_wstring BuildConnectionString(const DSIConnSettingRequestMap& settings, const std::vector<simba_wstring>& leadingKeys) {
    simba_wstring out;
    auto emit = [&](const simba_wstring& k, const simba_wstring& v) {
        out += k;
        out += simba_wstring("=");
        out += Escape(v);
        out += simba_wstring(";");
    };
    for (const auto& lk : leadingKeys) {
        auto it = settings.find(lk);
        if (it != settings.end()) emit(it->first, it->second.GetWStringValue());
    }
    for (const auto& kv : settings) {
        bool leading = false;
        for (const auto& lk : leadingKeys) leading = leading || kv.first.IsEqual(lk, false);
        if (!leading) emit(kv.first, kv.second.GetWStringValue());
    }
    return out;
}

std::string MaskUrlUserInfo(const std::string& value) {
    const std::size_t scheme = value.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t end = value.find_first_of("/?#", start);
    if (end == std::string::npos) end = value.size();
    const std::size_t at = value.rfind('@', end);
    if (at == std::string::npos || at < start) return value;
    // Without a scheme only "user:password@host" counts, so an ordinary value with an "@" stays.
    if (scheme == std::string::npos && value.find(':') > at) return value;
    return value.substr(0, start) + "***" + value.substr(at);
}

}  // namespace ODBC
}  // namespace Simba
