/*
 * Tests a data source's connection while its result dialog is being set up, then shows the outcome
 * in an edit field. The settings are copied out of the configuration into a request map and passed
 * to TestConnection, which reports failure by throwing. OK only closes the dialog; the test has
 * finished by then.
 */
#include "Setup/KTestResultDialog.h"

#include "Setup/KConnectionTest.h"
#include "Setup/KDialogSupport.h"
#include "base/ErrorException.h"
#include "win32/Dialogs.h"

namespace KelvaneODBC {

namespace {

const char kNs[] = "KelvaneODBC";
const char kCls[] = "KTestResultDialog";
constexpr int kDialogId = 102;
constexpr int kOutcomeEdit = 1018;

}  // namespace

bool KTestResultDialog::Show(HWND parent, KDSNConfiguration* config) {
    return RunSetupDialog(kCls, kDialogId, parent, &KTestResultDialog::ActionProc, config) == IDOK;
}

INT_PTR KTestResultDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return DispatchSetupDialog(dialog, kCls, message, wParam, lParam, &Initialize, [&](int id, WORD) -> INT_PTR {
        if (id != IDOK) return FALSE;
        DoOkAction(dialog);
        return TRUE;
    });
}

void KTestResultDialog::Initialize(HWND dialog, KDSNConfiguration* config) {
    AttachSetupDialog(dialog, kCls, config);
    Simba::Support::ILogger* log = config->GetLog();
    SetControlTexts(dialog);

    simba_wstring outcome;
    try {
        // Lives until the try block ends, so the arrow is back before either outcome is shown.
        WaitCursor busy;
        Simba::DSI::DSIConnSettingRequestMap settings;
        config->RetrieveConnectionSettings(settings);
        // Checked first so that the description of the settings is not built when it would not be
        // logged.
        if (log->IsEnabled(Simba::Support::LOG_INFO))
            log->LogInfo(kNs, kCls, "Initialize", "Testing connection using settings: %s",
                         DescribeSettingsForLog(settings).c_str());
        // Returning normally is what counts as success; the lines below are skipped when it
        // throws.
        TestConnection(settings);
        log->LogInfo(kNs, kCls, "Initialize", "Test connected successfully.");
        outcome = LoadResourceString(130);
    } catch (const ErrorException& e) {
        // The same message goes to the log and, after the text of string 129, to the user.
        // Exceptions of other types are not caught here.
        simba_wstring message = GetSetupMessage(e);
        log->LogError(kNs, kCls, "Initialize", "%s", message.GetAsUTF8().c_str());
        outcome = LoadResourceString(129) + message;
    }
    SetDialogItemText(dialog, kOutcomeEdit, outcome);
}

void KTestResultDialog::SetControlTexts(HWND dialog) {
    SetCaptions(dialog, {{0, 128}, {IDOK, 115}});
}

void KTestResultDialog::DoOkAction(HWND dialog) { EndSetupDialog(dialog, kCls, "DoOkAction", IDOK); }

}  // namespace KelvaneODBC
