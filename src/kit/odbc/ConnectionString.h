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

// The settings as "KEY=value; ..." with the value of every sensitive key written as "***", and
// credentials inside URLs masked.
template <class IsSensitive>
std::string SettingsForLog(const Simba::DSI::DSIConnSettingRequestMap& settings, IsSensitive&& isSensitive) {
    std::string out;
    for (const auto& kv : settings) {
        if (!out.empty()) out += "; ";
        out += kv.first.GetAsUTF8();
        out += '=';
        out += isSensitive(kv.first) ? std::string("***") : MaskUrlUserInfo(kv.second.GetWStringValue().GetAsUTF8());
    }
    return out;
}

}  // namespace ODBC
}  // namespace Simba
