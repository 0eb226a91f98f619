/*
 * Keeps dialogs, controls and the desktop as records in a table keyed by handle, and answers a
 * subset of the Win32 dialog API from those records. DialogBoxParamW builds a dialog from its
 * template, pushes it on the thread's modal stack, sends WM_INITDIALOG and leaves the loop to the
 * host until EndDialog marks the dialog ended. SendMessageW is a direct call: dialogs pass
 * messages to their procedure first, controls act themselves and report back with WM_COMMAND. A
 * host feeds in what the person does through the User functions, which accept only the innermost
 * dialog. The table and the host are shared by the process under a mutex each; last error, modal
 * stack and cursor belong to the thread.
 */
#include "win32/Dialogs.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

using Simba::Support::simba_wstring;
using Simba::Win32::ControlKind;
using Simba::Win32::DialogHost;

namespace {

// One record type serves all three sorts of window. A dialog or the desktop keeps the default
// kind, Label, so code that needs a real control must test isDialog and isDesktop before it trusts
// kind.
struct Window {
    HWND handle = nullptr;
    bool isDialog = false;
    bool isDesktop = false;
    HWND parent = nullptr;  // a control's dialog
    HWND owner = nullptr;   // a dialog's owner inside the layer
    int id = 0;
    int templateId = 0;
    ControlKind kind = ControlKind::Label;
    DWORD style = 0;
    simba_wstring text;
    bool enabled = true;
    bool visible = true;
    // For a control this is relative to its dialog; GetWindowRect adds the dialog's corner.
    RECT rect;
    // Edit.
    std::size_t limit = 30000;
    // Buttons.
    UINT check = BST_UNCHECKED;
    // Combo and list boxes.
    std::vector<simba_wstring> items;
    // Runs parallel to items: each insert, delete and reset must change both, or the data slides
    // to the wrong item.
    std::vector<LPARAM> itemData;
    // -1 means nothing is selected; otherwise an index into items, adjusted when items before it
    // come or go.
    int selection = -1;
    // Dialog.
    DLGPROC proc = nullptr;
    // Only a mark that the modal loop should stop; the window stays in the table until
    // DialogBoxParamW unwinds.
    bool ended = false;
    INT_PTR result = 0;
    HICON smallIcon = nullptr, bigIcon = nullptr;
    std::vector<HWND> children;
    std::map<simba_wstring, HANDLE, Simba::Support::CaseInsensitiveLess> props;
};
using WindowPtr = std::shared_ptr<Window>;

// Guards the table and the handle counter, not the fields of a Window. It is released before any
// procedure runs, because a procedure calls back into functions that take it again and std::mutex
// is not recursive.
std::mutex g_tableMutex;
std::unordered_map<std::uintptr_t, WindowPtr> g_table;
// Only ever grows, so a handle kept after its window is gone fails the lookup instead of reaching
// a newer window.
std::uintptr_t g_nextHandle = 0x10000;
HWND g_desktop = nullptr;

thread_local DWORD t_lastError = ERROR_SUCCESS;
// Innermost dialog last. User input is accepted for that one alone.
thread_local std::vector<HWND> t_modalStack;
thread_local HCURSOR t_cursor = nullptr;

std::mutex g_hostMutex;
// Null until the first GetDialogHost or SetDialogHost call, which fill in NoDialogHost when there
// is nothing better.
std::shared_ptr<DialogHost> g_host;

std::uintptr_t Key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

// The handle is a number dressed as a pointer (the first is 0x10004) and must not be dereferenced;
// Find is the way back to the record.
HWND AddWindow(const WindowPtr& w) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_nextHandle += 4;
    w->handle = reinterpret_cast<HWND>(g_nextHandle);
    g_table[g_nextHandle] = w;
    return w->handle;
}

// The window behind `h`; null (and ERROR_INVALID_WINDOW_HANDLE) when `h` is not a live window.
WindowPtr Find(HWND h) {
    // A null handle fails like an unknown one. The shared pointer returned on success keeps the
    // record alive even if the window leaves the table while the caller still works on it.
    if (h != nullptr) {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        auto it = g_table.find(Key(h));
        if (it != g_table.end()) return it->second;
    }
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
}

// Drops the table's reference only; code that already holds the WindowPtr can finish with it.
void RemoveWindow(HWND h) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_table.erase(Key(h));
}

// The desktop's record is made on first use. call_once makes threads that race here share one
// record and wait until its handle is set.
HWND Desktop() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto w = std::make_shared<Window>();
        w->isDesktop = true;
        g_desktop = AddWindow(w);
    });
    return g_desktop;
}

// The message parameter carries a pointer to NUL-terminated UTF-16; null is read as the empty
// string.
std::u16string Utf16Arg(LPARAM p) {
    const char16_t* s = reinterpret_cast<const char16_t*>(p);
    return s ? std::u16string(s) : std::u16string();
}

