// What the connection test, advanced, logging, proxy and Spark application dialogs share: running
// a dialog of the library's resources over the configuration, the error handling of their dialog
// procedures, and captions from the string table.
#pragma once

#include <exception>
#include <string>

#include "Setup/KDSNConfiguration.h"
#include "Setup/KSetupException.h"
#include "Setup/SetupHelpers.h"
#include "win32/Dialogs.h"

namespace KelvaneODBC {

// The window property that holds a dialog's configuration.
extern const simba_wstring kInputMap;

// The configuration of a dialog (its "InputMap" property); null before it is attached.
KDSNConfiguration* DialogConfiguration(HWND dialog);

// Runs dialog `templateId` modally over `parent` with the configuration as its creation
// parameter; the value given to EndDialog, or -1 when it cannot be shown.
INT_PTR RunSetupDialog(int templateId, HWND parent, DLGPROC proc, KDSNConfiguration* config);

// Sets the title (control 0) or the text of a control from string resource `stringId`; a string
// that cannot be loaded raises "KStringResourceError".
void SetCaption(HWND dialog, int controlId, UINT stringId);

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

}  // namespace KelvaneODBC
