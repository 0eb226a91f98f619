// The connection test dialog (dialog 102): connects with the data source's settings while it
// initialises and shows SUCCESS, or FAILED with the error's message.
#pragma once

#include "win32/Windows.h"

namespace KelvaneODBC {

class KDSNConfiguration;

class KTestResultDialog {
public:
    // Runs the dialog modally over `parent`; true when it ended with OK.
    static bool Show(HWND parent, KDSNConfiguration* config);
    static INT_PTR ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static void Initialize(HWND dialog, KDSNConfiguration* config);
    static void SetControlTexts(HWND dialog);
    static void DoOkAction(HWND dialog);
};

}  // namespace KelvaneODBC
