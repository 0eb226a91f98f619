// The dialog helper's line protocol: words survive a line whatever they hold, and a host learns
// when the busy cursor comes and goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DialogProtocol.h"
#include "win32/Dialogs.h"

using KelvaneDialogProtocol::Join;
using KelvaneDialogProtocol::Split;

TEST(DialogProtocol, WordsRoundTripThroughOneLine) {
    const std::vector<std::string> words = {
        "",                                   // an empty text
        "two words",                          // spaces
        "FAILED!\r\n\r\nno route",            // line breaks stay inside the line
        "C:\\path\\e",                        // backslashes, and one before the empty marker's letter
        "\\e",                                // a text equal to the empty marker
        "tab\there",
        "Kühe € 東京",                        // UTF-8 passes as it is
        "ends with backslash\\",
    };
    std::string line = Join(words);
    EXPECT_EQ(std::string::npos, line.find('\n'));
    EXPECT_EQ(words, Split(line));
}

namespace {
class BusyHost : public Simba::Win32::DialogHost {
public:
    std::vector<bool> changes;
    bool CanShowDialogs() const override { return true; }
    void RunModal(HWND dialog) override { EndDialog(dialog, 0); }
    int MessageBox(HWND, const simba_wstring&, const simba_wstring&, UINT) override { return 0; }
    void SetBusy(bool busy) override { changes.push_back(busy); }
};
}  // namespace

TEST(DialogProtocol, HostHearsOfTheBusyCursorOnlyWhenItChanges) {
    auto host = std::make_shared<BusyHost>();
    Simba::Win32::ScopedDialogHost scope(host);
    HCURSOR wait = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_WAIT));
    HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
    SetCursor(arrow);
    SetCursor(wait);
    SetCursor(wait);
    SetCursor(arrow);
    SetCursor(arrow);
    EXPECT_EQ((std::vector<bool>{true, false}), host->changes);
}
