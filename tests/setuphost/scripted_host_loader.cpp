// Installs a scripted dialog host when the library loads, from the script file that
// KELVANE_TEST_DIALOG_SCRIPT names. One action a line:
//   dialog <id>              the next dialog shown must be <id>; the lines below play it
//   type <control> <text>    types <text> (the rest of the line) into an edit
//   click <control>          clicks a button or check box
//   choose <control> <text>  chooses an item of a list
//   expect <control> <text>  the control's text must be <text>
//   enabled <control> <0|1>  the control must be disabled (0) or enabled (1)
//   close                    the close box
// What happened is appended to the file KELVANE_TEST_DIALOG_REPORT: "shown <id>" for each dialog,
// "box <text>" for each message box, and "problem <text>" for each refused action, failed
// expectation or unexpected dialog.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "win32/ScriptedDialogHost.h"

namespace {

using Simba::Win32::DialogDriver;
using Simba::Win32::ScriptedDialogHost;

std::string ReportPath() {
    const char* p = std::getenv("KELVANE_TEST_DIALOG_REPORT");
    return p ? p : "";
}

void Report(const std::string& line) {
    std::string path = ReportPath();
    if (path.empty()) return;
    std::ofstream(path, std::ios::app) << line << "\n";
}

class ReportingHost : public ScriptedDialogHost {
public:
    void RunModal(HWND dialog) override {
        std::size_t before = Problems().size();
        Report("shown " + std::to_string(GetDialogTemplateId(dialog)));
        ScriptedDialogHost::RunModal(dialog);
        for (std::size_t i = before; i < Problems().size(); ++i) Report("problem " + Problems()[i]);
    }
    int MessageBox(HWND owner, const simba_wstring& text, const simba_wstring& caption, UINT type) override {
        Report("box " + text.GetAsUTF8());
        return ScriptedDialogHost::MessageBox(owner, text, caption, type);
    }
};

struct Step {
    std::string verb;
    int control = 0;
    std::string text;
};

void Play(ReportingHost& host, DialogDriver& d, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        if (s.verb == "type") d.Type(s.control, simba_wstring(s.text));
        else if (s.verb == "click") d.Click(s.control);
        else if (s.verb == "choose") d.Choose(s.control, simba_wstring(s.text));
        else if (s.verb == "close") d.Close();
        else if (s.verb == "expect" && d.ReadUtf8(s.control) != s.text)
            host.AddProblem("control " + std::to_string(s.control) + " reads \"" + d.ReadUtf8(s.control) + "\", not \"" + s.text + "\"");
        else if (s.verb == "enabled" && d.IsEnabled(s.control) != (s.text == "1"))
            host.AddProblem("control " + std::to_string(s.control) + (s.text == "1" ? " is disabled" : " is enabled"));
    }
}

__attribute__((constructor)) void InstallScriptedHost() {
    const char* script = std::getenv("KELVANE_TEST_DIALOG_SCRIPT");
    if (!script) return;
    auto host = std::make_shared<ReportingHost>();
    std::ifstream in(script);
    std::vector<std::pair<int, std::vector<Step>>> dialogs;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Step s;
        words >> s.verb;
        if (s.verb.empty()) continue;
        if (s.verb == "dialog") {
            int id = 0;
            words >> id;
            dialogs.emplace_back(id, std::vector<Step>());
            continue;
        }
        if (s.verb != "close") words >> s.control;
        std::getline(words >> std::ws, s.text);
        if (!dialogs.empty()) dialogs.back().second.push_back(s);
    }
    ReportingHost* raw = host.get();
    for (auto& d : dialogs) {
        std::vector<Step> steps = d.second;
        host->Expect(d.first, [raw, steps](DialogDriver& driver) { Play(*raw, driver, steps); });
    }
    Simba::Win32::SetDialogHost(host);
}

}  // namespace
