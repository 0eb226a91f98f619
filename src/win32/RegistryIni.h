// The driver-wide settings file that stands in for the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\Kelvane\KelvaneODBC\Driver: an ini file whose [Driver] section holds
// the same value names. The file is /etc/kelvaneodbc.ini unless the environment variable
// KELVANEODBC_INI names another one.
#pragma once

#include <map>
#include <string>

#include "base/simba_wstring.h"

namespace Simba {
namespace Support {

using RegistryValueMap = std::map<simba_wstring, simba_wstring, CaseInsensitiveLess>;

class RegistryConfigurationReader {
public:
    // The settings file in use now (reads KELVANEODBC_INI on every call).
    static std::string GetSettingsFilePath();
    // Maps a registry key path such as "SOFTWARE\Kelvane\KelvaneODBC\Driver" to the section name
    // of the file ("Driver": the last part of the path).
    static std::string SectionForKey(const std::string& keyPath);
    // Every value of the key; an empty map when the file or the section is absent.
    static RegistryValueMap ReadKey(const std::string& keyPath);
    // Parses ini text: "[Section]" lines, "name = value" lines, ';' and '#' comment lines.
    static RegistryValueMap ParseSection(const std::string& content, const std::string& section);
};

// One "name=value" line of an ini file (odbc.ini or the settings file) that reads back as the same
// name and value: the name is not empty, holds no control character and no "=", does not start
// with "[", "#" or ";" and has no blank at either end; the value holds no line break (CR, LF) and
// no NUL. Anything else would add or cut entries, or a [Section], when the file is read again.
bool IsIniEntryName(const std::string& name);
bool IsIniEntryValue(const std::string& value);

// Writes values of a registry key into the settings file: each name's line in the key's section is
// replaced (or added at the end of the section, or in a new section at the end of the file); every
// other line stays as it was. The new file replaces the old one in one rename, so a failure leaves
// the old file whole. False when the file cannot be written, or when a name or value cannot be
// one line of it (IsIniEntryName, IsIniEntryValue): then nothing is written.
class RegistryConfigurationWriter {
public:
    static bool WriteValues(const std::string& keyPath, const RegistryValueMap& values);
    // The file text with `values` set in `section` (used by WriteValues).
    static std::string UpdateSection(const std::string& content, const std::string& section,
                                     const RegistryValueMap& values);
};

// The kit's setting reader: the configuration branch ("Kelvane\KelvaneODBC") under which the kit
// and the driver find their driver-wide settings.
class SimbaSettingReader {
public:
    static void SetConfigurationBranding(const simba_wstring& branch);
    static simba_wstring GetConfigurationBranding();
    // "SOFTWARE\" + branch + "\Driver".
    static std::string GetDriverKeyPath();
    // A driver-wide setting of the branded key, or empty when absent. Read afresh each call.
    static simba_wstring ReadSetting(const simba_wstring& name);
};

}  // namespace Support
}  // namespace Simba
