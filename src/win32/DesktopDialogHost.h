// The dialog host of a Linux desktop: a helper program of our own (kelvaneodbc-dialogs, drawn with
// GTK 3 in its own process) shows the dialogs the layer describes and reports what the person does;
// the layer keeps all state and runs the dialog procedures. The driver library links no GUI
// toolkit, so an application built on GTK 4, Qt or none at all can show the dialogs alike.
//
// The helper is started (posix_spawn, a socketpair as its descriptor 3, standard input /dev/null,
// every other descriptor closed) when a thread shows its first dialog, message box or folder
// browser, and ends when that thread's outermost dialog closes. The line protocol is documented in
// src/dialoghelper/DialogProtocol.h. A helper that cannot start (no answer to the handshake within
// kHandshakeLimitMs of its start), dies, hangs (no sign of life for kHangLimitMs, or a line of the
// driver not taken within as long) or is closed from outside ends every open dialog of the thread
// with 0, as Cancel does, and a hung one is killed; the reason is kept for TakeDialogFailure, so
// the caller posts an error.
#pragma once

#include <string>

#include "win32/DialogHost.h"

namespace Simba {
namespace Win32 {

// The helper's file name; it is looked for beside the driver library (symbolic links resolved) and
// then in the package's helper folder, never through PATH.
constexpr const char* kDialogHelperName = "kelvaneodbc-dialogs";

class DesktopDialogHost final : public DialogHost {
public:
    explicit DesktopDialogHost(std::string helperPath) : m_helper(std::move(helperPath)) {}

    bool CanShowDialogs() const override { return true; }
    void RunModal(HWND dialog) override;
    int MessageBox(HWND owner, const Simba::Support::simba_wstring& text, const Simba::Support::simba_wstring& caption,
                   UINT type) override;
    bool BrowseForFolder(HWND owner, const Simba::Support::simba_wstring& title,
                         Simba::Support::simba_wstring& folder) override;
    void SetBusy(bool busy) override;

    const std::string& HelperPath() const { return m_helper; }

private:
    std::string m_helper;
};

// Decides, for an application that passed a window, which host shows the dialogs: a host installed
// with SetDialogHost (tests) stays; otherwise the desktop host is installed when a display is
// available (DISPLAY or WAYLAND_DISPLAY) and the helper is found. True when dialogs can be shown;
// false with the reason in `why` otherwise (and NoDialogHost in place).
bool SelectDesktopDialogHost(std::string& why);

// The reason the last dialog of this thread ended without its person (the helper failed); false
// when it did not. Clears the reason.
bool TakeDialogFailure(std::string& why);

}  // namespace Win32
}  // namespace Simba
