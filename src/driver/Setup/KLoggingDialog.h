// The logging settings dialog (dialog 103): log level, folder, file count and file size (MB) of
// the driver-wide log. Every value is checked before any is stored; Cancel stores nothing.
#pragma once

#include "win32/Windows.h"

namespace KelvaneODBC {

class KDSNConfiguration;

class KLoggingDialog {
public:
    // Runs the dialog modally over `parent`; true when it ended with OK.
    static bool Show(HWND parent, KDSNConfiguration* config);
    static INT_PTR ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static void Initialize(HWND dialog, KDSNConfiguration* config);
    static void SetControlTexts(HWND dialog);
    static void UpdateControls(HWND dialog);
    static void UpdateOkButton(HWND dialog);
    static void DoBrowseAction(HWND dialog);
    static void DoOkAction(HWND dialog);
    static void DoCancelAction(HWND dialog);
};

}  // namespace KelvaneODBC