// Copies `text` into a buffer of `size` units with a NUL; returns the units copied.
LRESULT CopyOut(const std::u16string& text, char16_t* buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    // One unit is kept for the NUL: "Server" into a buffer of 4 becomes "Ser" and the result is 3.
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return static_cast<LRESULT>(n);
}

// Dialog units to pixels with the base units of "MS Shell Dlg" 8.
long UnitsX(long x) { return x * 6 / 4; }
// Integer division drops the fraction: 10 units are 15 pixels across (60 / 4) but 16 down (130 /
// 8).
long UnitsY(long y) { return y * 13 / 8; }

// The procedure has run by the time this returns, so callers store the new state first and let the
// procedure read it. The id is cut to 16 bits to share wParam with the code: id -1 arrives as
// 65535.
LRESULT Notify(const WindowPtr& control, WORD code) {
    WindowPtr dialog = Find(control->parent);
    if (!dialog) return 0;
    return SendMessageW(dialog->handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->id), code),
                        reinterpret_cast<LPARAM>(control->handle));
}

bool IsList(const WindowPtr& w) { return w->kind == ControlKind::ComboBox || w->kind == ControlKind::ListBox; }

// Inserts at `at`, or for a negative `at` at the sorted place or the end, depending on the style.
// An explicit position is taken as given even in a sorted list.
LRESULT InsertItem(Window& w, int at, const simba_wstring& item) {
    bool sorted = (w.kind == ControlKind::ComboBox && (w.style & CBS_SORT)) ||
                  (w.kind == ControlKind::ListBox && (w.style & LBS_SORT));
    std::size_t pos;
    if (at < 0 && sorted) {
        // The binary search relies on the items being in order already. Into "alpha", "gamma" the
        // item "beta" goes at 1; an item equal to one present goes after it.
        pos = static_cast<std::size_t>(
            std::upper_bound(w.items.begin(), w.items.end(), item,
                             [](const simba_wstring& a, const simba_wstring& b) { return a.Compare(b, false) < 0; }) -
            w.items.begin());
    } else if (at < 0) {
        pos = w.items.size();
    } else if (static_cast<std::size_t>(at) > w.items.size()) {
        // A position equal to the size is still accepted and appends; only beyond that is an
        // error.
        return CB_ERR;
    } else {
        pos = static_cast<std::size_t>(at);
    }
    w.items.insert(w.items.begin() + static_cast<long>(pos), item);
    w.itemData.insert(w.itemData.begin() + static_cast<long>(pos), 0);
    // Keeps the same item selected: with item 2 selected, an insert at 1 makes it 3. No selection
    // (-1) is below every position and stays.
    if (w.selection >= static_cast<int>(pos)) ++w.selection;
    return static_cast<LRESULT>(pos);
}

// Looks for an item from the one after `start`, wrapping round, so `start` itself is tried last.
LRESULT FindItem(const Window& w, WPARAM start, const std::u16string& what, bool exact) {
    int n = static_cast<int>(w.items.size());
    if (n == 0) return CB_ERR;
    // Callers pass -1 through the unsigned WPARAM to search from the top; the signed cast brings
    // it back.
    int first = static_cast<int>(static_cast<std::intptr_t>(start));
    if (first < -1 || first >= n) first = -1;
    simba_wstring needle(what);
    // With 3 items and first = 1 the order is 2, 0, 1; with first = -1 it is 0, 1, 2.
    for (int k = 1; k <= n; ++k) {
        int i = (first + k) % n;
        const simba_wstring& item = w.items[static_cast<std::size_t>(i)];
        if (exact ? item.IsEqual(needle, false) : item.StartsWith(needle, false)) return i;
    }
    return CB_ERR;
}

