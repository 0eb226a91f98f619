#include "Setup/KDialogSupport.h"

namespace KelvaneODBC {

namespace {
const char kNs[] = "KelvaneODBC";
}

const simba_wstring kInputMap("InputMap");

KDSNConfiguration* DialogConfiguration(HWND dialog) { return static_cast<KDSNConfiguration*>(GetPropW(dialog, kInputMap)); }

INT_PTR RunSetupDialog(int templateId, HWND parent, DLGPROC proc, KDSNConfiguration* config) {
    return DialogBoxParamW(GetSetupModuleHandle(), MAKEINTRESOURCEW(templateId), parent, proc,
                           reinterpret_cast<LPARAM>(config));
}

void SetCaption(HWND dialog, int controlId, UINT stringId) {
    simba_wstring caption = LoadCaptionString(stringId);
    if (controlId == 0)
        SetWindowTextW(dialog, caption);
    else
        SetDlgItemTextW(dialog, controlId, caption);
}

void ReportSetupError(HWND dialog, const char* cls, const KSetupException& e) {
    simba_wstring text = e.GetMessage();
    if (KDSNConfiguration* config = DialogConfiguration(dialog))
        config->GetLog()->LogError(kNs, cls, "ActionProc", "%s", text.GetAsUTF8().c_str());
    ShowSetupError(dialog, text);
}

void ReportSetupError(HWND dialog, const char* cls, const ErrorException& e) {
    if (KDSNConfiguration* config = DialogConfiguration(dialog))
        config->GetLog()->LogError(kNs, cls, "ActionProc", "%s", e.what());
    ShowErrorException(dialog, e);
}

void ReportSetupError(HWND dialog, const char* cls, const char* what) {
    if (KDSNConfiguration* config = DialogConfiguration(dialog))
        config->GetLog()->LogError(kNs, cls, "ActionProc", "%s", what);
    ShowSetupError(dialog, KSetupException(SETUP_REQUEST_FAILED).GetMessage());
}

}  // namespace KelvaneODBC
