// The dialogs the data-source dialog opens from its buttons: connection test (dialog 102),
// logging (103), advanced (1059), proxy (1116) and the Spark application list (1046). Each runs
// its dialog modally over `parent` with the configuration and returns true when it ended with OK.
// Each writes its settings into the configuration itself.
#pragma once

#include "win32/Windows.h"

namespace KelvaneODBC {

class KDSNConfiguration;

bool ShowTestResultDialog(HWND parent, KDSNConfiguration& config);
bool ShowLoggingDialog(HWND parent, KDSNConfiguration& config);
bool ShowAdvancedDialog(HWND parent, KDSNConfiguration& config);
bool ShowProxyDialog(HWND parent, KDSNConfiguration& config);
bool ShowSparkAppDialog(HWND parent, KDSNConfiguration& config);

}  // namespace KelvaneODBC
