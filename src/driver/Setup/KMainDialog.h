// The data-source dialog (dialog 101): name, description, API token, cluster label, Spark
// application id, endpoint and engine of a data source, with the buttons that open the other
// setup dialogs. ConfigDSN shows it for add and configure requests; a connection that prompts
// shows it in connection mode (the configuration's mode 2).
#pragma once

#include "base/simba_wstring.h"
#include "win32/Windows.h"

namespace KelvaneODBC {

class KDSNConfiguration;

struct MainDialogParams {
    KDSNConfiguration* config;  // not owned
    bool promptFlag;            // the connection asks for its required settings only
    // OK saves the data source before the dialog closes, so a failing save keeps it open.
    bool saveOnOk;
    // The message of the last save that failed (empty when none did, or a later one succeeded).
    simba_wstring saveError;
};

class KMainDialog {
public:
    // Runs dialog 101 modally over `parent`. 1 for OK, 0 for Cancel, -1 when the dialog cannot be
    // shown (GetLastError() says why). When the dialog did not end with OK, `saveError` receives
    // the message of a save that failed before (empty when none did).
    static INT_PTR Show(HWND parent, KDSNConfiguration& config, bool promptFlag, bool saveOnOk = false,
                        simba_wstring* saveError = nullptr);
    static INT_PTR ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static void Initialize(HWND dialog, MainDialogParams* params);
    static void SetControlTexts(HWND dialog, KDSNConfiguration& config);
    static void UpdateControls(HWND dialog);
    static void SaveSettings(HWND dialog, KDSNConfiguration& config);
    static void DoOkAction(HWND dialog);
    static void DoCancelAction(HWND dialog);
    static void DoTestAction(HWND dialog);
    static void DoLoggingDialogAction(HWND dialog);
    static void DoListAppDialogAction(HWND dialog);
    static void DoAdvancedDialogAction(HWND dialog);
    static void DoProxyDialogAction(HWND dialog);
    static void ShowProxyDialog(HWND dialog);
};

}  // namespace KelvaneODBC
