// The connection test of the setup component, apart from its dialog: a real connection with a
// data source's settings through the driver's own objects, opened and closed again.
#pragma once

#include <string>

#include "dsi/DSIConnSettings.h"

namespace KelvaneODBC {

// Opens a connection with `settings` through the process-wide driver, as SQLDriverConnect
// without prompting would, and disconnects. Throws the error that stopped it: settings the
// connection requires but does not have (absent or empty) raise "CredentialMissing" naming them,
// before any request is sent, exactly as an application's connect would be refused.
void TestConnection(const Simba::DSI::DSIConnSettingRequestMap& settings);

// The settings as "KEY=value; ..." in map order, for the log, masked as the connection masks
// them: "***" for the API token, the proxy password, UID and PWD, and credentials written into a
// URL (an endpoint or proxy host) replaced by "***".
std::string DescribeSettingsForLog(const Simba::DSI::DSIConnSettingRequestMap& settings);

}  // namespace KelvaneODBC