// Maps the message to an operation common to both kinds of list, then applies it to items,
// itemData and selection. Nothing here notifies the dialog: changes made by the program are
// silent, and only UserChoose sends selection notices.
LRESULT ListMessage(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    bool combo = w->kind == ControlKind::ComboBox;
    int count = static_cast<int>(w->items.size());
    int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
    auto valid = [&](int i) { return i >= 0 && i < count; };
    // The combo and list box messages differ only in their numbers.
    enum Op { ADD, INSERT, DELETE_, RESET, SETSEL, GETSEL, GETTEXT, GETLEN, COUNT, FINDEXACT, SELECTSTR, SETDATA, GETDATA, NONE };
    // A message without a case below stays NONE and is answered with 0.
    Op op = NONE;
    if (combo) {
        switch (msg) {
        case CB_ADDSTRING: op = ADD; break;
        case CB_INSERTSTRING: op = INSERT; break;
        case CB_DELETESTRING: op = DELETE_; break;
        case CB_RESETCONTENT: op = RESET; break;
        case CB_SETCURSEL: op = SETSEL; break;
        case CB_GETCURSEL: op = GETSEL; break;
        case CB_GETLBTEXT: op = GETTEXT; break;
        case CB_GETLBTEXTLEN: op = GETLEN; break;
        case CB_GETCOUNT: op = COUNT; break;
        case CB_FINDSTRINGEXACT: op = FINDEXACT; break;
        case CB_SELECTSTRING: op = SELECTSTR; break;
        case CB_SETITEMDATA: op = SETDATA; break;
        case CB_GETITEMDATA: op = GETDATA; break;
        default: break;
        }
    } else {
        switch (msg) {
        case LB_ADDSTRING: op = ADD; break;
        case LB_INSERTSTRING: op = INSERT; break;
        case LB_DELETESTRING: op = DELETE_; break;
        case LB_RESETCONTENT: op = RESET; break;
        case LB_SETCURSEL: op = SETSEL; break;
        case LB_GETCURSEL: op = GETSEL; break;
        case LB_GETTEXT: op = GETTEXT; break;
        case LB_GETTEXTLEN: op = GETLEN; break;
        case LB_GETCOUNT: op = COUNT; break;
        case LB_FINDSTRINGEXACT: op = FINDEXACT; break;
        default: break;
        }
    }
    switch (op) {
    // -1 lets InsertItem choose the place by the sort style.
    case ADD: return InsertItem(*w, -1, Utf16Arg(lParam));
    // A negative index is turned into the count here, because InsertItem would take it as a
    // request to sort.
    case INSERT: return InsertItem(*w, index < 0 ? count : index, Utf16Arg(lParam));
    case DELETE_:
        if (!valid(index)) return CB_ERR;
        w->items.erase(w->items.begin() + index);
        w->itemData.erase(w->itemData.begin() + index);
        // Deleting the selected item leaves none selected; deleting one before it moves the index
        // down, so 3 becomes 2 when item 1 goes.
        if (w->selection == index) w->selection = -1;
        else if (w->selection > index) --w->selection;
        return static_cast<LRESULT>(w->items.size());
    case RESET:
        w->items.clear();
        w->itemData.clear();
        w->selection = -1;
        return 0;
    case SETSEL:
        // An index out of range clears the selection and reports CB_ERR.
        w->selection = valid(index) ? index : -1;
        return valid(index) ? index : CB_ERR;
    case GETSEL: return w->selection;
    case GETTEXT:
        if (!valid(index)) return CB_ERR;
        // The message carries no buffer size, so the caller must have room for the whole item and
        // a NUL, as measured with the length message.
        return CopyOut(w->items[static_cast<std::size_t>(index)].GetU16(), reinterpret_cast<char16_t*>(lParam),
                       w->items[static_cast<std::size_t>(index)].GetLength() + 1);
    case GETLEN: return valid(index) ? static_cast<LRESULT>(w->items[static_cast<std::size_t>(index)].GetLength()) : CB_ERR;
    case COUNT: return count;
    case FINDEXACT: return FindItem(*w, wParam, Utf16Arg(lParam), true);
    case SELECTSTR: {
        LRESULT i = FindItem(*w, wParam, Utf16Arg(lParam), false);
        // A miss leaves the former selection in place.
        if (i != CB_ERR) w->selection = static_cast<int>(i);
        return i;
    }
    case SETDATA:
        if (!valid(index)) return CB_ERR;
        w->itemData[static_cast<std::size_t>(index)] = lParam;
        return 0;
    case GETDATA: return valid(index) ? w->itemData[static_cast<std::size_t>(index)] : CB_ERR;
    case NONE: break;
    }
    return 0;
}

// The text a window shows: for a combo box the selected item, or empty when none is selected; for
// the others their own text.
simba_wstring TextOf(const Window& w) {
    if (w.kind == ControlKind::ComboBox && !w.isDialog) {
        return w.selection >= 0 ? w.items[static_cast<std::size_t>(w.selection)] : simba_wstring();
    }
    return w.text;
}

// Handles the text messages for every kind of control first, then the messages that belong to one
// kind.
LRESULT ControlMessage(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT:
        w->text = simba_wstring(Utf16Arg(lParam));
        // Sent when the program sets the text too, not only for typing, so a procedure that sets
        // this edit's text while handling EN_CHANGE is entered again within that call.
        if (w->kind == ControlKind::Edit) Notify(w, EN_CHANGE);
        return TRUE;
    case WM_GETTEXT: return CopyOut(TextOf(*w).GetU16(), reinterpret_cast<char16_t*>(lParam), wParam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(TextOf(*w).GetLength());
    default: break;
    }
    switch (w->kind) {
    case ControlKind::Edit:
        // Zero asks for practically no limit. The limit binds what UserType enters; WM_SETTEXT may
        // store a longer text.
        if (msg == EM_SETLIMITTEXT) w->limit = wParam == 0 ? 0x7FFFFFFE : wParam;
        if (msg == EM_GETLIMITTEXT) return static_cast<LRESULT>(w->limit);
        if (msg == EM_SETREADONLY) {
            w->style = wParam ? (w->style | ES_READONLY) : (w->style & ~ES_READONLY);
            return TRUE;
        }
        return 0;
    case ControlKind::Button:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        if (msg == BM_GETCHECK) return static_cast<LRESULT>(w->check);
        if (msg == BM_SETCHECK) {
            // Setting the state from the program sends no BN_CLICKED, unlike BM_CLICK.
            w->check = static_cast<UINT>(wParam);
            return 0;
        }
        if (msg == BM_CLICK) {
            if (!w->enabled) return 0;
            // The low four bits of the style hold the button type. An automatic check box flips
            // itself; any other check box keeps its state and leaves the change to the procedure.
            if (w->kind == ControlKind::CheckBox && (w->style & 0xF) == BS_AUTOCHECKBOX) {
                w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            } else if (w->kind == ControlKind::RadioButton) {
                w->check = BST_CHECKED;
            }
            // Comes after the change above, so the procedure reads the new check state.
            Notify(w, BN_CLICKED);
        }
        return 0;
    case ControlKind::ComboBox:
    case ControlKind::ListBox: return ListMessage(w, msg, wParam, lParam);
    default: return 0;
    }
}

