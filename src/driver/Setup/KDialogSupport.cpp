/*
 * Carries a borrowed configuration pointer through the life of a modal setup dialog.
 * RunSetupDialog passes it as the creation parameter, AttachSetupDialog stores it as a window
 * property, and the closing and error functions read it back from the window, so nothing here owns
 * or frees it. The remaining functions set captions from string resources and map a combo box
 * selection to a position in a name table.
 */
#include "Setup/KDialogSupport.h"

namespace KelvaneODBC {

namespace {
const char kNs[] = "KelvaneODBC";
}

const simba_wstring kInputMap("InputMap");

KDSNConfiguration* DialogConfiguration(HWND dialog) { return static_cast<KDSNConfiguration*>(GetPropW(dialog, kInputMap)); }

INT_PTR RunSetupDialog(const char* cls, int templateId, HWND parent, DLGPROC proc, KDSNConfiguration* config) {
    config->GetLog()->LogFunctionEntrance(kNs, cls, "Show");
    return DialogBoxParamW(GetSetupModuleHandle(), MAKEINTRESOURCEW(templateId), parent, proc,
                           reinterpret_cast<LPARAM>(config));
}

void AttachSetupDialog(HWND dialog, const char* cls, KDSNConfiguration* config) {
    // Comes first so that an error in the steps below can already be logged through the property.
    SetPropW(dialog, kInputMap, config);
    config->GetLog()->LogFunctionEntrance(kNs, cls, "Initialize");
    CenterDialog(dialog);
    SetDialogIcon(dialog);
}

void EndSetupDialog(HWND dialog, const char* cls, const char* function, INT_PTR result) {
    // The property is used without a null test, so AttachSetupDialog must have run on this dialog.
    DialogConfiguration(dialog)->GetLog()->LogFunctionEntrance(kNs, cls, function);
    EndDialog(dialog, result);
}

void SetCaption(HWND dialog, int controlId, UINT stringId) {
    simba_wstring caption = LoadCaptionString(stringId);
    if (controlId == 0)
        SetWindowTextW(dialog, caption);
    else
        SetDlgItemTextW(dialog, controlId, caption);
}

void SetCaptions(HWND dialog, std::initializer_list<Caption> captions) {
    for (const Caption& caption : captions) SetCaption(dialog, caption.controlId, caption.stringId);
}

void FillNameList(HWND dialog, int listId, const std::vector<std::string>& names, const simba_wstring& current) {
    int selected = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        simba_wstring name(names[i]);
        SendDlgItemMessageW(dialog, listId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.GetBuffer()));
        // With names A, B and current B, selected becomes 1; among equal names the last wins.
        if (current == name) selected = static_cast<int>(i);
    }
    SendDlgItemMessageW(dialog, listId, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

bool GetSelectedName(HWND dialog, int listId, const std::vector<std::string>& names, simba_wstring& name) {
    LRESULT selected = SendDlgItemMessageW(dialog, listId, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives CB_ERR (-1) without a selection; for three names only 0 to 2 pass, and
    // otherwise `name` stays unchanged.
    if (selected < 0 || static_cast<std::size_t>(selected) >= names.size()) return false;
    name = simba_wstring(names[static_cast<std::size_t>(selected)]);
    return true;
}

void ReportSetupError(HWND dialog, const char* cls, const KSetupException& e) {
    simba_wstring text = e.GetMessage();
    // Before the property is attached this is null, and the error is shown but not logged.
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
    // The user sees the general request-failed message; `what` goes only to the log.
    ShowSetupError(dialog, KSetupException(SETUP_REQUEST_FAILED).GetMessage());
}

}  // namespace KelvaneODBC
