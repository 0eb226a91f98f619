// The Win32 types, messages, styles and codes that the driver's dialogs use. The values are the
// ones Win32 gives them, so dialog code reads as it would on Windows. The basic types (HWND,
// HINSTANCE, BOOL, WORD, DWORD, UINT, WCHAR) come from unixODBC's sqltypes.h, as everywhere else in
// the driver. Text arguments that Win32 passes as LPCWSTR are UTF-16 (`const char16_t*`); the
// functions of Dialogs.h that take a whole text take a `simba_wstring`.
#pragma once

#include <sqltypes.h>

#include <cstdint>

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using HANDLE = void*;
using HICON = void*;
using HCURSOR = void*;
// A dialog procedure: returns TRUE when it handled the message (for WM_INITDIALOG: TRUE to let
// the dialog manager set the focus).
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct RECT {
    long left = 0, top = 0, right = 0, bottom = 0;
};

inline WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16); }
// An integer resource id in the place of a resource name.
inline const char16_t* MAKEINTRESOURCEW(int id) {
    return reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}

// Window messages.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;        // lParam: NUL-terminated UTF-16 text
constexpr UINT WM_GETTEXT = 0x000D;        // wParam: buffer size in units, lParam: char16_t buffer
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SETICON = 0x0080;        // wParam: ICON_SMALL or ICON_BIG, lParam: HICON
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_INITDIALOG = 0x0110;     // wParam: control to focus, lParam: creation parameter
constexpr UINT WM_COMMAND = 0x0111;        // wParam: MAKEWPARAM(control id, notification), lParam: control
constexpr WPARAM ICON_SMALL = 0, ICON_BIG = 1;

// Edit controls.
constexpr UINT EM_SETLIMITTEXT = 0x00C5;   // wParam: most units the user may type (0: no limit)
constexpr UINT EM_LIMITTEXT = EM_SETLIMITTEXT;
constexpr UINT EM_SETREADONLY = 0x00CF;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;
constexpr WORD EN_CHANGE = 0x0300;         // after the text changed (typing or WM_SETTEXT)

// Buttons.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;       // no notification
constexpr UINT BM_CLICK = 0x00F5;          // as a user click: toggles an auto check box, then BN_CLICKED
constexpr WORD BN_CLICKED = 0;
constexpr WPARAM BST_UNCHECKED = 0, BST_CHECKED = 1;

// Combo boxes (drop-down lists). Item texts are UTF-16 in lParam.
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;      // wParam: index, lParam: buffer of at least GETLBTEXTLEN + 1 units
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SELECTSTRING = 0x014D;   // wParam: start after index (-1: from the top), lParam: prefix
constexpr UINT CB_SETCURSEL = 0x014E;      // wParam: index or -1; no notification
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr WORD CBN_SELCHANGE = 1, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8, CBN_SELENDOK = 9;
constexpr LRESULT CB_ERR = -1;

// List boxes.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;      // no notification
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
constexpr WORD LBN_SELCHANGE = 1, LBN_DBLCLK = 2;
constexpr LRESULT LB_ERR = -1;

// Window and control styles. Dialog templates use them; WS_DISABLED and WS_VISIBLE give a
// control's initial state.
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD ES_MULTILINE = 0x0004, ES_PASSWORD = 0x0020, ES_AUTOVSCROLL = 0x0040, ES_AUTOHSCROLL = 0x0080,
                ES_READONLY = 0x0800, ES_NUMBER = 0x2000;
constexpr DWORD BS_PUSHBUTTON = 0x0000, BS_DEFPUSHBUTTON = 0x0001, BS_AUTOCHECKBOX = 0x0003,
                BS_GROUPBOX = 0x0007, BS_AUTORADIOBUTTON = 0x0009;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003, CBS_SORT = 0x0100;
constexpr DWORD LBS_NOTIFY = 0x0001, LBS_SORT = 0x0002;
constexpr DWORD DS_MODALFRAME = 0x0080;

// ShowWindow.
constexpr int SW_HIDE = 0, SW_SHOW = 5;
// GetWindow.
constexpr UINT GW_OWNER = 4;

// Dialog results and message box buttons.
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;
constexpr UINT MB_OK = 0x0000, MB_OKCANCEL = 0x0001, MB_YESNO = 0x0004, MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONERROR = 0x0010, MB_ICONQUESTION = 0x0020, MB_ICONWARNING = 0x0030,
               MB_ICONINFORMATION = 0x0040, MB_ICONMASK = 0x00F0;

// Images and cursors.
constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_DEFAULTCOLOR = 0, LR_SHARED = 0x8000;
constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXSMICON = 49, SM_CYSMICON = 50;
// System cursor ids for LoadCursorW with a null module.
constexpr int IDC_ARROW = 32512, IDC_WAIT = 32514;

// Error codes of GetLastError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
// No dialog host can show windows in this process (see DialogHost.h).
constexpr DWORD ERROR_NO_DIALOG_HOST = 0x20000001;