// The procedure sees every message first, and a nonzero answer from it is also the result the
// sender gets. The defaults below run only when it returns 0.
LRESULT DialogMessage(const WindowPtr& d, UINT msg, WPARAM wParam, LPARAM lParam) {
    INT_PTR handled = d->proc ? d->proc(d->handle, msg, wParam, lParam) : FALSE;
    // No default follows WM_INITDIALOG; the procedure's answer is returned as it is, even 0.
    if (msg == WM_INITDIALOG) return handled;
    if (handled) return handled;
    // The dialog manager's defaults for what the procedure left alone.
    switch (msg) {
    case WM_CLOSE:
        // Closing is turned into a press of Cancel and ends nothing itself: the procedure has to
        // call EndDialog. A dialog without a Cancel button still gets the command, with a null
        // control handle.
        SendMessageW(d->handle, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d->handle, IDCANCEL)));
        return 0;
    case WM_SETTEXT: d->text = simba_wstring(Utf16Arg(lParam)); return TRUE;
    case WM_GETTEXT: return CopyOut(d->text.GetU16(), reinterpret_cast<char16_t*>(lParam), wParam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(d->text.GetLength());
    case WM_SETICON: {
        // Any value other than ICON_SMALL means the big icon. The icon replaced goes back to the
        // sender, who can restore it.
        HICON& slot = wParam == ICON_SMALL ? d->smallIcon : d->bigIcon;
        HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: return reinterpret_cast<LRESULT>(wParam == ICON_SMALL ? d->smallIcon : d->bigIcon);
    default: return 0;
    }
}

// Both messages go out while the dialog and its controls are still in the table, so the procedure
// can read its controls and take back its properties. Removed first, the dialog could no longer be
// found by SendMessageW.
void DestroyDialog(const WindowPtr& d) {
    SendMessageW(d->handle, WM_DESTROY, 0, 0);
    SendMessageW(d->handle, WM_NCDESTROY, 0, 0);
    for (HWND c : d->children) RemoveWindow(c);
    RemoveWindow(d->handle);
}

// Refuses user input to anything but an enabled, visible control of the innermost dialog.
WindowPtr UserTarget(HWND control, std::string& why) {
    WindowPtr w = Find(control);
    if (!w) {
        why = "not a window";
        return nullptr;
    }
    HWND dialog = w->isDialog ? w->handle : w->parent;
    // The stack is the calling thread's own: a dialog covered by a nested one is refused, and so
    // is input sent from a thread other than the one that shows the dialog.
    if (t_modalStack.empty() || t_modalStack.back() != dialog) {
        why = "the window is not in the active dialog";
        return nullptr;
    }
    if (!w->isDialog && !w->enabled) {
        why = "control " + std::to_string(w->id) + " is disabled";
        return nullptr;
    }
    if (!w->isDialog && !w->visible) {
        why = "control " + std::to_string(w->id) + " is hidden";
        return nullptr;
    }
    return w;
}

}  // namespace

