// The dialog layer: the Win32 window, dialog, control and resource calls that the setup dialogs
// make, kept in this process and shown through a DialogHost (DialogHost.h).
//
// Windows
//   Every window (the desktop, a dialog, each control of a dialog) lives in a handle table. An HWND
//   is a key into that table, never a pointer: a value that is not a live window (null, a stale
//   handle, an application's own window value) is never dereferenced. Functions given such a
//   value fail as Win32 does (FALSE, 0 or -1) with GetLastError() == ERROR_INVALID_WINDOW_HANDLE.
//   A non-null owner that is not in the table (the window an application passes to
//   SQLDriverConnect or ConfigDSN) is accepted by DialogBoxParamW as a foreign window: the dialog
//   then has no owner inside the layer and is centred on the desktop.
//
// Dialogs
//   DialogBoxParamW builds the dialog and its controls from a template of Resources.h, sends
//   WM_INITDIALOG with the creation parameter, and lets the host run the modal loop until
//   EndDialog. A dialog may open another one from its procedure (nesting): the owner is disabled
//   while the inner dialog runs and enabled again afterwards. When the dialog ends it receives
//   WM_DESTROY and WM_NCDESTROY, and it and its controls leave the table. A procedure that calls
//   EndDialog during WM_INITDIALOG ends the dialog before the host sees it.
//   The dialog manager's own handling: WM_CLOSE that the procedure does not handle becomes
//   WM_COMMAND IDCANCEL; WM_SETTEXT/WM_GETTEXT/WM_SETICON on a dialog set and read its title and
//   icon.
//
// Controls and notifications (as Win32 sends them, to the dialog procedure as WM_COMMAND with
// MAKEWPARAM(id, code) and the control's handle):
//   - Edit: WM_SETTEXT (SetWindowTextW, SetDlgItemTextW) sends EN_CHANGE; typing (a host's user)
//     also does. EM_SETLIMITTEXT limits what a user can type, not what the program sets. ES_NUMBER
//     drops typed characters that are not digits; ES_READONLY refuses typing.
//   - Button: BM_CLICK on an enabled button toggles an auto check box (BS_AUTOCHECKBOX), checks an
//     auto radio button, then sends BN_CLICKED. BM_SETCHECK (CheckDlgButton) sends nothing.
//   - Combo box (drop-down list): CB_SETCURSEL and CB_ADDSTRING send nothing; a user's choice
//     sends CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP and CBN_SELENDOK, in this order. CBS_SORT
//     inserts CB_ADDSTRING items in case-insensitive order. The window text of a drop-down list is
//     the selected item's text.
//   - List box: LB_SETCURSEL sends nothing; a user's choice sends LBN_SELCHANGE when the list has
//     LBS_NOTIFY.
//   - Label and group box: text only.
//   Text parameters of messages (lParam of WM_SETTEXT, CB_ADDSTRING, ...) are NUL-terminated UTF-16
//   (`const char16_t*`); buffers of WM_GETTEXT, CB_GETLBTEXT and LB_GETTEXT are `char16_t*`.
//
// Resources
//   LoadStringW, LoadImageW (icon 200) and LoadCursorW read Resources.h. Every resource belongs to
//   GetThisModuleHandle(); another module has none.
//
// Threads
//   The table is shared and locked; a window is used on the thread that showed its dialog.
#pragma once

#include <string>
#include <vector>

#include "base/simba_wstring.h"
#include "win32/DialogHost.h"
#include "win32/Resources.h"
#include "win32/Windows.h"

// --- Errors ---------------------------------------------------------------------------------
// The last error of this thread, set by the calls below when they fail.
DWORD GetLastError();
void SetLastError(DWORD code);

// --- Dialogs --------------------------------------------------------------------------------
// Runs dialog `templateId` of `module` modally over `owner` and returns the value given to
// EndDialog. -1 when the dialog cannot be shown: no such template (ERROR_RESOURCE_NAME_NOT_FOUND),
// no procedure (ERROR_INVALID_PARAMETER), or a host that shows nothing (ERROR_NO_DIALOG_HOST).
INT_PTR DialogBoxParamW(HINSTANCE module, const char16_t* templateName, HWND owner, DLGPROC proc, LPARAM param);
// Ends the modal dialog `dialog` with `result`; it closes once its procedure returns.
BOOL EndDialog(HWND dialog, INT_PTR result);
// True once EndDialog was called for `dialog` (or it is gone).
bool IsDialogEnded(HWND dialog);
// The template id of a dialog window; 0 for anything else.
int GetDialogTemplateId(HWND dialog);
// The innermost modal dialog of this thread, or null.
HWND GetActiveDialog();
// A dialog's controls in template order (the order of its template's controls); empty for anything else.
std::vector<HWND> GetDialogControls(HWND dialog);

