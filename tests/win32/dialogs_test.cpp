// The dialog layer driven through the scripted host: a tiny dialog procedure over the proxy
// template, the notification rules, nesting, the handle table and the host that shows nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "win32/Dialogs.h"
#include "win32/ScriptedDialogHost.h"

using namespace Simba::Win32;

namespace {

// Checks modal dialogs with no person at the screen. ShowTiny opens a dialog, and the scene queued
// earlier with Expect plays the user against it through a DialogDriver. What the scene does
// reaches TinyProc as messages, and TinyProc writes them into the Seen passed as the creation
// parameter. The modal call returns once the dialog has ended, so the tests compare that record
// afterwards. A scene has to be queued before its dialog opens, and the host must be installed by
// a ScopedDialogHost that is still alive.
constexpr int kProxyDialog = 1116, kHost = 1111, kPort = 1112, kType = 1058;

// What the tiny dialog saw: every WM_COMMAND as "id:code", and what OK read.
struct Seen {
    std::vector<std::string> commands;
    // Stays empty unless OK is pressed; Cancel and the close box do not fill it.
    std::string hostOnOk;
    int initCount = 0, destroyCount = 0;
    // Opens the proxy dialog again from the port edit's double use as a "button": see Nesting.
    bool openNestedOnTypeChange = false;
    INT_PTR nestedResult = 0;
};

// Keeps no state of its own: the Seen pointer travels as a window property, so an outer and an
// inner dialog can share this procedure and still record separately.
INT_PTR TinyProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the property, so the other cases that use it rely on
    // that message coming first.
    Seen* seen = static_cast<Seen*>(GetPropW(dlg, "Seen"));
    switch (msg) {
    case WM_INITDIALOG:
        // Stored before the controls are touched, because a notification they raise would come
        // back in here and need the record.
        SetPropW(dlg, "Seen", reinterpret_cast<HANDLE>(lParam));
        seen = reinterpret_cast<Seen*>(lParam);
        ++seen->initCount;
        for (const char16_t* t : {u"SOCKS5", u"HTTP", u"SOCKS4"}) SendDlgItemMessageW(dlg, kType, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        SendDlgItemMessageW(dlg, kType, CB_SETCURSEL, 0, 0);
        SendDlgItemMessageW(dlg, kHost, EM_SETLIMITTEXT, 5, 0);
        // The host edit starts empty, so OK starts disabled; the EN_CHANGE branch below enables it
        // once the edit holds text and disables it again at length 0.
        EnableWindow(GetDlgItem(dlg, IDOK), FALSE);
        return TRUE;
    case WM_COMMAND: {
        int id = LOWORD(wParam), code = HIWORD(wParam);
        seen->commands.push_back(std::to_string(id) + ":" + std::to_string(code));
        if (id == kHost && code == EN_CHANGE) EnableWindow(GetDlgItem(dlg, IDOK), GetWindowTextLengthW(GetDlgItem(dlg, kHost)) > 0);
        if (id == kType && code == CBN_SELCHANGE && seen->openNestedOnTypeChange) {
            // Cleared before the modal call, so a further selection change in this dialog opens no
            // second inner one.
            seen->openNestedOnTypeChange = false;
            // The inner dialog gets its own record, which lives until DialogBoxParamW returns and
            // therefore outlasts every message that uses it.
            auto inner = std::make_unique<Seen>();
            seen->nestedResult = DialogBoxParamW(GetThisModuleHandle(), MAKEINTRESOURCEW(kProxyDialog), dlg, TinyProc,
                                                 reinterpret_cast<LPARAM>(inner.get()));
        }
        if (id == IDOK) {
            seen->hostOnOk = GetDlgItemTextW(dlg, kHost).GetAsUTF8();
            // The value given here becomes the return value of DialogBoxParamW, which the tests
            // compare with IDOK or IDCANCEL.
            EndDialog(dlg, IDOK);
        }
        if (id == IDCANCEL) EndDialog(dlg, IDCANCEL);
        return TRUE;
    }
    case WM_DESTROY:
        ++seen->destroyCount;
        return TRUE;
    default: return FALSE;
    }
}

// The dialog holds a bare pointer to seen, which is enough because the call does not return before
// the dialog is finished.
INT_PTR ShowTiny(Seen& seen, HWND owner = nullptr) {
    return DialogBoxParamW(GetThisModuleHandle(), MAKEINTRESOURCEW(kProxyDialog), owner, TinyProc, reinterpret_cast<LPARAM>(&seen));
}

}  // namespace

