#include "Setup/SubDialogs.h"

namespace KelvaneODBC {

bool ShowTestResultDialog(HWND, KDSNConfiguration&) { return false; }
bool ShowLoggingDialog(HWND, KDSNConfiguration&) { return false; }
bool ShowAdvancedDialog(HWND, KDSNConfiguration&) { return false; }
bool ShowProxyDialog(HWND, KDSNConfiguration&) { return false; }
bool ShowSparkAppDialog(HWND, KDSNConfiguration&) { return false; }

}  // namespace KelvaneODBC
