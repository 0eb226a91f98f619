// The driver's connection: declares the required settings, reads them on Connect, builds the
// proxy record, chooses the engine from "DSI", creates the service command client it owns until
// Disconnect, and publishes the connection properties SQLGetInfo answers.
#pragma once

#include <memory>
#include <string>

#include "base/ILogger.h"
#include "common/Dialect.h"
#include "dsi/DSIConnection.h"

namespace kelvane {
class Interface;
}  // namespace kelvane

namespace KelvaneODBC {

class KEnvironment;

// The dialect the "DSI" setting names (engine names compared without regard to case).
Dialect DialectFromDsi(const simba_wstring& dsi);

// True when the text can be the service endpoint: "http://" or "https://" (any letter case), then
// a host name or address, an optional ":port" and an optional path; no blanks or control
// characters anywhere, no user name or password.
bool IsServiceEndpoint(const std::string& url);

// What is wrong with an endpoint that IsServiceEndpoint refuses: nothing given at all, a user
// name or password written into it (the service authenticates by APITOKEN alone), or any other
// fault of form.
enum class EndpointFault { None, Missing, Credentials, Malformed };
EndpointFault CheckServiceEndpoint(const std::string& url);

std::string ToUtf8String(const simba_wstring& s);
simba_wstring ToWString(const std::string& utf8);

// The command client, owned by the connection. The deleter travels with the pointer, so this
// header does not need the client's definition.
using InterfacePtr = std::unique_ptr<kelvane::Interface, void (*)(kelvane::Interface*)>;

class KConnection : public Simba::DSI::DSIConnection {
public:
    explicit KConnection(KEnvironment* env);
    ~KConnection() override;

    void Connect(const Simba::DSI::DSIConnSettingRequestMap& requestSettings) override;
    Simba::DSI::DSIStatement* CreateStatement() override;
    void Disconnect() override;
    Simba::Support::ILogger* GetLog() override { return m_log; }
    bool IsSensitiveSetting(const simba_wstring& key) override;
    // The settings whose values are written as "***" wherever settings are logged: "UID", "PWD",
    // "APITOKEN" and "PROXY_PASSWORD", in any letter case. The setup component logs with it too.
    static bool IsSensitiveKey(const simba_wstring& key);
    bool PromptDialog(Simba::DSI::DSIConnSettingResponseMap& response, Simba::DSI::DSIConnSettingRequestMap& settings,
                      void* parentWindow, Simba::DSI::PromptType promptType) override;
    // True when a dialog host can show the data-source dialog.
    bool CanPrompt() const override;
    void ToNativeSQL(const simba_wstring& in, simba_wstring& out) override;
    void UpdateConnectionSettings(const Simba::DSI::DSIConnSettingRequestMap& requestSettings,
                                  Simba::DSI::DSIConnSettingResponseMap& responseSettings) override;
    void ResetHook() override {}
    void SetConnectionTimeout(uint32_t seconds) override;
    // The service runs every statement on its own and has no transactions. In manual-commit mode
    // a commit succeeds; a rollback succeeds only when no statement that may have changed data ran
    // since the transaction began, and otherwise says that those changes were already applied.
    void BeginTransaction() override;
    void Commit() override;
    void Rollback() override;

    kelvane::Interface* GetInterface() const { return m_interface.get(); }
    // The "CATALOG" setting; null before the first Connect.
    const simba_wstring* GetCatalogName() const { return m_catalogName.get(); }

    // Sets the per-engine conversion properties (hiveLike: Hive and Spark).
    void SetConversionProperties(bool hiveLike);
    // Sets what SQLGetInfo reports for the engine once its command client is built: DBMS name,
    // catalog support (Presto), keywords, then the conversion properties.
    void SetEngineProperties(Dialect dialect);

private:
    void SetDriverInfoProperties();
    // True when "DSI" names the SQL-command engine (in any letter case).
    static bool IsSqlCommand(const Simba::DSI::DSIConnSettingRequestMap& settings);
    // The prompt behind PromptDialog: the data-source dialog in connection mode; true on OK.
    bool ShowConnectionDialog(Simba::DSI::DSIConnSettingRequestMap& settings, void* parentWindow, bool requiredOnly);

    Simba::Support::ILogger* m_log;  // the driver log, not owned
    InterfacePtr m_interface;
    std::unique_ptr<simba_wstring> m_catalogName;
};

}  // namespace KelvaneODBC
