// Helpers the setup dialogs share: error boxes, centring, the icon, control texts and cursors.
#pragma once

#include "base/ErrorException.h"
#include "base/simba_wstring.h"
#include "win32/Windows.h"

namespace KelvaneODBC {

// A warning box with `text`, titled "DSN Configuration Error", with an OK button.
void ShowSetupError(HWND owner, const simba_wstring& text);
void ShowErrorException(HWND owner, const Simba::Support::ErrorException& e);
// The exception's message text from the driver's message file.
simba_wstring GetSetupMessage(const Simba::Support::ErrorException& e);
// Centres the dialog on its owner (the desktop without one), kept on the desktop.
void CenterDialog(HWND dialog);
// Icon 200 as the dialog's small icon; nothing when it cannot be loaded.
void SetDialogIcon(HWND dialog);
// The control's text without leading and trailing white space.
simba_wstring GetDialogItemText(HWND dialog, int id);
// The control's text as it stands (secrets are never trimmed).
simba_wstring GetDialogItemRawText(HWND dialog, int id);
void SetDialogItemText(HWND dialog, int id, const simba_wstring& text);
void SetWaitCursor();
void SetArrowCursor();
// The busy cursor while a request of a dialog runs: set on construction, the arrow again after.
class WaitCursor {
public:
    WaitCursor() { SetWaitCursor(); }
    ~WaitCursor() {
        try {
            SetArrowCursor();
        } catch (...) {
        }
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
simba_wstring GetListBoxItemText(HWND dialog, int id, int index);
// The selected item's text, trimmed; empty when nothing is selected.
simba_wstring GetComboBoxSelection(HWND dialog, int id);
// Yes/No (true for Yes) or OK/Cancel (true for OK).
bool AskQuestion(HWND owner, const simba_wstring& title, const simba_wstring& text, UINT iconFlags, bool yesNo);

}  // namespace KelvaneODBC
