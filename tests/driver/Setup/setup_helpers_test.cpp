// Dialog helpers: centring on the owner or the desktop, kept on the desktop; trimmed texts.
#include <gtest/gtest.h>

#include <memory>

#include "Setup/SetupHelpers.h"
#include "win32/Dialogs.h"
#include "win32/ScriptedDialogHost.h"

using namespace KelvaneODBC;
using namespace Simba::Win32;

namespace {

RECT g_centred;

INT_PTR CentringProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
    if (msg != WM_INITDIALOG) return FALSE;
    CenterDialog(dlg);
    GetWindowRect(dlg, &g_centred);
    EndDialog(dlg, IDOK);
    return TRUE;
}

INT_PTR IdleProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dlg, IDCANCEL);
    return msg == WM_INITDIALOG || msg == WM_COMMAND ? TRUE : FALSE;
}

}  // namespace

TEST(SetupHelpers, DialogsAreCentredOnTheirOwnerAndKeptOnTheDesktop) {
    auto host = std::make_shared<ScriptedDialogHost>();
    ScopedDialogHost scope(host);
    RECT desk;
    desk.right = 1000;
    desk.bottom = 800;
    host->SetDesktopRect(desk);
    // Dialog 102 is 289 x 86 dialog units: 433 x 139 pixels.
    const long w = 433, h = 139;
    struct {
        const char* name;
        bool owned;
        long ownerX, ownerY;
        long x, y;
    } cases[] = {
        {"no owner: the desktop", false, 0, 0, (1000 - w) / 2, (800 - h) / 2},
        {"centred on the owner", true, 100, 100, 100 + (417 - w) / 2, 100 + (331 - h) / 2},
        {"past the bottom edge", true, 500, 700, (500 + 500 + 417 - w) / 2, 800 - h},
        {"above the top edge", true, -400, -300, 0, 0},
        {"past the right edge", true, 900, 0, 1000 - w, (331 - h) / 2},
    };
    for (const auto& c : cases) {
        g_centred = RECT();
        if (c.owned) {
            // The owner is dialog 101 (417 x 331 pixels) moved into place.
            host->Expect(101, [&](DialogDriver& d) {
                MoveWindow(d.Handle(), static_cast<int>(c.ownerX), static_cast<int>(c.ownerY), 417, 331, TRUE);
                DialogBoxParamW(GetThisModuleHandle(), MAKEINTRESOURCEW(102), d.Handle(), CentringProc, 0);
                d.Close();
            });
            DialogBoxParamW(GetThisModuleHandle(), MAKEINTRESOURCEW(101), nullptr, IdleProc, 0);
        } else {
            DialogBoxParamW(GetThisModuleHandle(), MAKEINTRESOURCEW(102), nullptr, CentringProc, 0);
        }
        EXPECT_EQ(c.x, g_centred.left) << c.name;
        EXPECT_EQ(c.y, g_centred.top) << c.name;
        EXPECT_EQ(w, g_centred.right - g_centred.left) << c.name;
        EXPECT_EQ(h, g_centred.bottom - g_centred.top) << c.name;
    }
    EXPECT_TRUE(host->Problems().empty()) << host->Problems()[0];
}

TEST(SetupHelpers, TextsAndSelectionsAreReadTrimmed) {
    auto host = std::make_shared<ScriptedDialogHost>();
    ScopedDialogHost scope(host);
    host->Expect(101, [](DialogDriver& d) {
        SetDialogItemText(d.Handle(), 1003, "  spaced  ");
        EXPECT_EQ("spaced", GetDialogItemText(d.Handle(), 1003).GetAsUTF8());
        EXPECT_EQ("  spaced  ", GetDialogItemRawText(d.Handle(), 1003).GetAsUTF8());
        EXPECT_EQ("", GetComboBoxSelection(d.Handle(), 1034).GetAsUTF8());
        SendDlgItemMessageW(d.Handle(), 1034, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u" Hive "));
        SendDlgItemMessageW(d.Handle(), 1034, CB_SETCURSEL, 0, 0);
        EXPECT_EQ("Hive", GetComboBoxSelection(d.Handle(), 1034).GetAsUTF8());
        EXPECT_TRUE(AskQuestion(d.Handle(), "t", "q", MB_ICONQUESTION, true));
        d.Close();
    });
    DialogBoxParamW(GetThisModuleHandle(), MAKEINTRESOURCEW(101), nullptr, IdleProc, 0);
    ASSERT_EQ(1u, host->MessageBoxes().size());
    EXPECT_EQ(MB_YESNO | MB_ICONQUESTION, host->MessageBoxes()[0].type);
}
