#include "Setup/KDSNConfiguration.h"

#include <odbcinst.h>

#include <cstring>

#include "Setup/KSetupException.h"
#include "common/KConstants.h"
#include "common/ReadDriverRegistryValue.h"
#include "base/FileLogger.h"
#include "types/NumberConverter.h"
#include "win32/DataProtection.h"
#include "win32/RegistryIni.h"

namespace KelvaneODBC {

namespace {

const char* const kNs = "KelvaneODBC";
const char* const kCls = "KDSNConfiguration";
const simba_wstring kEmpty;
const simba_wstring kDsnKey("DSN");
const simba_wstring kDriverKey("Driver");
const char* const kOdbcIni = "odbc.ini";
// Driver-wide values: edited here, stored in the settings file, never in odbc.ini.
const simba_wstring* const kDriverValueKeys[] = {&DRIVER_KEY_LOG_LEVEL, &DRIVER_KEY_LOG_PATH, &DRIVER_KEY_LOG_FILE_COUNT,
                                                 &DRIVER_KEY_DATA_ENCODING_TYPE, &DRIVER_KEY_LOG_FILE_SIZE};

bool IsDriverValueKey(const simba_wstring& key) {
    for (const simba_wstring* k : kDriverValueKeys) {
        if (key.IsEqual(*k, false)) return true;
    }
    return false;
}

// An unsigned decimal number: an optional "+", then digits only, no more than `max`.
bool ParseUnsigned(const simba_wstring& text, uint64_t max, uint64_t& out) {
    std::string s = text.GetAsUTF8();
    if (!s.empty() && s[0] == '-') return false;
    uint64_t v = 0;
    using Simba::Support::NumberConverter;
    if (NumberConverter::TryParseUInt64(s.data(), s.size(), v) != Simba::Support::NumberParse::Ok || v > max) return false;
    out = v;
    return true;
}

[[noreturn]] void Fail(Simba::Support::ILogger* log, const char* fn, const char* message, KSetupErrorCode code) {
    log->LogError(kNs, kCls, fn, "%s", message);
    throw KSetupException(code);
}

// One value of odbc.ini through the installer (narrow functions, UTF-8).
int GetProfileString(const char* section, const char* key, std::vector<char>& buffer) {
    for (;;) {
        int got = SQLGetPrivateProfileString(section, key, "", buffer.data(), static_cast<int>(buffer.size()), kOdbcIni);
        if (got < 0) {
            buffer[0] = '\0';
            return got;
        }
        // A result that fills the buffer may be cut short: read again with more room.
        if (static_cast<std::size_t>(got) + 2 < buffer.size() || buffer.size() >= (1u << 20)) return got;
        buffer.assign(buffer.size() * 2, '\0');
    }
}

bool WriteProfileString(const std::string& section, const char* key, const char* value) {
    return SQLWritePrivateProfileString(section.c_str(), key, value, kOdbcIni) != FALSE;
}

Simba::Support::ProtectionScope ScopeOfConfigMode() {
    UWORD mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&mode);
    return mode == ODBC_SYSTEM_DSN ? Simba::Support::ProtectionScope::Machine : Simba::Support::ProtectionScope::User;
}

simba_wstring Unprotect(const simba_wstring& key, const simba_wstring& value) {
    return KDSNConfiguration::IsSecretKey(key) ? Simba::Support::UnprotectValue(value, key) : value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ReadOdbcIniSection(const std::string& section) {
    std::vector<std::pair<std::string, std::string>> out;
    if (section.empty()) return out;
    std::vector<char> keys(4096);
    if (GetProfileString(section.c_str(), nullptr, keys) <= 0) return out;
    std::vector<char> value(4096);
    for (const char* k = keys.data(); *k; k += std::strlen(k) + 1) {
        GetProfileString(section.c_str(), k, value);
        out.emplace_back(k, value.data());
    }
    return out;
}

void WriteDriverRegistryValue(const std::string& name, const simba_wstring& text) {
    Simba::Support::RegistryValueMap values;
    values[simba_wstring(name)] = text;
    if (!Simba::Support::RegistryConfigurationWriter::WriteValues(
            Simba::Support::SimbaSettingReader::GetDriverKeyPath(), values))
        throw KSetupException(SETUP_REGISTRY_WRITE_FAILED);
}

KDSNConfiguration::KDSNConfiguration(const simba_wstring& driverName, Simba::Support::ILogger* log)
    : m_driverName(driverName), m_log(log) {
    static Simba::Support::NullLogger nullLog;
    if (!m_log) m_log = &nullLog;
    m_log->LogFunctionEntrance(kNs, kCls, "KDSNConfiguration");
}

AttributeList KDSNConfiguration::SplitAttributes(const std::vector<simba_wstring>& segments) {
    AttributeList out;
    for (const simba_wstring& seg : segments) {
        std::size_t eq = seg.Find("=");
        if (eq == simba_wstring::npos) continue;
        simba_wstring key = seg.Substr(0, eq).Trim();
        if (key.IsEmpty()) continue;
        simba_wstring value = seg.Substr(eq + 1);
        out.emplace_back(key, IsSecretKey(key) ? value : value.Trim());
    }
    return out;
}

bool KDSNConfiguration::IsSecretKey(const simba_wstring& key) {
    return key.IsEqual(KEY_APITOKEN, false) || key.IsEqual(KEY_PROXY_PASSWORD, false);
}

bool KDSNConfiguration::IsValidDsnName(const simba_wstring& name) {
    if (name.IsEmpty()) return false;
    return SQLValidDSN(name.GetAsUTF8().c_str()) != FALSE;
}

const simba_wstring& KDSNConfiguration::Get(const simba_wstring& key) const {
    auto it = m_settings.find(key);
    return it == m_settings.end() ? kEmpty : it->second;
}

void KDSNConfiguration::Set(const simba_wstring& key, const simba_wstring& value) {
    auto it = m_settings.find(key);
    if (it == m_settings.end()) m_settings.emplace(key, value);
    else it->second = value;
}

const simba_wstring& KDSNConfiguration::GetAppID() const {
    return GetDSI().IsEqual(ENGINE_SPARK, false) ? Get(KEY_APPID) : kEmpty;
}

void KDSNConfiguration::Load(const AttributeList& attributes) {
    m_log->LogFunctionEntrance(kNs, kCls, "Load");
    m_mode = MODE_EXISTING;
    LoadDefaults();
    ParseDSNAttribute(attributes);
    if (!IsValidDsnName(GetDSN())) Fail(m_log, "Load", "Invalid Keyword Value", SETUP_INVALID_KEYWORD_VALUE);
    for (const auto& kv : ReadOdbcIniSection(GetDSN().GetAsUTF8())) {
        simba_wstring key(kv.first);
        Set(key, Unprotect(key, simba_wstring(kv.second)));
    }
    ApplyAttributes();
}

void KDSNConfiguration::LoadDefaults() {
    m_log->LogFunctionEntrance(kNs, kCls, "LoadDefaults");
    Set(kDriverKey, m_driverName);
    std::string name = m_driverName.GetAsUTF8();
    const std::string& dsi = name.find(ENGINE_SPARK) != std::string::npos    ? ENGINE_SPARK
                             : name.find(ENGINE_PRESTO) != std::string::npos ? ENGINE_PRESTO
                             : name.find("Tirn") != std::string::npos        ? ENGINE_SQLCOMMAND
                                                                             : ENGINE_HIVE;
    Set(KEY_DSI, dsi);
    LoadLoggingProperties();
}

void KDSNConfiguration::LoadLoggingProperties() {
    m_log->LogFunctionEntrance(kNs, kCls, "LoadLoggingProperties");
    int level = Simba::Support::ParseLogLevel(ReadDriverRegistryValue(DRIVER_KEY_LOG_LEVEL, "0").GetAsUTF8());
    Set(DRIVER_KEY_LOG_LEVEL, std::to_string(level));
    Set(DRIVER_KEY_DATA_ENCODING_TYPE, ReadDriverRegistryValue(DRIVER_KEY_DATA_ENCODING_TYPE, "UTF-8"));
    Set(KEY_APPEND_LIMIT, ReadDriverRegistryValue(KEY_APPEND_LIMIT, "false"));
    Set(KEY_USE_S3, ReadDriverRegistryValue(KEY_USE_S3, "true"));
    Set(KEY_VIRTUAL_HOST_STYLE, ReadDriverRegistryValue(KEY_VIRTUAL_HOST_STYLE, "true"));
    Set(DRIVER_KEY_LOG_PATH, ReadDriverRegistryValue(DRIVER_KEY_LOG_PATH, ""));
    Set(DRIVER_KEY_LOG_FILE_COUNT, ReadDriverRegistryValue(DRIVER_KEY_LOG_FILE_COUNT, "50"));
    uint64_t bytes = 0;
    simba_wstring size = ReadDriverRegistryValue(DRIVER_KEY_LOG_FILE_SIZE, "20971520");
    Set(DRIVER_KEY_LOG_FILE_SIZE,
        ParseUnsigned(size, UINT64_MAX / 10, bytes) ? std::to_string(bytes >> 20) : std::string("20"));
    for (const simba_wstring* k : kDriverValueKeys) m_loadedDriverValues[*k] = Get(*k);
}

void KDSNConfiguration::ParseDSNAttribute(const AttributeList& attributes) {
    m_log->LogFunctionEntrance(kNs, kCls, "ParseDSNAttribute");
    if (m_log->IsEnabled(Simba::Support::LOG_INFO)) {
        std::string text;
        for (const auto& kv : attributes) {
            if (!text.empty()) text += ";";
            text += kv.first.GetAsUTF8() + "=" + (IsSecretKey(kv.first) ? std::string("***") : kv.second.GetAsUTF8());
        }
        m_log->LogInfo(kNs, kCls, "ParseDSNAttribute", "%s", text.c_str());
    }
    m_attributes.clear();
    for (const auto& kv : attributes) {
        if (kv.first.IsEqual(kDsnKey, false)) SetDSN(kv.second);
        else m_attributes.push_back(kv);
    }
}

void KDSNConfiguration::ApplyAttributes() {
    for (const auto& kv : m_attributes) {
        if (kv.first.IsEqual(kDriverKey, false)) continue;  // the driver is the installer's, not an attribute's
        if (kv.first.IsEqual(DRIVER_KEY_LOG_FILE_COUNT, false)) SetLogMaxNum(kv.second);
        else if (kv.first.IsEqual(DRIVER_KEY_LOG_FILE_SIZE, false)) SetLogMaxSize(kv.second);
        else Set(kv.first, kv.second);
    }
}

void KDSNConfiguration::SetDSN(const simba_wstring& name) {
    if (m_mode == MODE_CONNECTION && name.IsEmpty()) return;
    if (!IsValidDsnName(name)) Fail(m_log, "SetDSN", "Set DSN request failed", SETUP_REQUEST_FAILED);
    Set(kDsnKey, name);
}

void KDSNConfiguration::SetLogMaxNum(const simba_wstring& text) {
    uint64_t v = 0;
    if (!text.IsEmpty() && !ParseUnsigned(text, UINT32_MAX, v))
        Fail(m_log, "SetLogMaxNum", "Invalid Max Log Num", SETUP_INVALID_LOG_FILE_COUNT);
    Set(DRIVER_KEY_LOG_FILE_COUNT, text);
}

void KDSNConfiguration::SetLogMaxSize(const simba_wstring& text) {
    uint64_t v = 0;
    if (!text.IsEmpty()) {
        if (!ParseUnsigned(text, UINT16_MAX, v)) Fail(m_log, "SetLogMaxSize", "Invalid Max Log Size.", SETUP_INVALID_LOG_FILE_SIZE);
        if (v > 4096)
            Fail(m_log, "SetLogMaxSize", "Invalid Max Log Size. Log files limited to 4096MB.", SETUP_INVALID_LOG_FILE_SIZE);
    }
    Set(DRIVER_KEY_LOG_FILE_SIZE, text);
}

void KDSNConfiguration::Validate() const {
    if (!IsValidDsnName(GetDSN())) Fail(m_log, "Save", "Save request failed", SETUP_REQUEST_FAILED);
    uint64_t v = 0;
    // Driver-wide values are checked when they changed: they are written only then.
    auto changed = [&](const simba_wstring& key) {
        auto it = m_loadedDriverValues.find(key);
        return it != m_loadedDriverValues.end() && it->second != Get(key);
    };
    const simba_wstring& count = GetLogFileCount();
    if (changed(DRIVER_KEY_LOG_FILE_COUNT) && !ParseUnsigned(count, UINT32_MAX, v))
        Fail(m_log, "Save", "Invalid Max Log Num", SETUP_INVALID_LOG_FILE_COUNT);
    const simba_wstring& size = GetLogFileSize();
    if (changed(DRIVER_KEY_LOG_FILE_SIZE) && !ParseUnsigned(size, 4096, v))
        Fail(m_log, "Save", "Invalid Max Log Size.", SETUP_INVALID_LOG_FILE_SIZE);
    const simba_wstring& port = GetProxyPort();
    if (!port.Trim().IsEmpty() && (!ParseUnsigned(port.Trim(), 65535, v) || v == 0))
        Fail(m_log, "Save", "Invalid proxy port", SETUP_REQUEST_FAILED);
}

void KDSNConfiguration::Save() {
    m_log->LogFunctionEntrance(kNs, kCls, "Save");
    Validate();
    WriteSection();
    try {
        WriteDriverValues();
    } catch (...) {
        // The data source is written only together with the driver-wide values it came with.
        std::string section = GetDSN().GetAsUTF8();
        WriteProfileString(section, nullptr, nullptr);
        for (const auto& kv : m_sectionBefore) WriteProfileString(section, kv.first.c_str(), kv.second.c_str());
        throw;
    }
}

void KDSNConfiguration::WriteSection() {
    std::string section = GetDSN().GetAsUTF8();
    // Everything that can fail before a byte is written: the entries and their protected forms.
    Simba::Support::ProtectionScope scope = ScopeOfConfigMode();
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& kv : m_settings) {
        if (kv.first.IsEqual(kDsnKey, false) || IsDriverValueKey(kv.first)) continue;
        simba_wstring value = kv.second;
        if (IsSecretKey(kv.first)) {
            value = Simba::Support::ProtectValue(value, scope);
        } else if (kv.first.IsEqual(KEY_DSI, false)) {
            for (const std::string& engine : ENGINE_NAMES()) {
                if (value.IsEqual(engine, false)) value = engine;
            }
        }
        entries.emplace_back(kv.first.GetAsUTF8(), value.GetAsUTF8());
    }

    m_sectionBefore = ReadOdbcIniSection(section);
    bool ok = SQLWriteDSNToIni(section.c_str(), m_driverName.GetAsUTF8().c_str()) != FALSE;
    for (std::size_t i = 0; ok && i < entries.size(); ++i) {
        ok = WriteProfileString(section, entries[i].first.c_str(), entries[i].second.c_str());
    }
    if (!ok) {
        // Put the section back as it was.
        WriteProfileString(section, nullptr, nullptr);
        for (const auto& kv : m_sectionBefore) WriteProfileString(section, kv.first.c_str(), kv.second.c_str());
        Fail(m_log, "Save", "Save request failed", SETUP_REQUEST_FAILED);
    }
}

void KDSNConfiguration::WriteDriverValues() {
    Simba::Support::RegistryValueMap changed;
    for (const simba_wstring* k : kDriverValueKeys) {
        auto loaded = m_loadedDriverValues.find(*k);
        if (loaded == m_loadedDriverValues.end() || loaded->second == Get(*k)) continue;
        simba_wstring value = Get(*k);
        if (k->IsEqual(DRIVER_KEY_LOG_FILE_SIZE, false)) {
            uint64_t mb = 0;
            ParseUnsigned(value, 4096, mb);  // validated before
            value = simba_wstring(std::to_string(mb * 1048576ull));
        }
        changed[*k] = value;
    }
    if (changed.empty()) return;
    if (!Simba::Support::RegistryConfigurationWriter::WriteValues(
            Simba::Support::SimbaSettingReader::GetDriverKeyPath(), changed)) {
        m_log->LogError(kNs, kCls, "Save", "Registry write failed");
        throw KSetupException(SETUP_REGISTRY_WRITE_FAILED);
    }
    for (const auto& kv : changed) m_loadedDriverValues[kv.first] = Get(kv.first);
}

void KDSNConfiguration::LoadConnectionSettings(const Simba::DSI::DSIConnSettingRequestMap& settings) {
    m_log->LogFunctionEntrance(kNs, kCls, "LoadConnectionSettings");
    m_settings.clear();
    for (const auto& kv : settings) m_settings[kv.first] = Unprotect(kv.first, kv.second.GetWStringValue());
    m_mode = MODE_CONNECTION;
}

void KDSNConfiguration::RetrieveConnectionSettings(Simba::DSI::DSIConnSettingRequestMap& settings) const {
    m_log->LogFunctionEntrance(kNs, kCls, "RetrieveConnectionSettings");
    settings.clear();
    for (const auto& kv : m_settings) settings[kv.first] = Simba::DSI::ConnSettingValue(kv.second);
}

}  // namespace KelvaneODBC
