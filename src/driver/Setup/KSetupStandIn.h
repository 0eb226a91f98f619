// TEMPORARY: stands in for the configuration store and the dialog helpers of the setup component
// until they land; replaced by them.
#pragma once

#include <map>
#include <string>

#include "core/ErrorException.h"
#include "core/ILogger.h"
#include "core/simba_wstring.h"
#include "dsi/DSIConnSettings.h"
#include "win32/Windows.h"

namespace KelvaneODBC {

using Simba::Support::simba_wstring;

// The values index the string table in KSetupException::GetMessage, so they must stay contiguous
// from 0. A code added at the end needs a table entry and a wider range check there, or it shows
// the fallback text.
enum KSetupErrorCode : int {
    SETUP_INVALID_HWND = 0,
    SETUP_INVALID_KEYWORD_VALUE = 1,
    SETUP_INVALID_NAME = 2,
    SETUP_INVALID_REQUEST_TYPE = 3,
    SETUP_REQUEST_FAILED = 4,
    SETUP_DRIVER_SPECIFIC = 5,
    SETUP_REGISTRY_WRITE_FAILED = 6,
    SETUP_INVALID_LOG_FILE_COUNT = 7,
    SETUP_INVALID_LOG_FILE_SIZE = 8,
};

// Carries only the code; the text is loaded from the resources at each GetMessage call. It does
// not derive from std::exception, so a handler for that type does not catch it.
class KSetupException {
public:
    explicit KSetupException(KSetupErrorCode code) : m_code(code) {}
    virtual ~KSetupException() = default;
    KSetupErrorCode GetCode() const { return m_code; }
    simba_wstring GetMessage() const;

private:
    KSetupErrorCode m_code;
};

// Holds the settings of one data source as text, keyed without regard to case. The named getters
// and setters are thin wrappers over Get and Set, so a number or flag is stored exactly as given
// and must be checked before it is set.
class KDSNConfiguration {
public:
    KDSNConfiguration(const simba_wstring& driverName, Simba::Support::ILogger* logger)
        : m_driverName(driverName), m_logger(logger) {}
    Simba::Support::ILogger* GetLogger() const { return m_logger; }

    // Gives an empty text for an absent key, so a caller cannot tell it from a key set to empty.
    // The reference points into the map: a later Set of the same key changes what it shows, so
    // copy it to keep the old value.
    const simba_wstring& Get(const char* key) const;
    // Adds or overwrites. Setting an empty value keeps the entry, and RetrieveConnectionSettings
    // still passes it on.
    void Set(const char* key, const simba_wstring& value) { m_settings[simba_wstring(key)] = value; }

// Defines one getter and setter over the same key. The two names need not match: GetLogFileCount
// and SetLogMaxNum both work on "LogFileCount".
#define KSETUP_KEY(Getter, Setter, key) \
    const simba_wstring& Getter() const { return Get(key); } \
    void Setter(const simba_wstring& v) { Set(key, v); }
    KSETUP_KEY(GetAPIToken, SetAPIToken, "APITOKEN")
    KSETUP_KEY(GetDSI, SetDSI, "DSI")
    KSETUP_KEY(GetClusterLabel, SetClusterLabel, "CLUSTER_LABEL")
    KSETUP_KEY(GetEndPoint, SetEndPoint, "ENDPOINT")
    KSETUP_KEY(GetLogLevel, SetLogLevel, "LogLevel")
    KSETUP_KEY(GetLogPath, SetLogPath, "LogPath")
    KSETUP_KEY(GetLogFileCount, SetLogMaxNum, "LogFileCount")
    KSETUP_KEY(GetLogFileSize, SetLogMaxSize, "LogFileSize")
    KSETUP_KEY(GetMaxCharSize, SetMaxCharSize, "MAX_CHAR_SIZE")
    KSETUP_KEY(GetSchemaName, SetSchemaName, "SCHEMA_NAME")
    KSETUP_KEY(GetBucketRegion, SetBucketRegion, "BUCKET_REGION")
    KSETUP_KEY(GetCatalog, SetCatalog, "CATALOG")
    KSETUP_KEY(GetAppendLimit, SetAppendLimit, "APPEND_LIMIT")
    KSETUP_KEY(GetUseS3, SetUseS3, "USE_S3")
    KSETUP_KEY(GetVirtualHostStyle, SetVirtualHostStyle, "VIRTUAL_HOST_STYLE")
    KSETUP_KEY(GetDataEncodingType, SetDataEncodingType, "DataEncodingType")
    KSETUP_KEY(GetProxyHost, SetProxyHost, "PROXY_HOST")
    KSETUP_KEY(GetProxyPort, SetProxyPort, "PROXY_PORT")
    KSETUP_KEY(GetProxyUsername, SetProxyUsername, "PROXY_USERNAME")
    KSETUP_KEY(GetProxyPassword, SetProxyPassword, "PROXY_PASSWORD")
    KSETUP_KEY(GetProxyEnabled, SetProxyEnabled, "PROXY_ENABLED")
    KSETUP_KEY(GetProxyType, SetProxyType, "PROXY_TYPE")
#undef KSETUP_KEY
    const simba_wstring& GetAppID() const;
    // Stores the id whatever the DSI setting is; GetAppID returns it only while DSI equals
    // "Spark". This condition is why the pair is not made with the macro.
    void SetAppID(const simba_wstring& v) { Set("APPID", v); }

    // Empties the map first, then copies every stored setting, including an APPID that GetAppID
    // would hide.
    void RetrieveConnectionSettings(Simba::DSI::DSIConnSettingRequestMap& map) const;
    // A view of the live map, not a copy, so later Set calls show through it.
    const std::map<simba_wstring, simba_wstring, Simba::Support::CaseInsensitiveLess>& Settings() const {
        return m_settings;
    }

private:
    std::map<simba_wstring, simba_wstring, Simba::Support::CaseInsensitiveLess> m_settings;
    simba_wstring m_driverName;
    // Borrowed: the configuration never deletes it, so it must live as long as anyone uses
    // GetLogger.
    Simba::Support::ILogger* m_logger;
};

void ShowSetupError(HWND owner, const simba_wstring& text);
void ShowErrorException(HWND owner, const ErrorException& e);
simba_wstring GetSetupMessage(const ErrorException& e);
void CenterDialog(HWND dialog);
void SetDialogIcon(HWND dialog);
simba_wstring GetDialogItemText(HWND dialog, int id);
void SetDialogItemText(HWND dialog, int id, const simba_wstring& text);
void SetWaitCursor();
void SetArrowCursor();
simba_wstring LoadResourceString(UINT id);
[[noreturn]] void ThrowStringResourceError(UINT id);

}  // namespace KelvaneODBC