TEST(DialogLayer, ScriptedUserFollowsEnableRulesAndWin32Notifications) {
    auto host = std::make_shared<ScriptedDialogHost>();
    ScopedDialogHost scope(host);
    HWND seenDialog = nullptr;
    host->Expect(kProxyDialog, [&](DialogDriver& d) {
        seenDialog = d.Handle();
        EXPECT_EQ("Proxy Configuration", d.Title().GetAsUTF8());
        // Sorted list, selection set without a notification; the list's text is the selection.
        ASSERT_EQ(3u, d.Items(kType).size());
        // SOCKS5 was added first, but sorting puts HTTP at index 0, the index that TinyProc
        // selects.
        EXPECT_EQ("HTTP", d.ReadUtf8(kType));
        EXPECT_FALSE(d.IsEnabled(IDOK));
        EXPECT_FALSE(d.Click(IDOK));  // refused: disabled
        EXPECT_TRUE(d.Type(kHost, "proxy.example"));
        EXPECT_EQ("proxy", d.ReadUtf8(kHost));  // the limit holds what is typed
        EXPECT_TRUE(d.IsEnabled(IDOK));
        EXPECT_TRUE(d.Choose(kType, "SOCKS5"));
        ShowWindow(GetDlgItem(d.Handle(), kPort), SW_HIDE);
        EXPECT_FALSE(d.Type(kPort, "8080"));  // refused: hidden
        // The program may set more than a user may type, and setting an edit notifies.
        SetDlgItemTextW(d.Handle(), kHost, "a-much-longer-host");
        EXPECT_EQ("a-much-longer-host", d.ReadUtf8(kHost));
        EXPECT_TRUE(d.Click(IDOK));
    });
    Seen seen;
    EXPECT_EQ(IDOK, ShowTiny(seen));
    EXPECT_EQ("a-much-longer-host", seen.hostOnOk);
    EXPECT_EQ(1, seen.initCount);
    EXPECT_EQ(1, seen.destroyCount);
    // In order: typing raises one EN_CHANGE (768) for the whole text, the choice raises
    // CBN_DROPDOWN (7), CBN_SELCHANGE (1), CBN_CLOSEUP (8) and CBN_SELENDOK (9), SetDlgItemTextW
    // raises a second EN_CHANGE, and OK sends 1:0. The refused click and the refused typing leave
    // no entry.
    EXPECT_EQ((std::vector<std::string>{"1111:768", "1058:7", "1058:1", "1058:8", "1058:9", "1111:768", "1:0"}), seen.commands);
    ASSERT_EQ(2u, host->Problems().size());
    EXPECT_NE(std::string::npos, host->Problems()[0].find("disabled"));
    EXPECT_NE(std::string::npos, host->Problems()[1].find("hidden"));
    // The dialog and its controls are gone; their handles are never looked through again.
    EXPECT_FALSE(IsWindow(seenDialog));
    EXPECT_EQ(0, SendMessageW(seenDialog, WM_GETTEXTLENGTH, 0, 0));
    // An empty text would also give length 0, so the error code is what shows that the handle was
    // rejected.
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, GetPropW(seenDialog, "Seen"));
    EXPECT_FALSE(EndDialog(seenDialog, 1));
}