namespace Simba {
namespace Win32 {

// Callers get a share of the host, so it stays alive while they use it even if another one is
// installed meanwhile.
std::shared_ptr<DialogHost> GetDialogHost() {
    std::lock_guard<std::mutex> lock(g_hostMutex);
    if (!g_host) g_host = std::make_shared<NoDialogHost>();
    return g_host;
}

// The result is never null, so it can be handed back later to restore the former state.
std::shared_ptr<DialogHost> SetDialogHost(std::shared_ptr<DialogHost> host) {
    std::lock_guard<std::mutex> lock(g_hostMutex);
    std::shared_ptr<DialogHost> previous = g_host ? g_host : std::make_shared<NoDialogHost>();
    g_host = host ? std::move(host) : std::make_shared<NoDialogHost>();
    return previous;
}

bool CanShowDialogs() { return GetDialogHost()->CanShowDialogs(); }

// Replaces the whole text of the edit, rather than adding to it, and sends one EN_CHANGE for the
// lot.
bool UserType(HWND control, const simba_wstring& text, std::string& why) {
    WindowPtr w = UserTarget(control, why);
    if (!w) return false;
    if (w->kind != ControlKind::Edit) {
        why = "control " + std::to_string(w->id) + " is not an edit";
        return false;
    }
    if (w->style & ES_READONLY) {
        why = "control " + std::to_string(w->id) + " is read-only";
        return false;
    }
    std::u16string typed;
    for (char16_t c : text.GetU16()) {
        // Characters refused by a number field are skipped before the limit is checked and do not
        // count towards it: "1a2b3" with a limit of 2 gives "12".
        if ((w->style & ES_NUMBER) && (c < u'0' || c > u'9')) continue;
        if (typed.size() >= w->limit) break;
        typed.push_back(c);
    }
    w->text = simba_wstring(typed);
    Notify(w, EN_CHANGE);
    return true;
}

bool UserClick(HWND control, std::string& why) {
    WindowPtr w = UserTarget(control, why);
    if (!w) return false;
    if (w->kind != ControlKind::Button && w->kind != ControlKind::CheckBox && w->kind != ControlKind::RadioButton) {
        why = "control " + std::to_string(w->id) + " is not a button";
        return false;
    }
    // Takes the same path as a click made by the program, so check state and BN_CLICKED come from
    // ControlMessage.
    SendMessageW(control, BM_CLICK, 0, 0);
    return true;
}

bool UserChoose(HWND control, int index, std::string& why) {
    WindowPtr w = UserTarget(control, why);
    if (!w) return false;
    if (!IsList(w)) {
        why = "control " + std::to_string(w->id) + " is not a list";
        return false;
    }
    if (index < 0 || index >= static_cast<int>(w->items.size())) {
        why = "control " + std::to_string(w->id) + " has no item " + std::to_string(index);
        return false;
    }
    // Taken before the selection is overwritten. Choosing item 2 when it is selected already sends
    // a combo box's other three notices but no CBN_SELCHANGE.
    bool changed = w->selection != index;
    if (w->kind == ControlKind::ComboBox) {
        Notify(w, CBN_DROPDOWN);
        // Stored before CBN_SELCHANGE, so the procedure reads the new item when it asks for the
        // selection.
        w->selection = index;
        if (changed) Notify(w, CBN_SELCHANGE);
        Notify(w, CBN_CLOSEUP);
        Notify(w, CBN_SELENDOK);
    } else {
        w->selection = index;
        // A list box reports the change only if its style asks for notices.
        if (changed && (w->style & LBS_NOTIFY)) Notify(w, LBN_SELCHANGE);
    }
    return true;
}

bool UserClose(HWND dialog, std::string& why) {
    WindowPtr w = UserTarget(dialog, why);
    if (!w) return false;
    if (!w->isDialog) {
        why = "not a dialog";
        return false;
    }
    // The procedure may decline to end the dialog, so true means that the request was delivered,
    // not that the dialog is closing.
    SendMessageW(dialog, WM_CLOSE, 0, 0);
    return true;
}

}  // namespace Win32
}  // namespace Simba

