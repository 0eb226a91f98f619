// The proxy settings dialog (dialog 1116): host, port, user name and password (stored on OK, the
// port checked first) and the proxy type (stored at once).
#pragma once

#include "win32/Windows.h"

namespace KelvaneODBC {

class KDSNConfiguration;

class KProxyDialog {
public:
    // Runs the dialog modally over `parent`; true when it ended with OK.
    static bool Show(HWND parent, KDSNConfiguration* config);
    static INT_PTR ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static void Initialize(HWND dialog, KDSNConfiguration* config);
    static void SetControlTexts(HWND dialog);
    static void UpdateOkButton(HWND dialog);
    static void DoProxyTypeChangeAction(HWND dialog);
    static void DoOkAction(HWND dialog);
    static void DoCancelAction(HWND dialog);
};

}  // namespace KelvaneODBC
