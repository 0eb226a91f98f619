// Connection strings and data sources: "KEY=value;KEY={value; with braces}" parsing, reading a
// DSN's keys from odbc.ini through the installer library, building the completed out-string, and
// the masked form used for logs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dsi/DSIConnSettings.h"

namespace Simba {
namespace ODBC {

using ConnStrPairs = std::vector<std::pair<simba_wstring, simba_wstring>>;

// Splits a connection string into its pairs, in order. Keys are trimmed; a braced value keeps
// everything up to the matching '}' ('}}' stands for one '}'), semicolons included; other values
// are trimmed. A pair without '=' is ignored. An unterminated brace raises "InvalidConnStr".
ConnStrPairs ParseConnectionString(const simba_wstring& text);

// Adds pairs to the map; the first occurrence of a key (any letter case) wins, as ODBC requires,
// over other pairs of the same string. `overrideExisting` lets the pairs replace values already in
// the map (the connection string's keys over the DSN's).
void MergePairs(const ConnStrPairs& pairs, Simba::DSI::DSIConnSettingRequestMap& settings, bool overrideExisting);

// The entries of section `section` of odbc.ini, read in one pass of the file that the installer
// library reads it from: with the configuration mode ODBC_BOTH_DSN the user's file when it holds
// the section, else the system file. Section names and keys compare without regard to letter
// case; the first section of a name and the first entry of a key win, as in the installer
// library. Keys and values are trimmed; a value is read whole, however long its line. Entries
// keep file order. Empty when the section is absent or the file cannot be read.
std::vector<std::pair<std::string, std::string>> ReadOdbcIniSection(const std::string& section);

// Every key of the data source `dsn` in odbc.ini (user or system, as the installer library finds
// it) with its value. An unknown DSN gives an empty map.
Simba::DSI::DSIConnSettingRequestMap ReadDsnSettings(const simba_wstring& dsn);

// "KEY=value;" for every setting, braced when the value needs it; the keys of `leadingKeys`
// (when present) come first.
simba_wstring BuildConnectionString(const Simba::DSI::DSIConnSettingRequestMap& settings,
                                    const std::vector<simba_wstring>& leadingKeys);

// A value with the user information of a URL ("https://user:pw@host", "user:pw@host") replaced by
// "***": credentials written into an endpoint or proxy host are secrets too.
std::string MaskUrlUserInfo(const std::string& value);

inline const simba_wstring& TextOf(const simba_wstring& value) { return value; }
inline simba_wstring TextOf(const Simba::DSI::ConnSettingValue& value) { return value.GetWStringValue(); }

// The settings as "KEY=value; ..." with the value of every sensitive key written as "***", and
// credentials inside URLs masked. `settings` is a connection-setting map or any list of
// (key, text) pairs.
template <class Settings, class IsSensitive>
std::string SettingsForLog(const Settings& settings, IsSensitive&& isSensitive) {
    std::string out;
    for (const auto& kv : settings) {
        if (!out.empty()) out += "; ";
        out += kv.first.GetAsUTF8();
        out += '=';
        out += isSensitive(kv.first) ? std::string("***") : MaskUrlUserInfo(TextOf(kv.second).GetAsUTF8());
    }
    return out;
}

}  // namespace ODBC
}  // namespace Simba
