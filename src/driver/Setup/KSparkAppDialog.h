// The Spark application dialogs: the list of the service's applications (dialog 1046), whose
// chosen id becomes "APPID", and the creation of a new application (dialog 144), whose id
// becomes "APPID" at once.
#pragma once

#include <string>

#include "base/simba_wstring.h"
#include "win32/Windows.h"

namespace KelvaneODBC {

class KDSNConfiguration;

class KSparkAppDialog {
public:
    // Runs the dialog modally over `parent`; true when it ended with OK.
    static bool Show(HWND parent, KDSNConfiguration* config);
    static INT_PTR ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static void Initialize(HWND dialog, KDSNConfiguration* config);
    static void SetControlTexts(HWND dialog);
    static void PopulateListBox(HWND dialog, KDSNConfiguration* config);
    static void DoListAction(HWND dialog);
    static void DoOkAction(HWND dialog);
    static void DoCancelAction(HWND dialog);
    static void CreateSparkAppAction(HWND dialog);
};

class KCreateNewAppDialog {
public:
    // Creates an application with at most `executors` executors while the dialog initialises and
    // shows the outcome; true when the dialog ended with a non-zero result.
    static bool Show(HWND parent, KDSNConfiguration* config, const Simba::Support::simba_wstring& executors);
    static INT_PTR ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static void Initialize(HWND dialog, KDSNConfiguration* config);
    static void SetControlTexts(HWND dialog);
    static void DoOkAction(HWND dialog);
};

}  // namespace KelvaneODBC
