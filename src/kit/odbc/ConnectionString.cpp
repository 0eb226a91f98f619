#include "odbc/ConnectionString.h"

#include <odbcinst.h>

#include <cstring>

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "dsi/DSIMessageSource.h"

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

DSIConnSettingRequestMap ReadDsnSettings(const simba_wstring& dsn) {
    DSIConnSettingRequestMap out;
    std::string section = dsn.GetAsUTF8();
    if (section.empty()) return out;
    std::vector<char> keys(4096);
    for (;;) {
        int got = SQLGetPrivateProfileString(section.c_str(), nullptr, "", keys.data(), static_cast<int>(keys.size()),
                                             "odbc.ini");
        if (got < 0) return out;
        if (static_cast<std::size_t>(got) < keys.size() - 2 || keys.size() >= (1u << 20)) break;
        keys.assign(keys.size() * 2, '\0');
    }
    std::vector<char> value(4096);
    for (const char* k = keys.data(); *k; k += std::strlen(k) + 1) {
        for (;;) {
            int got = SQLGetPrivateProfileString(section.c_str(), k, "", value.data(), static_cast<int>(value.size()),
                                                 "odbc.ini");
            if (got < 0) {
                value[0] = '\0';
                break;
            }
            if (static_cast<std::size_t>(got) < value.size() - 1 || value.size() >= (1u << 20)) break;
            value.assign(value.size() * 2, '\0');
        }
        simba_wstring key = simba_wstring(std::string(k)).Trim();
        if (!key.IsEmpty()) out[key] = simba_wstring(std::string(value.data())).Trim();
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
