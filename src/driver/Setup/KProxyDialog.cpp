/*
 * Edits the proxy settings of a KDSNConfiguration in a modal dialog. Initialize attaches the
 * configuration to the window and fills the controls, and the handlers fetch it back through
 * Config(). The settings take two paths: the text fields wait for DoOkAction, which checks the
 * port before storing them, while a newly selected type is stored at once by
 * DoProxyTypeChangeAction. Cancelling can also change the configuration, since it switches the
 * proxy off when no usable address is stored.
 */
#include "Setup/KProxyDialog.h"

#include "Setup/KDialogSupport.h"
#include "Setup/KSetupValidation.h"
#include "base/ErrorException.h"
#include "win32/Dialogs.h"
#include "win32/DriverComponent.h"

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

KDSNConfiguration& Config(HWND dialog) { return *DialogConfiguration(dialog); }

}  // namespace

bool KProxyDialog::Show(HWND parent, KDSNConfiguration* config) {
    // Any other result, Cancel included, gives false.
    return RunSetupDialog(kCls, kDialogId, parent, &KProxyDialog::ActionProc, config) == IDOK;
}

INT_PTR KProxyDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return DispatchSetupDialog(dialog, kCls, message, wParam, lParam, &Initialize, [&](int id, WORD code) -> INT_PTR {
        switch (id) {
            case IDOK: DoOkAction(dialog); return TRUE;
            case IDCANCEL: DoCancelAction(dialog); return TRUE;
            case kTypeList:
                if (code == CBN_SELCHANGE) DoProxyTypeChangeAction(dialog);
                return TRUE;
            case kHostEdit:
            case kPortEdit:
            case kUserEdit:
            case kPasswordEdit:
                if (code == EN_CHANGE) UpdateOkButton(dialog);
                return TRUE;
            default: return FALSE;
        }
    });
}

void KProxyDialog::Initialize(HWND dialog, KDSNConfiguration* config) {
    AttachSetupDialog(dialog, kCls, config);
    SetControlTexts(dialog);

    SetDialogItemText(dialog, kHostEdit, config->GetProxyHost());
    SetDialogItemText(dialog, kPortEdit, config->GetProxyPort());
    SetDialogItemText(dialog, kUserEdit, config->GetProxyUsername());
    SetDialogItemText(dialog, kPasswordEdit, config->GetProxyPassword());

    // The type names are in ascending order, so the sorted list keeps their order: list position =
    // table position.
    FillNameList(dialog, kTypeList, PROXY_TYPE_NAMES(), config->GetProxyType());
}

void KProxyDialog::SetControlTexts(HWND dialog) {
    SetCaptions(dialog, {{0, 1117}, {IDOK, 115}, {IDCANCEL, 116}});
}

// Host and port are required, user name and password may stay empty. The port's value is not
// judged here: "abc" enables OK and is left to the check in DoOkAction.
void KProxyDialog::UpdateOkButton(HWND dialog) {
    bool ok = !GetDialogItemText(dialog, kHostEdit).IsEmpty() && !GetDialogItemText(dialog, kPortEdit).IsEmpty();
    EnableWindow(GetDlgItem(dialog, IDOK), ok ? TRUE : FALSE);
}

void KProxyDialog::DoProxyTypeChangeAction(HWND dialog) {
    simba_wstring name;
    // Stored only when a name could be read from the list; otherwise the earlier type stays.
    // Cancel does not restore a type replaced here.
    if (GetSelectedName(dialog, kTypeList, PROXY_TYPE_NAMES(), name)) Config(dialog).SetProxyType(name);
}

void KProxyDialog::DoOkAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "DoOkAction");
    simba_wstring host = GetDialogItemText(dialog, kHostEdit);
    simba_wstring port = GetDialogItemText(dialog, kPortEdit);
    // The port is checked before anything is stored: a refused one changes nothing.
    if (!IsValidProxyPort(port))
        throw ErrorException(Simba::Support::DIAG_INVALID_AUTH_SPEC_SETTING, KELVANE_COMPONENT_ID, "KInvalidProxyPort", {port});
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
    // Looks at the stored values, not at the fields. If the proxy was just enabled and no host is
    // stored, Cancel sets "false" and the data-source dialog clears its box; with host and port
    // stored earlier, the proxy stays as it was.
    if (config.GetProxyHost().IsEmpty() || config.GetProxyPort().IsEmpty())
        config.SetProxyEnabled(simba_wstring("false"));
    EndDialog(dialog, 0);
}

}  // namespace KelvaneODBC
