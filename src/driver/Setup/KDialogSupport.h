// What the connection test, advanced, logging, proxy and Spark application dialogs share: running
// a dialog of the library's resources over the configuration, the error handling of their dialog
// procedures, and captions from the string table.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "Setup/KDSNConfiguration.h"
#include "Setup/KSetupException.h"
#include "Setup/SetupHelpers.h"
#include "win32/Dialogs.h"

namespace KelvaneODBC {

// The window property that holds a dialog's configuration.
extern const simba_wstring kInputMap;

// The configuration of a dialog (its "InputMap" property); null before it is attached.
KDSNConfiguration* DialogConfiguration(HWND dialog);

// Logs the entrance to `cls`'s Show and runs dialog `templateId` modally over `parent` with the
// configuration as its creation parameter; the value given to EndDialog, or -1 when it cannot be
// shown.
INT_PTR RunSetupDialog(const char* cls, int templateId, HWND parent, DLGPROC proc, KDSNConfiguration* config);

// What every setup dialog does first while it initialises: attaches the configuration as its
// "InputMap" property, logs the entrance to `cls`'s Initialize, centres the dialog and sets its icon.
void AttachSetupDialog(HWND dialog, const char* cls, KDSNConfiguration* config);

// Logs the entrance to `cls`'s `function` and ends the dialog with `result`.
void EndSetupDialog(HWND dialog, const char* cls, const char* function, INT_PTR result);

// Sets the title (control 0) or the text of a control from string resource `stringId`; a string
// that cannot be loaded raises "KStringResourceError".
void SetCaption(HWND dialog, int controlId, UINT stringId);

// A control and the string resource of its text (control 0: the title).
struct Caption {
    int controlId;
    UINT stringId;
};
// Sets each caption in turn, as SetCaption does.
void SetCaptions(HWND dialog, std::initializer_list<Caption> captions);

// Fills list box `listId` with `names` (list position = table position) and selects the one equal
// to `current`, or the first when none is.
void FillNameList(HWND dialog, int listId, const std::vector<std::string>& names, const simba_wstring& current);

// The name of `names` selected in list box `listId`; false when nothing in range is selected.
bool GetSelectedName(HWND dialog, int listId, const std::vector<std::string>& names, simba_wstring& name);

// Logs and shows an error that reached a dialog procedure of class `cls`; the dialog stays open.
void ReportSetupError(HWND dialog, const char* cls, const KSetupException& e);
void ReportSetupError(HWND dialog, const char* cls, const ErrorException& e);
void ReportSetupError(HWND dialog, const char* cls, const char* what);

// Runs one message of a dialog procedure: `body`'s result, or TRUE after an error that escaped it
// was logged and shown. No exception leaves a dialog procedure.
template <typename Body>
INT_PTR RunDialogAction(HWND dialog, const char* cls, Body&& body) {
    try {
        return body();
    } catch (const KSetupException& e) {
        ReportSetupError(dialog, cls, e);
    } catch (const ErrorException& e) {
        ReportSetupError(dialog, cls, e);
    } catch (const std::exception& e) {
        ReportSetupError(dialog, cls, e.what());
    } catch (...) {
        ReportSetupError(dialog, cls, "unknown exception");
    }
    return TRUE;
}

// The dialog procedure every setup dialog but the data-source dialog runs, inside RunDialogAction:
// WM_INITDIALOG hands the configuration (the creation parameter) to `initialize`, the destroy
// messages are taken, WM_COMMAND goes to `command(controlId, notificationCode)`, whose result is
// returned; every other message is left to the dialog manager.
template <typename Command>
INT_PTR DispatchSetupDialog(HWND dialog, const char* cls, UINT message, WPARAM wParam, LPARAM lParam,
                            void (*initialize)(HWND, KDSNConfiguration*), Command&& command) {
    return RunDialogAction(dialog, cls, [&]() -> INT_PTR {
        switch (message) {
            case WM_INITDIALOG:
                initialize(dialog, reinterpret_cast<KDSNConfiguration*>(lParam));
                return TRUE;
            case WM_DESTROY:
            case WM_NCDESTROY:
                return TRUE;
            case WM_COMMAND:
                return command(static_cast<int>(LOWORD(wParam)), HIWORD(wParam));
            default:
                return FALSE;
        }
    });
}

}  // namespace KelvaneODBC
