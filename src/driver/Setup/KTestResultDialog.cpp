#include "Setup/KTestResultDialog.h"

#include "Setup/KConnectionTest.h"
#include "Setup/KDialogSupport.h"
#include "core/ErrorException.h"
#include "win32/Dialogs.h"

namespace KelvaneODBC {

namespace {

const char kNs[] = "KelvaneODBC";
const char kCls[] = "KTestResultDialog";
constexpr int kDialogId = 102;
constexpr int kOutcomeEdit = 1018;

KDSNConfiguration& Config(HWND dialog) { return *DialogConfiguration(dialog); }

}  // namespace

bool KTestResultDialog::Show(HWND parent, KDSNConfiguration* config) {
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "Show");
    return RunSetupDialog(kDialogId, parent, &KTestResultDialog::ActionProc, config) == IDOK;
}

INT_PTR KTestResultDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return RunDialogAction(dialog, kCls, [&]() -> INT_PTR {
        switch (message) {
            case WM_INITDIALOG:
                Initialize(dialog, reinterpret_cast<KDSNConfiguration*>(lParam));
                return TRUE;
            case WM_DESTROY:
            case WM_NCDESTROY:
                return TRUE;
            case WM_COMMAND:
                if (LOWORD(wParam) == IDOK) {
                    DoOkAction(dialog);
                    return TRUE;
                }
                return FALSE;
            default:
                return FALSE;
        }
    });
}

void KTestResultDialog::Initialize(HWND dialog, KDSNConfiguration* config) {
    SetPropW(dialog, kInputMap, config);
    Simba::Support::ILogger* log = config->GetLog();
    log->LogFunctionEntrance(kNs, kCls, "Initialize");
    CenterDialog(dialog);
    SetDialogIcon(dialog);
    SetControlTexts(dialog);

    simba_wstring outcome;
    SetWaitCursor();
    try {
        Simba::DSI::DSIConnSettingRequestMap settings;
        config->RetrieveConnectionSettings(settings);
        if (log->IsEnabled(Simba::Support::LOG_INFO))
            log->LogInfo(kNs, kCls, "Initialize", "Testing connection using settings: %s",
                         DescribeSettingsForLog(settings).c_str());
        TestConnection(settings);
        log->LogInfo(kNs, kCls, "Initialize", "Test connected successfully.");
        outcome = LoadResourceString(130);
    } catch (const ErrorException& e) {
        simba_wstring message = GetSetupMessage(e);
        log->LogError(kNs, kCls, "Initialize", "%s", message.GetAsUTF8().c_str());
        outcome = LoadResourceString(129) + message;
    } catch (...) {
        SetArrowCursor();
        throw;
    }
    SetArrowCursor();
    SetDialogItemText(dialog, kOutcomeEdit, outcome);
}

void KTestResultDialog::SetControlTexts(HWND dialog) {
    SetCaption(dialog, 0, 128);
    SetCaption(dialog, IDOK, 115);
}

void KTestResultDialog::DoOkAction(HWND dialog) {
    Config(dialog).GetLog()->LogFunctionEntrance(kNs, kCls, "DoOkAction");
    EndDialog(dialog, IDOK);
}

}  // namespace KelvaneODBC
