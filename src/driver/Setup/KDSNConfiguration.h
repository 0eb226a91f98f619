// The settings of one data source while the setup component or a connection prompt edits them,
// moved between the data source's section of odbc.ini (through unixODBC's installer library),
// the driver-wide settings file and a connection's settings map.
//
// Keys compare without regard to letter case and keep the case of their first insertion. Values
// are text; switches hold "true" or "false". "APITOKEN" and "PROXY_PASSWORD" (in any letter case)
// are secrets: never trimmed, never logged, and stored in odbc.ini only in protected form, with the
// user's key for user data sources and the machine key for system data sources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/ErrorException.h"
#include "base/ILogger.h"
#include "common/KConstants.h"
#include "base/simba_wstring.h"
#include "dsi/DSIConnSettings.h"
#include "win32/RegistryIni.h"

namespace KelvaneODBC {

// The installer's attribute list: "key=value" pairs in order.
using AttributeList = std::vector<std::pair<simba_wstring, simba_wstring>>;

class KDSNConfiguration {
public:
    using SettingsMap = std::map<simba_wstring, simba_wstring, Simba::Support::CaseInsensitiveLess>;
    enum Mode : int32_t { MODE_NEW = 0, MODE_EXISTING = 1, MODE_CONNECTION = 2 };

    KDSNConfiguration(const simba_wstring& driverName, Simba::Support::ILogger* log);

    // Splits "key=value" segments (the installer's NUL-separated list) into pairs; a segment
    // without "=" is skipped. Each pair is kept whole: a "\" in a value ("LogPath=C:\logs",
    // "PROXY_PASSWORD=pa\ss=1") is part of it. One segment is read as a list of pairs separated by
    // "\" instead, each stored as if given on its own: the first "DSN=" segment
    // ("DSN=Sales\APITOKEN=t"), or, when there is none, the first segment with a "DSN=" piece
    // ("X=1\DSN=Sales"). Keys are trimmed; values are trimmed unless the key is a secret. A key or
    // value that is not valid UTF-16 (a surrogate without its partner, from a wide caller), or a
    // secret in the list followed by a piece without "=" (a secret that held a "\"), is refused
    // with SETUP_INVALID_KEYWORD_VALUE naming the key.
    static AttributeList SplitAttributes(const std::vector<simba_wstring>& segments);
    static bool IsSecretKey(const simba_wstring& key);
    // unixODBC's name check (no more than 32 bytes of UTF-8, none of []{}(),;?*=!@\), not empty,
    // and no control character.
    static bool IsValidDsnName(const simba_wstring& name);

    // An existing data source: defaults, the name from the attributes (SETUP_INVALID_KEYWORD_VALUE
    // without a valid one), the section's keys, then the other attributes on top. A protected
    // secret that cannot be read here (its key lost, or another user's) loads as empty and is
    // listed by UnreadableSecrets; it is written back as it was unless a new value replaces it.
    void Load(const AttributeList& attributes);
    // A new data source: the driver's defaults.
    void LoadDefaults();
    void LoadLoggingProperties();
    // Takes the data source name from the attributes: the value of the first "DSN" pair (any
    // letter case). Keeps the other pairs for ApplyAttributes. Logs the pairs with every secret
    // left out, also one that a value holds after a "\".
    void ParseDSNAttribute(const AttributeList& attributes);
    // The attributes other than "DSN" and "Driver" become settings.
    void ApplyAttributes();
    void SetDSN(const simba_wstring& name);
    // Validates every value, then writes the section (a failure puts the old one back) and the
    // driver-wide values that changed. A key, value or name that odbc.ini cannot hold (a line
    // break, a line longer than the installer library reads whole), or a driver-wide value with a
    // line break, is refused with SETUP_INVALID_KEYWORD_VALUE naming the key, before anything is
    // written. A name the installer library refuses gives SETUP_REQUEST_FAILED saying why.
    void Save();

    void LoadConnectionSettings(const Simba::DSI::DSIConnSettingRequestMap& settings);
    void RetrieveConnectionSettings(Simba::DSI::DSIConnSettingRequestMap& settings) const;

    void SetLogMaxNum(const simba_wstring& text);
    void SetLogMaxSize(const simba_wstring& text);

    const simba_wstring& GetDriverName() const { return m_driverName; }
    int32_t GetMode() const { return m_mode; }
    Simba::Support::ILogger* GetLog() const { return m_log; }
    const SettingsMap& GetSettings() const { return m_settings; }