// Nothing here resets the code on success, so it has meaning only right after a call that failed.
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// Runs a modal dialog from start to end on the calling thread and returns EndDialog's result, or
// -1 with the last error set when it cannot start.
INT_PTR DialogBoxParamW(HINSTANCE module, const char16_t* templateName, HWND owner, DLGPROC proc, LPARAM param) {
    // The name is a numeric template id carried in the pointer. A value above 0xFFFF would be a
    // real string, which is not looked up and fails as not found.
    std::uintptr_t nameValue = reinterpret_cast<std::uintptr_t>(templateName);
    const Simba::Win32::DialogTemplate* tpl =
        module == Simba::Win32::GetThisModuleHandle() && nameValue <= 0xFFFF
            ? Simba::Win32::FindDialogTemplate(static_cast<int>(nameValue))
            : nullptr;
    if (!tpl) {
        t_lastError = ERROR_RESOURCE_NAME_NOT_FOUND;
        return -1;
    }
    if (!proc) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return -1;
    }
    // Held for the whole call, so a host installed meanwhile takes effect with the next dialog
    // only.
    std::shared_ptr<DialogHost> host = Simba::Win32::GetDialogHost();
    if (!host->CanShowDialogs()) {
        t_lastError = ERROR_NO_DIALOG_HOST;
        return -1;
    }

    auto d = std::make_shared<Window>();
    d->isDialog = true;
    d->templateId = tpl->id;
    d->style = DS_MODALFRAME;
    d->text = simba_wstring(tpl->caption);
    d->proc = proc;
    // A foreign owner (not in the table) counts as none.
    WindowPtr ownerWindow = owner ? Find(owner) : nullptr;
    // An owner that is a control stands for the dialog it sits in; the desktop has no parent and
    // ends up as no owner.
    if (ownerWindow && !ownerWindow->isDialog) ownerWindow = Find(ownerWindow->parent);
    d->owner = ownerWindow ? ownerWindow->handle : nullptr;
    d->rect.right = UnitsX(tpl->cx);
    d->rect.bottom = UnitsY(tpl->cy);
    // Registered before its controls, because each of them stores the dialog's handle as its
    // parent.
    HWND dialog = AddWindow(d);
    for (const Simba::Win32::ControlTemplate& ct : tpl->controls) {
        auto c = std::make_shared<Window>();
        c->parent = dialog;
        c->id = ct.id;
        c->kind = ct.kind;
        c->style = ct.style;
        c->text = simba_wstring(ct.text);
        c->enabled = (ct.style & WS_DISABLED) == 0;
        c->rect.left = UnitsX(ct.x);
        c->rect.top = UnitsY(ct.y);
        // The width is converted on its own, so it does not vary with the position: x = 7 and cx =
        // 7 give 10 to 20, where converting the right edge, 14, would give 21.
        c->rect.right = c->rect.left + UnitsX(ct.cx);
        c->rect.bottom = c->rect.top + UnitsY(ct.cy);
        d->children.push_back(AddWindow(c));
    }

    // Remembered so that an owner which was disabled before this dialog is still disabled after
    // it.
    bool ownerWasEnabled = ownerWindow && ownerWindow->enabled;
    if (ownerWindow) ownerWindow->enabled = false;
    // On the stack before WM_INITDIALOG, so GetActiveDialog already names this dialog while the
    // procedure sets it up.
    t_modalStack.push_back(dialog);
    // Undoes the set-up however the function is left, an exception from the procedure or the host
    // included. The dialog leaves the stack first, so during WM_DESTROY the active dialog is
    // already the outer one; the owner is enabled last.
    struct Cleanup {
        WindowPtr d, owner;
        bool ownerWasEnabled;
        ~Cleanup() {
            t_modalStack.erase(std::remove(t_modalStack.begin(), t_modalStack.end(), d->handle), t_modalStack.end());
            DestroyDialog(d);
            if (owner && ownerWasEnabled) owner->enabled = true;
        }
    } cleanup{d, ownerWindow, ownerWasEnabled};

    // The first enabled tab stop in template order, passed to the procedure as wParam; null when
    // there is none.
    HWND firstFocus = nullptr;
    for (HWND c : d->children) {
        WindowPtr cw = Find(c);
        if (cw && (cw->style & WS_TABSTOP) && cw->enabled) {
            firstFocus = c;
            break;
        }
    }
    SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstFocus), param);
    // The procedure may call EndDialog while it handles WM_INITDIALOG; the host then never sees
    // the dialog.
    if (!d->ended) host->RunModal(dialog);
    if (!d->ended) {
        // A host must end the dialog before it returns; one that does not gets 0.
        d->ended = true;
        d->result = 0;
    }
    // Copied before the cleanup runs, so an EndDialog call made during WM_DESTROY no longer
    // changes what the caller gets.
    return d->result;
}

// Marks the dialog and returns at once, with the window still usable; the host notices through
// IsDialogEnded. A second call replaces the first result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    WindowPtr d = Find(dialog);
    if (!d || !d->isDialog) {
        t_lastError = ERROR_INVALID_WINDOW_HANDLE;
        return FALSE;
    }
    d->ended = true;
    d->result = result;
    return TRUE;
}

// A handle that is no dialog counts as ended, so a loop waiting on a stale one stops.
bool IsDialogEnded(HWND dialog) {
    WindowPtr d = Find(dialog);
    return !d || !d->isDialog || d->ended;
}

int GetDialogTemplateId(HWND dialog) {
    WindowPtr d = Find(dialog);
    return d && d->isDialog ? d->templateId : 0;
}

HWND GetActiveDialog() { return t_modalStack.empty() ? nullptr : t_modalStack.back(); }

// A copy, in template order, that stays valid after the dialog is gone although its handles do
// not.
std::vector<HWND> GetDialogControls(HWND dialog) {
    WindowPtr d = Find(dialog);
    return d && d->isDialog ? d->children : std::vector<HWND>();
}

// Looks in the table itself instead of calling Find, which leaves the last error untouched.
BOOL IsWindow(HWND window) {
    if (!window) return FALSE;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    return g_table.count(Key(window)) ? TRUE : FALSE;
}

HWND GetDlgItem(HWND dialog, int id) {
    WindowPtr d = Find(dialog);
    if (!d || !d->isDialog) return nullptr;
    // When several controls share an id the first in the template wins; GetDialogControls reaches
    // the others.
    for (HWND c : d->children) {
        WindowPtr w = Find(c);
        if (w && w->id == id) return c;
    }
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
}

int GetDlgCtrlID(HWND control) {
    WindowPtr w = Find(control);
    return w && !w->isDialog ? w->id : 0;
}

