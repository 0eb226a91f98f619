// The host behind which the dialog layer (Dialogs.h) shows its windows.
//
// The layer keeps every window's state itself (text, enabled and visible flags, check state, list
// items and selection, properties) and runs the dialog procedures; a host only does what a user
// and a screen do: it runs the modal loop of a dialog until EndDialog ends it, and it answers
// message boxes. A host that draws real windows reads the state through the functions of
// Dialogs.h and feeds the user's input back through the same functions a test would use
// (SendMessageW with BM_CLICK, ScriptedDialogHost's helpers as a model).
//
// Two hosts exist:
// - NoDialogHost, the default: no window can be shown. DialogBoxParamW fails with -1 and
//   GetLastError() == ERROR_NO_DIALOG_HOST, MessageBoxW returns 0, and CanShowDialogs() is false,
//   so callers can decide before they try (the connection prompt then reports missing settings).
// - ScriptedDialogHost (ScriptedDialogHost.h), for tests: plays a script against each dialog.
// - DesktopDialogHost (DesktopDialogHost.h): a helper program of our own draws the dialogs on the
//   desktop; chosen by SelectDesktopDialogHost when an application passes a window.
//
// The host is process-wide. Dialogs run on the thread that shows them; each thread has its own
// stack of nested modal dialogs.
#pragma once

#include <memory>

#include "base/simba_wstring.h"
#include "win32/Windows.h"

namespace Simba {
namespace Win32 {

class DialogHost {
public:
    virtual ~DialogHost() = default;

    // False when this host can show no window at all.
    virtual bool CanShowDialogs() const = 0;

    // Runs the modal loop of `dialog`, which is created, initialised (WM_INITDIALOG has run) and
    // on top of this thread's dialog stack. Returns when IsDialogEnded(dialog) is true; a host
    // that cannot go on (its user is gone) ends the dialog itself with EndDialog(dialog, 0)
    // before it returns. Nested dialogs opened by the dialog's procedure call RunModal again.
    virtual void RunModal(HWND dialog) = 0;

    // Shows a message box and returns the button chosen (IDOK, IDCANCEL, IDYES, IDNO), or 0 when
    // no box can be shown. `type` holds the MB_ button and icon flags.
    virtual int MessageBox(HWND owner, const Simba::Support::simba_wstring& text,
                           const Simba::Support::simba_wstring& caption, UINT type) = 0;

    // Shows the shell's folder browser titled `title`; true with the chosen folder's file-system
    // path in `folder`, false when the user cancelled or no browser can be shown.
    virtual bool BrowseForFolder(HWND owner, const Simba::Support::simba_wstring& title,
                                 Simba::Support::simba_wstring& folder) {
        return false;
    }

    // The cursor of this thread's dialogs became the busy cursor (true) or the normal one (false),
    // around a request the dialog waits for.
    virtual void SetBusy(bool busy) {}

    // The desktop's rectangle in pixels (GetDesktopWindow's window rectangle).
    virtual RECT DesktopRect() const {
        RECT r;
        r.right = 1920;
        r.bottom = 1080;
        return r;
    }
};

// No window can be shown.
class NoDialogHost final : public DialogHost {
public:
    bool CanShowDialogs() const override { return false; }
    void RunModal(HWND) override {}
    int MessageBox(HWND, const Simba::Support::simba_wstring&, const Simba::Support::simba_wstring&, UINT) override {
        return 0;
    }
};

// The host in use; NoDialogHost until SetDialogHost installs another.
std::shared_ptr<DialogHost> GetDialogHost();
// Installs `host` (null restores NoDialogHost) and returns the one it replaces.
std::shared_ptr<DialogHost> SetDialogHost(std::shared_ptr<DialogHost> host);
// GetDialogHost()->CanShowDialogs().
bool CanShowDialogs();

// Installs a host for one scope and puts the previous one back afterwards (tests).
class ScopedDialogHost {
public:
    explicit ScopedDialogHost(std::shared_ptr<DialogHost> host) : m_previous(SetDialogHost(std::move(host))) {}
    ~ScopedDialogHost() { SetDialogHost(m_previous); }
    ScopedDialogHost(const ScopedDialogHost&) = delete;
    ScopedDialogHost& operator=(const ScopedDialogHost&) = delete;

private:
    std::shared_ptr<DialogHost> m_previous;
};

}  // namespace Win32
}  // namespace Simba