// --- Windows --------------------------------------------------------------------------------
BOOL IsWindow(HWND window);
// The control with `id` in `dialog` (the first in template order when two share it), or null.
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
// A control's dialog; null for a dialog.
HWND GetParent(HWND window);
// GW_OWNER: a dialog's owner inside the layer (null when it has none or a foreign one).
HWND GetWindow(HWND window, UINT command);
HWND GetDesktopWindow();
// The control's kind; false when `control` is not a control.
bool GetControlKind(HWND control, Simba::Win32::ControlKind& kind);
DWORD GetWindowStyle(HWND window);
// The previous state: TRUE when the window was disabled before.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
// SW_HIDE or SW_SHOW; returns whether it was visible before.
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL SetWindowTextW(HWND window, const Simba::Support::simba_wstring& text);
// The window's text; empty (and ERROR_INVALID_WINDOW_HANDLE) for a value that is not a window.
Simba::Support::simba_wstring GetWindowTextW(HWND window);
int GetWindowTextLengthW(HWND window);
// Rectangles in pixels. Dialog units are mapped with the base units of "MS Shell Dlg" 8 (6 × 13
// pixels for 4 × 8 units).
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL MapDialogRect(HWND dialog, RECT* rect);

// --- Messages -------------------------------------------------------------------------------
// Sends `message` to `window`: a dialog's procedure (and the dialog manager's defaults), or a
// control's built-in behaviour. 0 for a value that is not a window.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextW(HWND dialog, int id, const Simba::Support::simba_wstring& text);
// The control's text (not trimmed); empty when there is no such control.
Simba::Support::simba_wstring GetDlgItemTextW(HWND dialog, int id);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// The items of a combo box or list box.
std::vector<Simba::Support::simba_wstring> GetListItems(HWND control);

// --- Window properties ----------------------------------------------------------------------
BOOL SetPropW(HWND window, const Simba::Support::simba_wstring& name, HANDLE data);
// Null when absent or when `window` is not a window.
HANDLE GetPropW(HWND window, const Simba::Support::simba_wstring& name);
HANDLE RemovePropW(HWND window, const Simba::Support::simba_wstring& name);

// --- Message boxes --------------------------------------------------------------------------
// Shown by the host; the button chosen, or 0 when no box can be shown.
int MessageBoxW(HWND owner, const Simba::Support::simba_wstring& text, const Simba::Support::simba_wstring& caption,
                UINT type);

// --- Resources ------------------------------------------------------------------------------
// Copies string `id` of `module` into `buffer` (at most size - 1 units and a NUL) and returns the
// units copied; 0 when there is no such string (or no room). With size 0 the buffer receives a
// pointer to the read-only text (`const char16_t*` written through `buffer` as a pointer) and the
// full length is returned, as Win32 does.
int LoadStringW(HINSTANCE module, UINT id, char16_t* buffer, int size);
// Icon `name` (MAKEINTRESOURCEW(200)) of `module` as an opaque handle; null when absent.
HANDLE LoadImageW(HINSTANCE module, const char16_t* name, UINT type, int cx, int cy, UINT flags);
// A system cursor (null module, MAKEINTRESOURCEW(IDC_WAIT) or IDC_ARROW); null when unknown.
HCURSOR LoadCursorW(HINSTANCE module, const char16_t* name);
// Sets this thread's cursor; returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
int GetSystemMetrics(int index);

namespace Simba {
namespace Win32 {

// What a user does, for hosts. Each acts only on a live, enabled and visible control of the
// innermost modal dialog of this thread, and otherwise refuses: it returns false and says why in
// `why`. Notifications follow the rules above.
// Replaces the edit's text as typed (limit and ES_NUMBER applied); one EN_CHANGE.
bool UserType(HWND control, const Simba::Support::simba_wstring& text, std::string& why);
// Clicks a button, check box or radio button (BM_CLICK).
bool UserClick(HWND control, std::string& why);
// Chooses item `index` of a combo box or list box.
bool UserChoose(HWND control, int index, std::string& why);
// The system close of a dialog (WM_CLOSE; unhandled, it becomes IDCANCEL).
bool UserClose(HWND dialog, std::string& why);

}  // namespace Win32
}  // namespace Simba