// Null for a dialog: its owner is a separate link, read with GetWindow and GW_OWNER.
HWND GetParent(HWND window) {
    WindowPtr w = Find(window);
    return w ? w->parent : nullptr;
}

HWND GetWindow(HWND window, UINT command) {
    WindowPtr w = Find(window);
    if (!w || command != GW_OWNER) return nullptr;
    return w->owner;
}

HWND GetDesktopWindow() { return Desktop(); }

bool GetControlKind(HWND control, ControlKind& kind) {
    WindowPtr w = Find(control);
    // Dialogs and the desktop are turned away because their kind is merely the default.
    if (!w || w->isDialog || w->isDesktop) return false;
    kind = w->kind;
    return true;
}

DWORD GetWindowStyle(HWND window) {
    WindowPtr w = Find(window);
    if (!w) return 0;
    return w->style | (w->enabled ? 0 : WS_DISABLED) | (w->visible ? WS_VISIBLE : 0);
}

namespace {
// Sets one state flag of a window; false for no such window, else `was` holds the former value.
bool ExchangeFlag(HWND window, bool Window::*flag, bool value, bool& was) {
    WindowPtr w = Find(window);
    if (!w) return false;
    was = (*w).*flag;
    (*w).*flag = value;
    return true;
}
}  // namespace

// Returns whether the window was disabled before, not whether the call worked: disabling an
// enabled control gives FALSE. No message is sent to the window.
BOOL EnableWindow(HWND window, BOOL enable) {
    bool wasEnabled = true;
    return ExchangeFlag(window, &Window::enabled, enable != FALSE, wasEnabled) && !wasEnabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    WindowPtr w = Find(window);
    return w && w->enabled ? TRUE : FALSE;
}

// Every command but SW_HIDE shows the window. The result is TRUE when it was visible before.
BOOL ShowWindow(HWND window, int command) {
    bool wasVisible = false;
    return ExchangeFlag(window, &Window::visible, command != SW_HIDE, wasVisible) && wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    WindowPtr w = Find(window);
    if (!w) return FALSE;
    // A control is visible when it and its dialog are.
    if (!w->visible) return FALSE;
    WindowPtr parent = w->parent ? Find(w->parent) : nullptr;
    return !parent || parent->visible ? TRUE : FALSE;
}

BOOL SetWindowTextW(HWND window, const simba_wstring& text) {
    if (!Find(window)) return FALSE;
    // Sent as a message so that a dialog's procedure can handle it and an edit reports EN_CHANGE.
    // The text has to live only until this call returns.
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.GetBuffer()));
    return TRUE;
}

// Reads the record directly, so unlike WM_GETTEXT it never asks the dialog's procedure.
simba_wstring GetWindowTextW(HWND window) {
    WindowPtr w = Find(window);
    return w ? TextOf(*w) : simba_wstring();
}

int GetWindowTextLengthW(HWND window) {
    WindowPtr w = Find(window);
    return w ? static_cast<int>(TextOf(*w).GetLength()) : 0;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    WindowPtr w = Find(window);
    if (!w || !rect) return FALSE;
    if (w->isDesktop) {
        *rect = Simba::Win32::GetDialogHost()->DesktopRect();
        return TRUE;
    }
    *rect = w->rect;
    if (!w->isDialog) {
        // Controls are placed in their dialog's client area.
        WindowPtr d = Find(w->parent);
        // A control at left 10 in a dialog moved to left 100 is reported at 110.
        if (d) {
            rect->left += d->rect.left;
            rect->right += d->rect.left;
            rect->top += d->rect.top;
            rect->bottom += d->rect.top;
        }
    }
    return TRUE;
}

// For a control the position is relative to its dialog, as in the template. The procedure gets no
// message about the move.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    WindowPtr w = Find(window);
    if (!w || w->isDesktop) return FALSE;
    w->rect.left = x;
    w->rect.top = y;
    w->rect.right = x + width;
    w->rect.bottom = y + height;
    return TRUE;
}

// Converts in place from dialog units to pixels, with the same factors for every dialog: left 4
// and top 8 become 6 and 13.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
    WindowPtr d = Find(dialog);
    if (!d || !d->isDialog || !rect) return FALSE;
    rect->left = UnitsX(rect->left);
    rect->right = UnitsX(rect->right);
    rect->top = UnitsY(rect->top);
    rect->bottom = UnitsY(rect->bottom);
    return TRUE;
}

