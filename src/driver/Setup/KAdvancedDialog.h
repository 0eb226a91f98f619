// The advanced settings dialog (dialog 1059): the longest varchar, schema, catalog and bucket
// region (stored on OK), and the data encoding, the limit probe on prepare, S3 results and the
// S3 URL style (stored at once, kept on Cancel).
#pragma once

#include "win32/Windows.h"

namespace KelvaneODBC {

class KDSNConfiguration;

class KAdvancedDialog {
public:
    // Runs the dialog modally over `parent`; true when it ended with OK.
    static bool Show(HWND parent, KDSNConfiguration* config);
    static INT_PTR ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static void Initialize(HWND dialog, KDSNConfiguration* config);
    static void SetControlTexts(HWND dialog);
    static void DoOkAction(HWND dialog);
    static void DoCancelAction(HWND dialog);
    static void DoEncodingChangeAction(HWND dialog);
    static void DoAppendLimitDialogAction(HWND dialog);
    static void DoUseS3DialogAction(HWND dialog);
    static void DoUseVirtualHostStyleDialogAction(HWND dialog);
};

}  // namespace KelvaneODBC
