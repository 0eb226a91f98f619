// A dialog host for tests: each dialog shown plays the next scene of a script, acting as a user
// would (typing, clicking, choosing) through the layer's user-input functions, so controls that
// are disabled or hidden refuse the action just as on screen. Message boxes are recorded and
// answered from a queue.
//
//   auto host = std::make_shared<ScriptedDialogHost>();
//   host->Expect(101, [](DialogDriver& d) {
//       EXPECT_EQ("Sales", d.Read(1002));
//       d.Type(1025, "token");
//       d.Click(IDOK);
//   });
//   ScopedDialogHost scope(host);
//   ... code that shows dialog 101 ...
//   EXPECT_TRUE(host->Problems().empty());
//
// Script problems (a refused action, a dialog shown that no scene expected, a scene for another
// dialog, a scene that leaves its dialog open) are collected in Problems(); a dialog left open is
// ended with 0, an unexpected one is ended with 0 at once.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "win32/DialogHost.h"
#include "win32/Dialogs.h"

namespace Simba {
namespace Win32 {

class ScriptedDialogHost;

// Acts on one live dialog for a scene. Each action returns false (and records a problem) when
// the layer refuses it.
class DialogDriver {
public:
    DialogDriver(ScriptedDialogHost& host, HWND dialog) : m_host(host), m_dialog(dialog) {}

    HWND Handle() const { return m_dialog; }
    int TemplateId() const { return GetDialogTemplateId(m_dialog); }
    simba_wstring Title() const { return GetWindowTextW(m_dialog); }
    bool Ended() const { return IsDialogEnded(m_dialog); }

    // Replaces the text of an edit as typed.
    bool Type(int id, const simba_wstring& text);
    bool Click(int id);
    // Chooses the item with this text (compared exactly) in a combo box or list box.
    bool Choose(int id, const simba_wstring& item);
    bool ChooseIndex(int id, int index);
    // The system close box.
    bool Close();

    // Reading needs no permission.
    simba_wstring Read(int id) const { return GetDlgItemTextW(m_dialog, id); }
    std::string ReadUtf8(int id) const { return Read(id).GetAsUTF8(); }
    bool IsEnabled(int id) const { return IsWindowEnabled(GetDlgItem(m_dialog, id)) != FALSE; }
    bool IsVisible(int id) const { return IsWindowVisible(GetDlgItem(m_dialog, id)) != FALSE; }
    bool IsChecked(int id) const { return IsDlgButtonChecked(m_dialog, id) == BST_CHECKED; }
    std::vector<simba_wstring> Items(int id) const { return GetListItems(GetDlgItem(m_dialog, id)); }

private:
    bool Check(bool ok, const std::string& what, const std::string& why);

    ScriptedDialogHost& m_host;
    HWND m_dialog;
};

class ScriptedDialogHost : public DialogHost {
public:
    using Scene = std::function<void(DialogDriver&)>;
    struct MessageBoxRecord {
        HWND owner;
        simba_wstring text;
        simba_wstring caption;
        UINT type;
    };

    // The next dialog shown must be `templateId`; `scene` plays it.
    void Expect(int templateId, Scene scene);
    // The answer to the next message box; without one, OK boxes answer IDOK, OK/Cancel boxes IDOK,
    // Yes/No boxes IDYES.
    void AnswerMessageBox(int answer) { m_answers.push_back(answer); }

    const std::vector<MessageBoxRecord>& MessageBoxes() const { return m_boxes; }
    const std::vector<std::string>& Problems() const { return m_problems; }
    // Scenes not played yet.
    std::size_t PendingScenes() const { return m_scenes.size(); }
    void AddProblem(const std::string& p) { m_problems.push_back(p); }
    void SetDesktopRect(const RECT& r) { m_desktop = r; }

    bool CanShowDialogs() const override { return true; }
    void RunModal(HWND dialog) override;
    int MessageBox(HWND owner, const simba_wstring& text, const simba_wstring& caption, UINT type) override;
    RECT DesktopRect() const override { return m_desktop; }

private:
    std::deque<std::pair<int, Scene>> m_scenes;
    std::deque<int> m_answers;
    std::vector<MessageBoxRecord> m_boxes;
    std::vector<std::string> m_problems;
    RECT m_desktop = DialogHost::DesktopRect();
};

}  // namespace Win32
}  // namespace Simba