// There is no queue: the handler runs on the calling thread before this returns. `w` keeps the
// record alive even if the handler causes the window to be removed. The desktop takes no messages.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(window);
    if (!w || w->isDesktop) return 0;
    return w->isDialog ? DialogMessage(w, message, wParam, lParam) : ControlMessage(w, message, wParam, lParam);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    // A missing control gives 0, which a caller cannot tell from a message that answers 0;
    // GetLastError has the reason.
    return c ? SendMessageW(c, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, const simba_wstring& text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

simba_wstring GetDlgItemTextW(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? GetWindowTextW(c) : simba_wstring();
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

std::vector<simba_wstring> GetListItems(HWND control) {
    WindowPtr w = Find(control);
    return w && IsList(w) ? w->items : std::vector<simba_wstring>();
}

// Replaces a value stored under the same name. The handle is only kept, never freed, so whoever
// set it must release what it stands for, at the latest while WM_NCDESTROY is handled.
BOOL SetPropW(HWND window, const simba_wstring& name, HANDLE data) {
    WindowPtr w = Find(window);
    if (!w) return FALSE;
    w->props[name] = data;
    return TRUE;
}

// Null means either no such property or one stored as null.
HANDLE GetPropW(HWND window, const simba_wstring& name) {
    WindowPtr w = Find(window);
    if (!w) return nullptr;
    auto it = w->props.find(name);
    return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND window, const simba_wstring& name) {
    WindowPtr w = Find(window);
    if (!w) return nullptr;
    auto it = w->props.find(name);
    if (it == w->props.end()) return nullptr;
    // Read before the erase, which invalidates the iterator. The caller gets the value back and
    // can release it.
    HANDLE data = it->second;
    w->props.erase(it);
    return data;
}

// The box belongs to the host entirely: it is no window of the table and does not go on the modal
// stack.
int MessageBoxW(HWND owner, const simba_wstring& text, const simba_wstring& caption, UINT type) {
    std::shared_ptr<DialogHost> host = Simba::Win32::GetDialogHost();
    if (!host->CanShowDialogs()) {
        t_lastError = ERROR_NO_DIALOG_HOST;
        return 0;
    }
    // A foreign owner is passed on as none.
    return host->MessageBox(owner && IsWindow(owner) ? owner : nullptr, text, caption, type);
}

int LoadStringW(HINSTANCE module, UINT id, char16_t* buffer, int size) {
    const char* text = module == Simba::Win32::GetThisModuleHandle() ? Simba::Win32::FindStringResource(id) : nullptr;
    if (!text || !buffer || size < 0) {
        t_lastError = ERROR_RESOURCE_NAME_NOT_FOUND;
        // Leaves an empty string for callers that use the buffer without looking at the result.
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    // The UTF-16 form of each string, kept for the life of the process (size 0 hands it out).
    static std::mutex cacheMutex;
    // A map's nodes do not move when others are added and nothing is erased, so a pointer to an
    // entry stays good after the lock is released.
    static std::map<UINT, std::u16string> cache;
    const std::u16string* u16;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto it = cache.find(id);
        if (it == cache.end()) it = cache.emplace(id, simba_wstring(text).GetU16()).first;
        u16 = &it->second;
    }
    // With size 0 `buffer` is really the address of the caller's pointer variable, which receives
    // a pointer to the cached text. That text must not be changed or freed; the result is its
    // length without the NUL.
    if (size == 0) {
        const char16_t* p = u16->c_str();
        std::memcpy(buffer, &p, sizeof(p));
        return static_cast<int>(u16->size());
    }
    return static_cast<int>(CopyOut(*u16, buffer, static_cast<std::size_t>(size)));
}

HANDLE LoadImageW(HINSTANCE module, const char16_t* name, UINT type, int, int, UINT) {
    std::uintptr_t id = reinterpret_cast<std::uintptr_t>(name);
    if (module != Simba::Win32::GetThisModuleHandle() || type != IMAGE_ICON || id != Simba::Win32::kDriverIconId) {
        t_lastError = ERROR_RESOURCE_NAME_NOT_FOUND;
        return nullptr;
    }
    // An opaque token: no caller dereferences an icon.
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7E000000u + id));
}

// Returns the same token for the same id each time, so cursors can be compared by value, as
// SetCursor does.
HCURSOR LoadCursorW(HINSTANCE module, const char16_t* name) {
    std::uintptr_t id = reinterpret_cast<std::uintptr_t>(name);
    if (module != nullptr || (id != static_cast<std::uintptr_t>(IDC_ARROW) && id != static_cast<std::uintptr_t>(IDC_WAIT))) {
        t_lastError = ERROR_RESOURCE_NAME_NOT_FOUND;
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(0x7D000000u + id));
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = t_cursor;
    t_cursor = cursor;
    HCURSOR wait = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_WAIT));
    // The host hears only of a change between busy and not busy: setting the wait cursor twice
    // reports it once, and going from the arrow to none reports nothing.
    if ((previous == wait) != (cursor == wait)) Simba::Win32::GetDialogHost()->SetBusy(cursor == wait);
    return previous;
}

HCURSOR GetCursor() { return t_cursor; }

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXSCREEN: {
        // Asked of the host on each call, so the answer follows the host in use.
        RECT r = Simba::Win32::GetDialogHost()->DesktopRect();
        return static_cast<int>(r.right - r.left);
    }
    case SM_CYSCREEN: {
        RECT r = Simba::Win32::GetDialogHost()->DesktopRect();
        return static_cast<int>(r.bottom - r.top);
    }
    default: return 0;
    }
}
