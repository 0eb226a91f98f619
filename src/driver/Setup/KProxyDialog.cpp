#include "Setup/KProxyDialog.h"

#include "Setup/KDialogSupport.h"
#include "Setup/KSetupValidation.h"
#include "core/ErrorException.h"
#include "win32/Dialogs.h"

namespace KelvaneODBC {

namespace {

const char kNs[] = "KelvaneODBC";
const char kCls[] = "KProxyDialog";
constexpr int kDialogId = 1116;

constexpr int kHostEdit = 1111;
constexpr int kPortEdit = 1112;
constexpr int kUserEdit = 1113;
constexpr int kPasswordEdit = 1114;
constexpr int kTypeList = 1058;

// The type names are in ascending order, so the sorted list keeps their order: list position =
// table position.
int ProxyTypeCount() { return static_cast<int>(PROXY_TYPE_NAMES().size()); }

KDSNConfiguration& Config(HWND dialog) { return *DialogConfiguration(dialog); }

}  // namespace

bool KProxyDialog::Show(HWND parent, KDSNConfiguration* config) {
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "Show");
    return RunSetupDialog(kDialogId, parent, &KProxyDialog::ActionProc, config) == IDOK;
}

INT_PTR KProxyDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return RunDialogAction(dialog, kCls, [&]() -> INT_PTR {
        switch (message) {
            case WM_INITDIALOG:
                Initialize(dialog, reinterpret_cast<KDSNConfiguration*>(lParam));
                return TRUE;
            case WM_DESTROY:
            case WM_NCDESTROY:
                return TRUE;
            case WM_COMMAND:
                switch (LOWORD(wParam)) {
                    case IDOK: DoOkAction(dialog); return TRUE;
                    case IDCANCEL: DoCancelAction(dialog); return TRUE;
                    case kTypeList:
                        if (HIWORD(wParam) == CBN_SELCHANGE) DoProxyTypeChangeAction(dialog);
                        return TRUE;
                    case kHostEdit:
                    case kPortEdit:
                    case kUserEdit:
                    case kPasswordEdit:
                        if (HIWORD(wParam) == EN_CHANGE) UpdateOkButton(dialog);
                        return TRUE;
                    default: return FALSE;
                }
            default:
                return FALSE;
        }
    });
}

void KProxyDialog::Initialize(HWND dialog, KDSNConfiguration* config) {
    SetPropW(dialog, kInputMap, config);
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "Initialize");
    CenterDialog(dialog);
    SetDialogIcon(dialog);
    SetControlTexts(dialog);

    SetDialogItemText(dialog, kHostEdit, config->GetProxyHost());
    SetDialogItemText(dialog, kPortEdit, config->GetProxyPort());
    SetDialogItemText(dialog, kUserEdit, config->GetProxyUsername());
    SetDialogItemText(dialog, kPasswordEdit, config->GetProxyPassword());

    int selected = 0;
    for (int i = 0; i < ProxyTypeCount(); ++i) {
        simba_wstring name(PROXY_TYPE_NAMES()[i]);
        SendDlgItemMessageW(dialog, kTypeList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.GetBuffer()));
        if (config->GetProxyType() == name) selected = i;
    }
    SendDlgItemMessageW(dialog, kTypeList, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void KProxyDialog::SetControlTexts(HWND dialog) {
    SetCaption(dialog, 0, 1117);
    SetCaption(dialog, IDOK, 115);
    SetCaption(dialog, IDCANCEL, 116);
}

void KProxyDialog::UpdateOkButton(HWND dialog) {
    bool ok = !GetDialogItemText(dialog, kHostEdit).IsEmpty() && !GetDialogItemText(dialog, kPortEdit).IsEmpty();
    EnableWindow(GetDlgItem(dialog, IDOK), ok ? TRUE : FALSE);
}

void KProxyDialog::DoProxyTypeChangeAction(HWND dialog) {
    LRESULT selected = SendDlgItemMessageW(dialog, kTypeList, CB_GETCURSEL, 0, 0);
    if (selected >= 0 && selected < ProxyTypeCount())
        Config(dialog).SetProxyType(simba_wstring(PROXY_TYPE_NAMES()[selected]));
}

void KProxyDialog::DoOkAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "DoOkAction");
    simba_wstring host = GetDialogItemText(dialog, kHostEdit);
    simba_wstring port = GetDialogItemText(dialog, kPortEdit);
    // The port is checked before anything is stored: a refused one changes nothing.
    if (!IsValidProxyPort(port))
        throw ErrorException(Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING, 101, "KInvalidProxyPort", {port});
    config.SetProxyHost(host);
    config.SetProxyPort(port);
    config.SetProxyUsername(GetDialogItemText(dialog, kUserEdit));
    // A password is taken as typed: blanks may be part of it.
    config.SetProxyPassword(GetDialogItemRawText(dialog, kPasswordEdit));
    EndDialog(dialog, IDOK);
}

void KProxyDialog::DoCancelAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "DoCancelAction");
    if (config.GetProxyHost().IsEmpty() || config.GetProxyPort().IsEmpty())
        config.SetProxyEnabled(simba_wstring("false"));
    EndDialog(dialog, 0);
}

}  // namespace KelvaneODBC
