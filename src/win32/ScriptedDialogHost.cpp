/*
 * Plays queued scenes against dialogs in the order they are shown. RunModal checks the template
 * id, hands the scene a DialogDriver and makes sure the dialog has ended on return. Driver actions
 * go through the user-input functions, and Check turns each refusal into a recorded problem, so a
 * script carries on after a failure.
 */
#include "win32/ScriptedDialogHost.h"

namespace Simba {
namespace Win32 {

bool DialogDriver::Check(bool ok, const std::string& what, const std::string& why) {
    if (!ok) m_host.AddProblem("dialog " + std::to_string(TemplateId()) + ": " + what + " refused: " + why);
    return ok;
}

bool DialogDriver::Type(int id, const simba_wstring& text) {
    std::string why;
    HWND c = GetDlgItem(m_dialog, id);
    // With no control the call is skipped and `why` stays empty, so the message below supplies its
    // own reason.
    bool ok = c && UserType(c, text, why);
    return Check(ok, "typing into " + std::to_string(id), c ? why : "no such control");
}

bool DialogDriver::Click(int id) {
    std::string why;
    HWND c = GetDlgItem(m_dialog, id);
    bool ok = c && UserClick(c, why);
    return Check(ok, "clicking " + std::to_string(id), c ? why : "no such control");
}

bool DialogDriver::Choose(int id, const simba_wstring& item) {
    std::vector<simba_wstring> items = Items(id);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The first of equal items is chosen; ChooseIndex reports its own refusal.
        if (items[i] == item) return ChooseIndex(id, static_cast<int>(i));
    }
    return Check(false, "choosing \"" + item.GetAsUTF8() + "\" in " + std::to_string(id), "no such item");
}

bool DialogDriver::ChooseIndex(int id, int index) {
    std::string why;
    HWND c = GetDlgItem(m_dialog, id);
    bool ok = c && UserChoose(c, index, why);
    return Check(ok, "choosing in " + std::to_string(id), c ? why : "no such control");
}

bool DialogDriver::Close() {
    std::string why;
    bool ok = UserClose(m_dialog, why);
    return Check(ok, "closing", why);
}

void ScriptedDialogHost::Expect(int templateId, Scene scene) { m_scenes.emplace_back(templateId, std::move(scene)); }

void ScriptedDialogHost::RunModal(HWND dialog) {
    int id = GetDialogTemplateId(dialog);
    // On a mismatch the waiting scene stays queued for a later dialog.
    if (m_scenes.empty() || m_scenes.front().first != id) {
        AddProblem("dialog " + std::to_string(id) + " shown" +
                   (m_scenes.empty() ? std::string(" with no scene left")
                                     : " where dialog " + std::to_string(m_scenes.front().first) + " was expected"));
        EndDialog(dialog, 0);
        return;
    }
    // Taken off the queue before it runs, so a dialog opened from within the scene meets the next
    // scene.
    Scene scene = std::move(m_scenes.front().second);
    m_scenes.pop_front();
    DialogDriver driver(*this, dialog);
    scene(driver);
    if (!IsDialogEnded(dialog)) {
        AddProblem("dialog " + std::to_string(id) + " left open by its scene");
        EndDialog(dialog, 0);
    }
}

int ScriptedDialogHost::MessageBox(HWND owner, const simba_wstring& text, const simba_wstring& caption, UINT type) {
    m_boxes.push_back({owner, text, caption, type});
    // Queued answers are returned unchecked against the box's buttons.
    if (!m_answers.empty()) {
        int a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    return (type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}

}  // namespace Win32
}  // namespace Simba
