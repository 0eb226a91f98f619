/*
 * Hands each call to the static Show of one dialog class, passing the configuration by address and
 * the returned bool back unchanged, so a caller that includes only SubDialogs.h stays independent
 * of the dialog class headers.
 */
#include "Setup/SubDialogs.h"

#include "Setup/KAdvancedDialog.h"
#include "Setup/KLoggingDialog.h"
#include "Setup/KProxyDialog.h"
#include "Setup/KSparkAppDialog.h"
#include "Setup/KTestResultDialog.h"

namespace KelvaneODBC {

bool ShowTestResultDialog(HWND parent, KDSNConfiguration& config) { return KTestResultDialog::Show(parent, &config); }
bool ShowLoggingDialog(HWND parent, KDSNConfiguration& config) { return KLoggingDialog::Show(parent, &config); }
bool ShowAdvancedDialog(HWND parent, KDSNConfiguration& config) { return KAdvancedDialog::Show(parent, &config); }
bool ShowProxyDialog(HWND parent, KDSNConfiguration& config) { return KProxyDialog::Show(parent, &config); }
bool ShowSparkAppDialog(HWND parent, KDSNConfiguration& config) { return KSparkAppDialog::Show(parent, &config); }

}  // namespace KelvaneODBC
