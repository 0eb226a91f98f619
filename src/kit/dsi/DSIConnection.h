// The DSI connection: one per SQL_HANDLE_DBC. The ODBC layer gathers the settings, asks
// UpdateConnectionSettings which are missing, prompts when allowed, then calls Connect.
// SQLGetInfo answers from the connection properties, then the driver properties, then defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "base/AttributeData.h"
#include "base/ErrorException.h"
#include "base/ILogger.h"
#include "dsi/DSIConnSettings.h"
#include "dsi/DSIPropertyKeys.h"

namespace Simba {
namespace DSI {

class DSIEnvironment;
class DSIStatement;

// What the application allowed for prompting (SQLDriverConnect's DriverCompletion).
enum PromptType : int {
    PROMPT_NONE = 0,           // never prompt
    PROMPT_REQUIRED = 1,       // SQL_DRIVER_COMPLETE_REQUIRED: ask only for required settings
    PROMPT_COMPLETE = 2,       // SQL_DRIVER_COMPLETE / SQL_DRIVER_PROMPT
};

class DSIConnection {
public:
    // `applyDefaults` sets the kit's default connection properties.
    explicit DSIConnection(DSIEnvironment* env, bool applyDefaults = true);
    virtual ~DSIConnection() = default;

    DSIConnection(const DSIConnection&) = delete;
    DSIConnection& operator=(const DSIConnection&) = delete;

    virtual void Connect(const DSIConnSettingRequestMap& requestSettings) = 0;
    virtual DSIStatement* CreateStatement() = 0;
    virtual void Disconnect() = 0;
    virtual Simba::Support::ILogger* GetLog() = 0;
    // Settings whose values are written as "***" wherever settings are logged.
    virtual bool IsSensitiveSetting(const simba_wstring& key);
    // Shows the driver's dialog; true when the user confirmed. The kit's default shows nothing.
    virtual bool PromptDialog(DSIConnSettingResponseMap& response, DSIConnSettingRequestMap& settings,
                              void* parentWindow, PromptType promptType);
    // True when PromptDialog can show a dialog; without one every completion mode of
    // SQLDriverConnect acts as SQL_DRIVER_NOPROMPT.
    virtual bool CanPrompt() const { return false; }
    // Translates ODBC SQL into the engine's dialect; the kit's default returns it unchanged.
    virtual void ToNativeSQL(const simba_wstring& in, simba_wstring& out);
    virtual void UpdateConnectionSettings(const DSIConnSettingRequestMap& requestSettings,
                                          DSIConnSettingResponseMap& responseSettings) = 0;
    // Called when SQL_ATTR_RESET_CONNECTION resets the connection.
    virtual void ResetHook() {}
    // Transactions: the kit refuses them ("FuncNotSupported").
    virtual void BeginTransaction();
    virtual void Commit();
    virtual void Rollback();

    DSIEnvironment* GetParentEnvironment() const { return m_env; }

    // SQL_ATTR_LOGIN_TIMEOUT and SQL_ATTR_CONNECTION_TIMEOUT in seconds (0: no limit), kept up to
    // date by the kit. The connection timeout may change while statements run on other threads.
    void SetLoginTimeout(uint32_t seconds) { m_loginTimeout = seconds; }
    uint32_t GetLoginTimeout() const { return m_loginTimeout; }
    virtual void SetConnectionTimeout(uint32_t seconds) { m_connectionTimeout.store(seconds); }
    uint32_t GetConnectionTimeout() const { return m_connectionTimeout.load(); }

    // The prompt context of the current connect: whether the application allows prompting and
    // the parent window it gave (null when none).
    void SetPromptContext(bool promptingAllowed, void* parentWindow) {
        m_promptingAllowed = promptingAllowed;
        m_parentWindow = parentWindow;
    }
    bool IsPromptingAllowed() const { return m_promptingAllowed; }
    void* GetParentWindow() const { return m_parentWindow; }

    void SetProperty(uint32_t key, const AttributeData& value);
    const AttributeData* GetProperty(uint32_t key) const;
    bool IsPropertySet(uint32_t key) const { return GetProperty(key) != nullptr; }

    // Warnings of a connect (Connect posts them): the kit moves them to the connection handle's
    // diagnostics, where they make SQL_SUCCESS a SQL_SUCCESS_WITH_INFO.
    void PostWarning(const Simba::Support::ErrorException& warning) { m_warnings.push_back(warning); }
    std::vector<Simba::Support::ErrorException> TakeWarnings() { return std::move(m_warnings); }

    // The settings the connection was connected with (set by Connect implementations).
    const DSIConnSettingRequestMap& GetConnectionSettings() const { return m_connectionSettings; }

    // Adds `key` to `out` as required when it is absent from `in` or empty.
    static void VerifyRequiredSetting(const simba_wstring& key, const DSIConnSettingRequestMap& in,
                                      DSIConnSettingResponseMap& out);
    // Adds `key` to `out` as optional when it is absent from `in`.
    static void VerifyOptionalSetting(const simba_wstring& key, const DSIConnSettingRequestMap& in,
                                      DSIConnSettingResponseMap& out);
    // The value of `key`; absent: "DSIReqSettingNotFound" (28000) naming the key.
    static const ConnSettingValue& GetRequiredSetting(const simba_wstring& key, const DSIConnSettingRequestMap& in);
    // The value of `key`, or null when absent.
    static const ConnSettingValue* GetOptionalSetting(const simba_wstring& key, const DSIConnSettingRequestMap& in);

protected:
    DSIConnSettingRequestMap m_connectionSettings;

private:
    DSIEnvironment* m_env;
    std::map<uint32_t, AttributeData> m_properties;
    uint32_t m_loginTimeout = 0;
    std::atomic<uint32_t> m_connectionTimeout{0};
    bool m_promptingAllowed = false;
    void* m_parentWindow = nullptr;
    std::vector<Simba::Support::ErrorException> m_warnings;
};

// Catalog support on or off: SQL_CATALOG_NAME "Y"/"N", the catalog term and catalog usage.
struct DSIPropertyUtilities {
    static void SetCatalogSupport(DSIConnection* conn, bool supported);
};

}  // namespace DSI
}  // namespace Simba
