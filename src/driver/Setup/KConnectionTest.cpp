/*
 * Tries a data source's settings on an environment and connection made only for the test, checking
 * for missing required settings before connecting.
 */
#include "Setup/KConnectionTest.h"

#include <memory>

#include "Core/KConnection.h"
#include "common/KConstants.h"
#include "base/KitError.h"
#include "dsi/DSIConnection.h"
#include "dsi/DSIDriver.h"
#include "dsi/DSIEnvironment.h"
#include "odbc/ConnectionString.h"
#include "odbc/DriverHolder.h"

namespace KelvaneODBC {

using Simba::DSI::DSIConnSettingRequestMap;
using Simba::DSI::DSIConnSettingResponseMap;
using Simba::Support::simba_wstring;

void TestConnection(const DSIConnSettingRequestMap& settings) {
    Simba::DSI::DSIDriver& driver = Simba::ODBC::DriverHolder::Get();
    std::unique_ptr<Simba::DSI::DSIEnvironment> environment(driver.CreateEnvironment());
    // Declared after the environment so that it is destroyed first, also when Connect throws.
    std::unique_ptr<Simba::DSI::DSIConnection> connection(environment->CreateConnection());

    DSIConnSettingResponseMap missing;
    connection->UpdateConnectionSettings(settings, missing);
    simba_wstring names;
    for (const auto& entry : missing) {
        // Optional settings that are absent do not stop the test. Required ones are joined in map
        // order, so entries A and B give "A, B" in a single error.
        if (!entry.second.required) continue;
        if (!names.IsEmpty()) names += simba_wstring(", ");
        names += entry.first;
    }
    if (!names.IsEmpty()) Simba::Support::ThrowKit(KitError::CredentialMissing, {names});

    connection->Connect(settings);
    connection->Disconnect();
}

std::string DescribeSettingsForLog(const DSIConnSettingRequestMap& settings) {
    return Simba::ODBC::SettingsForLog(settings, &KConnection::IsSensitiveKey);
}

}  // namespace KelvaneODBC