    // The stored value, or the empty text when absent.
    const simba_wstring& Get(const simba_wstring& key) const;
    // Stores a value; a non-empty value replaces an unreadable secret of the key.
    void Set(const simba_wstring& key, const simba_wstring& value);

    // A secret of the data source that could not be read back: its key, its stored form and the
    // error that says why.
    struct UnreadableSecret {
        simba_wstring key;
        simba_wstring stored;
        Simba::Support::ErrorException error;
    };
    const std::vector<UnreadableSecret>& UnreadableSecrets() const { return m_unreadable; }

#define KELVANE_SETTING(Name, key)                                   \
    const simba_wstring& Get##Name() const { return Get(key); }      \
    void Set##Name(const simba_wstring& v) { Set(key, v); }
    KELVANE_SETTING(APIToken, KEY_APITOKEN)
    KELVANE_SETTING(Description, KEY_DESCRIPTION)
    KELVANE_SETTING(DSI, KEY_DSI)
    KELVANE_SETTING(ClusterLabel, KEY_CLUSTER_LABEL)
    KELVANE_SETTING(EndPoint, KEY_ENDPOINT)
    KELVANE_SETTING(LogLevel, DRIVER_KEY_LOG_LEVEL)
    KELVANE_SETTING(LogPath, DRIVER_KEY_LOG_PATH)
    KELVANE_SETTING(MaxCharSize, KEY_MAX_CHAR_SIZE)
    KELVANE_SETTING(SchemaName, KEY_SCHEMA_NAME)
    KELVANE_SETTING(BucketRegion, KEY_BUCKET_REGION)
    KELVANE_SETTING(Catalog, KEY_CATALOG)
    KELVANE_SETTING(AppendLimit, KEY_APPEND_LIMIT)
    KELVANE_SETTING(UseS3, KEY_USE_S3)
    KELVANE_SETTING(VirtualHostStyle, KEY_VIRTUAL_HOST_STYLE)
    KELVANE_SETTING(DataEncodingType, DRIVER_KEY_DATA_ENCODING_TYPE)
    KELVANE_SETTING(ProxyHost, KEY_PROXY_HOST)
    KELVANE_SETTING(ProxyPort, KEY_PROXY_PORT)
    KELVANE_SETTING(ProxyUsername, KEY_PROXY_USERNAME)
    KELVANE_SETTING(ProxyPassword, KEY_PROXY_PASSWORD)
    KELVANE_SETTING(ProxyEnabled, KEY_PROXY_ENABLED)
    KELVANE_SETTING(ProxyType, KEY_PROXY_TYPE)
#undef KELVANE_SETTING
    const simba_wstring& GetDSN() const { return Get("DSN"); }
    const simba_wstring& GetLogFileCount() const { return Get(DRIVER_KEY_LOG_FILE_COUNT); }
    const simba_wstring& GetLogFileSize() const { return Get(DRIVER_KEY_LOG_FILE_SIZE); }
    // "APPID" only for the Spark engine; empty otherwise.
    const simba_wstring& GetAppID() const;
    void SetAppID(const simba_wstring& v) { Set(KEY_APPID, v); }

private:
    // The text of a secret read from odbc.ini or a connection's settings; one that cannot be read
    // is remembered, with its stored form, and loads as empty.
    simba_wstring ReadSecret(const simba_wstring& key, const simba_wstring& stored);
    // The stored form of an unreadable secret that no new value replaced, or null.
    const simba_wstring* UnreadableStoredForm(const simba_wstring& key) const;
    void Validate() const;
    // The driver-wide values that changed since they were loaded, in their written form.
    Simba::Support::RegistryValueMap DriverValuesToWrite() const;
    void WriteSection();
    void WriteDriverValues();

    SettingsMap m_settings;
    simba_wstring m_driverName;
    Simba::Support::ILogger* m_log;
    int32_t m_mode = MODE_NEW;
    AttributeList m_attributes;
    // The driver-wide values as loaded, to write only those that change.
    SettingsMap m_loadedDriverValues;
    // The section as it was before Save, to put back when Save fails.
    std::vector<std::pair<std::string, std::string>> m_sectionBefore;
    std::vector<UnreadableSecret> m_unreadable;
};

// Writes driver-wide values; SETUP_REGISTRY_WRITE_FAILED when the settings file cannot be written.
void WriteDriverRegistryValue(const std::string& name, const simba_wstring& text);

}  // namespace KelvaneODBC
