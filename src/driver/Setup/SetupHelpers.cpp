/*
 * Gives the setup dialogs one place for message boxes, window placement, control texts and
 * cursors. Exceptions are turned into text by GetSetupMessage before ShowSetupError displays them.
 * The text readers answer a missing control, a missing selection or a failed message with an empty
 * text, whereas a cursor that cannot be loaded raises an exception.
 */
#include "Setup/SetupHelpers.h"

#include "Setup/KSetupException.h"
#include "dsi/DSIMessageSource.h"
#include "win32/Dialogs.h"
#include "win32/RegistryIni.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

void ShowSetupError(HWND owner, const simba_wstring& text) {
    MessageBoxW(owner, text, LoadCaptionString(111), MB_OK | MB_ICONWARNING);
}

void ShowErrorException(HWND owner, const Simba::Support::ErrorException& e) { ShowSetupError(owner, GetSetupMessage(e)); }

simba_wstring GetSetupMessage(const Simba::Support::ErrorException& e) {
    // Built anew for each call, so no state is shared; the vendor name and message file have to be
    // set before GetMessage looks up the key.
    Simba::DSI::DSIMessageSource source;
    source.SetVendorName("Kelvane");
    source.RegisterMessages("KMessages", KELVANE_COMPONENT_ID, "KelvaneODBC");
    return source.GetMessage(e.GetComponentId(), e.GetMessageKey(), e.GetParameters());
}

void CenterDialog(HWND dialog) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    RECT ref, self, desk;
    // Falls back to the desktop rectangle when there is no owner or its rectangle cannot be read.
    if (!owner || !GetWindowRect(owner, &ref)) GetWindowRect(GetDesktopWindow(), &ref);
    if (!GetWindowRect(dialog, &self)) return;
    GetWindowRect(GetDesktopWindow(), &desk);
    long width = self.right - self.left, height = self.bottom - self.top;
    // Centre of the reference minus half the width: an owner from 100 to 500 and a width of 200
    // give (600 - 200) / 2 = 200, so the dialog spans 200 to 400.
    long x = (ref.left + ref.right - width) / 2;
    long y = (ref.top + ref.bottom - height) / 2;
    // Pulls the dialog back inside the desktop. With a desktop from 0 to 1920, x = 1750 and a
    // width of 300 would end at 2050, so x becomes 1620.
    if (x < desk.left) x = desk.left;
    else if (x + width > desk.right) x = desk.right - width;
    if (y < desk.top) y = desk.top;
    else if (y + height > desk.bottom) y = desk.bottom - height;
    MoveWindow(dialog, static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height), TRUE);
}

void SetDialogIcon(HWND dialog) {
    HANDLE icon = LoadImageW(GetSetupModuleHandle(), MAKEINTRESOURCEW(200), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
    if (icon) SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

simba_wstring GetDialogItemRawText(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    // A missing control and an empty one give the same result, so callers cannot tell them apart.
    if (!c || GetWindowTextLengthW(c) <= 0) return simba_wstring();
    return GetWindowTextW(c);
}

simba_wstring GetDialogItemText(HWND dialog, int id) { return GetDialogItemRawText(dialog, id).Trim(); }

void SetDialogItemText(HWND dialog, int id, const simba_wstring& text) { SetDlgItemTextW(dialog, id, text); }

namespace {
// Loads a predefined system cursor, hence the null module handle. On failure the current cursor
// stays and the system error number becomes the message parameter.
void SetSystemCursor(int id) {
    HCURSOR c = LoadCursorW(nullptr, MAKEINTRESOURCEW(id));
    if (!c) {
        throw Simba::Support::ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KCursorResourceError",
                                             {simba_wstring(std::to_string(GetLastError()))});
    }
    SetCursor(c);
}
}  // namespace

void SetWaitCursor() { SetSystemCursor(IDC_WAIT); }
void SetArrowCursor() { SetSystemCursor(IDC_ARROW); }

simba_wstring GetListBoxItemText(HWND dialog, int id, int index) {
    LRESULT len = SendDlgItemMessageW(dialog, id, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (len <= 0) return simba_wstring();
    // The length excludes the terminating null that LB_GETTEXT also writes, hence one more unit: a
    // text of 5 needs 6. A bad index gives a negative length and has already returned above.
    std::u16string buffer(static_cast<std::size_t>(len) + 1, u'\0');
    LRESULT got = SendDlgItemMessageW(dialog, id, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&buffer[0]));
    return got > 0 ? simba_wstring(buffer.data(), static_cast<std::size_t>(got)) : simba_wstring();
}

simba_wstring GetComboBoxSelection(HWND dialog, int id) {
    LRESULT sel = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives a negative value when nothing is selected; used as an index it would turn
    // into a huge unsigned number.
    if (sel < 0) return simba_wstring();
    LRESULT len = SendDlgItemMessageW(dialog, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
    if (len <= 0) return simba_wstring();
    std::u16string buffer(static_cast<std::size_t>(len) + 1, u'\0');
    LRESULT got = SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&buffer[0]));
    return got > 0 ? simba_wstring(buffer.data(), static_cast<std::size_t>(got)).Trim() : simba_wstring();
}

bool AskQuestion(HWND owner, const simba_wstring& title, const simba_wstring& text, UINT iconFlags, bool yesNo) {
    int answer = MessageBoxW(owner, text, title, iconFlags | (yesNo ? MB_YESNO : MB_OKCANCEL));
    // Only the agreeing button gives true; No, Cancel and a box that could not be shown all give
    // false.
    return yesNo ? answer == IDYES : answer == IDOK;
}

}  // namespace KelvaneODBC