TEST(DialogLayer, CloseBoxCancelsAndCheckBoxesFollowClickRules) {
    auto host = std::make_shared<ScriptedDialogHost>();
    ScopedDialogHost scope(host);
    host->Expect(kProxyDialog, [&](DialogDriver& d) { EXPECT_TRUE(d.Close()); });
    Seen seen;
    EXPECT_EQ(IDCANCEL, ShowTiny(seen));
    // The close box arrives as an ordinary IDCANCEL command with code 0, so TinyProc needs no
    // WM_CLOSE case.
    EXPECT_EQ(std::vector<std::string>{"2:0"}, seen.commands);
    EXPECT_TRUE(host->Problems().empty());

    // Dialog 101's Enable Proxy box: BM_SETCHECK is silent, a click toggles and notifies.
    Seen main;
    host->Expect(101, [&](DialogDriver& d) {
        CheckDlgButton(d.Handle(), 1115, BST_CHECKED);
        EXPECT_TRUE(d.IsChecked(1115));
        EXPECT_TRUE(d.Click(1115));
        EXPECT_FALSE(d.IsChecked(1115));
        d.Click(IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, DialogBoxParamW(GetThisModuleHandle(), MAKEINTRESOURCEW(101), nullptr, TinyProc,
                                        reinterpret_cast<LPARAM>(&main)));
    EXPECT_EQ((std::vector<std::string>{"1115:0", "2:0"}), main.commands);
}

TEST(DialogLayer, NestedDialogsDisableTheirOwnerUntilTheyEnd) {
    auto host = std::make_shared<ScriptedDialogHost>();
    ScopedDialogHost scope(host);
    HWND outer = nullptr;
    host->Expect(kProxyDialog, [&](DialogDriver& d) {
        outer = d.Handle();
        d.Type(kHost, "h");
        d.Choose(kType, "SOCKS4");  // opens the inner dialog
        // Choose returns only after the inner dialog has ended, since that dialog runs inside the
        // selection notification; by now the owner is enabled and active again.
        EXPECT_TRUE(IsWindowEnabled(outer));
        EXPECT_EQ(outer, GetActiveDialog());
        d.Click(IDOK);
    });
    // Scenes are used in the order queued: the first plays the outer dialog, this one the inner.
    host->Expect(kProxyDialog, [&](DialogDriver& d) {
        EXPECT_EQ(outer, GetWindow(d.Handle(), GW_OWNER));
        EXPECT_FALSE(IsWindowEnabled(outer));
        std::string why;
        // Called directly and not through a driver, so the refusal is not among the host's
        // problems, which must be empty at the end.
        EXPECT_FALSE(UserClick(GetDlgItem(outer, IDCANCEL), why));  // only the inner dialog takes input
        d.Close();
    });
    Seen seen;
    seen.openNestedOnTypeChange = true;
    // An application's own window value is accepted as a foreign owner, never looked through.
    EXPECT_EQ(IDOK, ShowTiny(seen, reinterpret_cast<HWND>(0x1234)));
    EXPECT_EQ(IDCANCEL, seen.nestedResult);
    EXPECT_EQ(nullptr, GetActiveDialog());
    // The message is evaluated only if the check fails, so index 0 is never read from an empty
    // list.
    EXPECT_TRUE(host->Problems().empty()) << host->Problems()[0];
}

TEST(DialogLayer, ScriptProblemsEndTheDialogWithZero) {
    auto host = std::make_shared<ScriptedDialogHost>();
    ScopedDialogHost scope(host);
    Seen seen;
    EXPECT_EQ(0, ShowTiny(seen));  // no scene
    host->Expect(102, [](DialogDriver&) {});
    EXPECT_EQ(0, ShowTiny(seen));  // another dialog expected
    host->Expect(kProxyDialog, [](DialogDriver&) {});
    EXPECT_EQ(0, ShowTiny(seen));  // left open
    EXPECT_EQ(3u, host->Problems().size());
    // Each failed show still created and destroyed its dialog, unlike the case with no host, which
    // gives -1 and never calls the procedure.
    EXPECT_EQ(3, seen.destroyCount);
}

TEST(DialogLayer, WithoutAHostNothingIsShown) {
    ASSERT_FALSE(CanShowDialogs());
    Seen seen;
    EXPECT_EQ(-1, ShowTiny(seen));
    EXPECT_EQ(ERROR_NO_DIALOG_HOST, GetLastError());
    EXPECT_EQ(0, seen.initCount);
    EXPECT_EQ(0, MessageBoxW(nullptr, "text", "caption", MB_OK));

    auto host = std::make_shared<ScriptedDialogHost>();
    ScopedDialogHost scope(host);
    // The null parameter is never used: template 999 is not found, so TinyProc gets no
    // WM_INITDIALOG.
    EXPECT_EQ(-1, DialogBoxParamW(GetThisModuleHandle(), MAKEINTRESOURCEW(999), nullptr, TinyProc, 0));
    EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
    EXPECT_EQ(IDOK, MessageBoxW(reinterpret_cast<HWND>(0x99), "text", "caption", MB_OK | MB_ICONWARNING));
    ASSERT_EQ(1u, host->MessageBoxes().size());
    // 0x99 is not a live window, so the box is recorded without an owner.
    EXPECT_EQ(nullptr, host->MessageBoxes()[0].owner);
}

TEST(DialogLayer, StringTableReadsWithWin32BufferRules) {
    char16_t buf[8];
    EXPECT_EQ(2, LoadStringW(GetThisModuleHandle(), 115, buf, 8));
    EXPECT_EQ(u"OK", std::u16string(buf));
    // The size counts the terminating null but the result does not: 4 units hold "Can" and the
    // null.
    EXPECT_EQ(3, LoadStringW(GetThisModuleHandle(), 116, buf, 4));  // "Cancel" cut to 3 units
    EXPECT_EQ(u"Can", std::u16string(buf));
    const char16_t* whole = nullptr;
    // With size 0 nothing is copied; the buffer argument receives a pointer to the stored text,
    // and the result is its length.
    EXPECT_EQ(23, LoadStringW(GetThisModuleHandle(), 111, reinterpret_cast<char16_t*>(&whole), 0));
    EXPECT_EQ(u"DSN Configuration Error", std::u16string(whole));
    EXPECT_EQ(0, LoadStringW(GetThisModuleHandle(), 9999, buf, 8));
    // String 115 exists, but not for this module handle.
    EXPECT_EQ(0, LoadStringW(reinterpret_cast<HINSTANCE>(0x10), 115, buf, 8));
    EXPECT_NE(nullptr, LoadImageW(GetThisModuleHandle(), MAKEINTRESOURCEW(200), IMAGE_ICON, 16, 16, 0));
    EXPECT_EQ(nullptr, LoadImageW(GetThisModuleHandle(), MAKEINTRESOURCEW(201), IMAGE_ICON, 16, 16, 0));
}
