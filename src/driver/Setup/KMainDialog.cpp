/*
 * Fills the data-source dialog from a KDSNConfiguration, keeps its buttons in step with the fields
 * and writes the fields back. Show keeps a MainDialogParams on its stack; WM_INITDIALOG attaches
 * it and the configuration to the window as properties, and the static handlers fetch them from
 * there. Commands run inside Guarded, which turns exceptions into a log entry and a message box.
 * DoOkAction works on a copy and replaces the configuration only after any save has succeeded,
 * while the test and application-list actions write the fields straight into it.
 */
#include "Setup/KMainDialog.h"

#include <exception>

#include "Setup/KDSNConfiguration.h"
#include "Setup/KSetupException.h"
#include "Setup/SetupHelpers.h"
#include "Setup/SubDialogs.h"
#include "common/KConstants.h"
#include "win32/Dialogs.h"

namespace KelvaneODBC {

namespace {

const char* const kNs = "KelvaneODBC";
const char* const kCls = "KMainDialog";
const char* const kDriverVersion = "2.2.1";

enum : int {
    ID_NAME_LABEL = 1000, ID_NAME = 1002, ID_DESCRIPTION = 1003, ID_DESCRIPTION_LABEL = 1004,
    ID_TEST = 1008, ID_LOGGING = 1009, ID_LIST_APPS = 1010, ID_VERSION = 1011,
    ID_CLUSTER_LABEL_LABEL = 1020, ID_CLUSTER_LABEL = 1022, ID_TYPE_LABEL = 1023, ID_TOKEN = 1025,
    ID_TOKEN_LABEL = 1027, ID_ENGINE = 1034, ID_APPID = 1035, ID_APPID_LABEL = 1036, ID_ENDPOINT = 1037,
    ID_ENDPOINT_LABEL = 1038, ID_ADVANCED = 1101, ID_CHANGE_PROXY = 1112, ID_ENABLE_PROXY = 1115,
};

// Null when the property is absent or was set from null parameters; Guarded, UpdateControls and
// DoCancelAction test for that, the other handlers rely on a configuration being there.
KDSNConfiguration* ConfigOf(HWND dialog) { return static_cast<KDSNConfiguration*>(GetPropW(dialog, "InputMap")); }
// Points into the stack frame of Show, so it is valid only while the modal dialog runs.
MainDialogParams* ParamsOf(HWND dialog) { return static_cast<MainDialogParams*>(GetPropW(dialog, "MainDialogParams")); }

// The selected text comes from a list filled from ENGINE_NAMES(), so a plain comparison is enough
// here; the stored engine, which may differ in case, is compared with IsEqual instead.
bool IsEngine(const simba_wstring& selected, const std::string& engine) { return selected == simba_wstring(engine); }

// Runs `action`; errors are logged and shown, and the dialog stays open.
template <typename F>
void Guarded(HWND dialog, const char* fn, F&& action) {
    KDSNConfiguration* config = ConfigOf(dialog);
    Simba::Support::ILogger* log = config ? config->GetLog() : nullptr;
    // No exception may leave a window procedure, since it would have to unwind through the system
    // code that called it. The handlers can therefore throw freely, and whatever follows the
    // throw, such as EndDialog, is skipped.
    try {
        action();
    } catch (const KSetupException& e) {
        simba_wstring text = e.GetMessage();
        if (log) log->LogError(kNs, kCls, fn, "%s", text.GetAsUTF8().c_str());
        // Showing the message can fail as well. That second error is dropped, because the first
        // one is already in the log.
        try {
            ShowSetupError(dialog, text);
        } catch (...) {
        }
    } catch (const Simba::Support::ErrorException& e) {
        if (log) log->LogError(kNs, kCls, fn, "%s", e.GetMessageKey().GetAsUTF8().c_str());
        try {
            ShowErrorException(dialog, e);
        } catch (...) {
        }
    } catch (...) {
        // The type is unknown and carries no usable text, so the user sees the general text of
        // SETUP_REQUEST_FAILED.
        if (log) log->LogError(kNs, kCls, fn, "Unexpected error");
        try {
            ShowSetupError(dialog, KSetupException(SETUP_REQUEST_FAILED).GetMessage());
        } catch (...) {
        }
    }
}

}  // namespace

INT_PTR KMainDialog::Show(HWND parent, KDSNConfiguration& config, bool promptFlag, bool saveOnOk,
                          simba_wstring* saveError) {
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "Show");
    MainDialogParams params{&config, promptFlag, saveOnOk, simba_wstring()};
    // The call returns only after the dialog has closed, which is why the address of the local
    // params can be handed over. It reaches ActionProc as lParam of WM_INITDIALOG.
    INT_PTR result = DialogBoxParamW(GetSetupModuleHandle(), MAKEINTRESOURCEW(101), parent, &KMainDialog::ActionProc,
                                     reinterpret_cast<LPARAM>(&params));
    // A failed save followed by Cancel gives result 0 and passes the remembered message on. A
    // failed save followed by a good one ends with IDOK and gives an empty string.
    if (saveError) *saveError = result == IDOK ? simba_wstring() : params.saveError;
    return result;
}

INT_PTR KMainDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* params = reinterpret_cast<MainDialogParams*>(lParam);
        // Both properties are set before Initialize runs, because Guarded and UpdateControls read
        // them, and filling an edit field can already raise EN_CHANGE.
        SetPropW(dialog, "InputMap", params ? params->config : nullptr);
        SetPropW(dialog, "MainDialogParams", params);
        Guarded(dialog, "Initialize", [&] { Initialize(dialog, params); });
        // TRUE lets the system give the focus to the first suitable control.
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        WORD code = HIWORD(wParam);
        switch (id) {
        case ID_ENGINE:
            // The choice shows in the list once it closes up; keyboard changes come as SELCHANGE.
            if (code == CBN_CLOSEUP || code == CBN_SELCHANGE) Guarded(dialog, "UpdateControls", [&] { UpdateControls(dialog); });
            return FALSE;
        case ID_NAME:
        case ID_CLUSTER_LABEL:
        case ID_TOKEN:
        case ID_APPID:
        case ID_ENDPOINT:
            // Edit controls also report focus changes and the like through WM_COMMAND; only a
            // change of text can alter which buttons are enabled.
            if (code != EN_CHANGE) return FALSE;
            Guarded(dialog, "UpdateControls", [&] { UpdateControls(dialog); });
            return TRUE;
        case IDOK: Guarded(dialog, "DoOkAction", [&] { DoOkAction(dialog); }); return TRUE;
        // Escape and the close button of the title bar arrive as IDCANCEL too, so they take the
        // same path.
        case IDCANCEL: Guarded(dialog, "DoCancelAction", [&] { DoCancelAction(dialog); }); return TRUE;
        case ID_TEST: Guarded(dialog, "DoTestAction", [&] { DoTestAction(dialog); }); return TRUE;
        case ID_LOGGING: Guarded(dialog, "DoLoggingDialogAction", [&] { DoLoggingDialogAction(dialog); }); return TRUE;
        case ID_LIST_APPS: Guarded(dialog, "DoListAppAction", [&] { DoListAppDialogAction(dialog); }); return TRUE;
        case ID_ADVANCED: Guarded(dialog, "DoAdvancedDialogAction", [&] { DoAdvancedDialogAction(dialog); }); return TRUE;
        case ID_CHANGE_PROXY: Guarded(dialog, "ShowProxyDialog", [&] { ShowProxyDialog(dialog); }); return TRUE;
        case ID_ENABLE_PROXY: Guarded(dialog, "DoProxyDialogAction", [&] { DoProxyDialogAction(dialog); }); return TRUE;
        default: return FALSE;
        }
    }
    case WM_DESTROY:
    case WM_NCDESTROY: return TRUE;
    default: return FALSE;
    }
}

void KMainDialog::Initialize(HWND dialog, MainDialogParams* params) {
    // Without a configuration there is nothing to edit: the dialog ends with 0, the same result as
    // Cancel.
    if (!params || !params->config) {
        EndDialog(dialog, 0);
        return;
    }
    KDSNConfiguration& config = *params->config;
    Simba::Support::ILogger* log = config.GetLog();
    log->LogFunctionEntrance(kNs, kCls, "Initialize");

    // The engine list; the stored engine is found without regard to letter case.
    int selected = 0;
    // A stored engine that matches no name leaves position 0, ENGINE_HIVE, selected; ENGINE_SPARK
    // gives 2. SaveSettings turns the position back into a name through the same table, so the
    // list must keep the table's order.
    const auto& engines = ENGINE_NAMES();
    for (std::size_t i = 0; i < engines.size(); ++i) {
        simba_wstring name(engines[i]);
        SendDlgItemMessageW(dialog, ID_ENGINE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.GetBuffer()));
        if (config.GetDSI().IsEqual(name, false)) selected = static_cast<int>(i);
    }
    // Selecting by message sends no CBN_SELCHANGE; the UpdateControls call further down makes up
    // for it.
    SendDlgItemMessageW(dialog, ID_ENGINE, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    bool spark = IsEngine(simba_wstring(engines[static_cast<std::size_t>(selected)]), ENGINE_SPARK);

    CenterDialog(dialog);
    SetDialogIcon(dialog);
    SetControlTexts(dialog, config);

    // EM_LIMITTEXT restricts what the user enters, not text set by the program, so a longer stored
    // name would still be shown in full.
    SendDlgItemMessageW(dialog, ID_NAME, EM_LIMITTEXT, 32, 0);
    SendDlgItemMessageW(dialog, ID_DESCRIPTION, EM_LIMITTEXT, 260, 0);
    SetDialogItemText(dialog, ID_NAME, config.GetDSN());
    SetDialogItemText(dialog, ID_DESCRIPTION, config.GetDescription());
    SetDialogItemText(dialog, ID_TOKEN, config.GetAPIToken());
    SetDialogItemText(dialog, ID_CLUSTER_LABEL, config.GetClusterLabel());
    // For the other engines the field stays empty, and UpdateControls disables it.
    if (spark) SetDialogItemText(dialog, ID_APPID, config.Get(KEY_APPID));
    simba_wstring endpoint = config.GetEndPoint();
    // The default endpoint is put in as ordinary text, so SaveSettings stores it as if the user
    // had typed it.
    SetDialogItemText(dialog, ID_ENDPOINT, endpoint.IsEmpty() ? simba_wstring(DefaultEndpoint()) : endpoint);

    switch (config.GetMode()) {
    case KDSNConfiguration::MODE_EXISTING:
        log->LogTrace(kNs, kCls, "Initialize", "Modifying existing DSN.");
        // The name of an existing data source cannot be edited here. SaveSettings still reads the
        // disabled field, so the name goes back as it was shown.
        EnableWindow(GetDlgItem(dialog, ID_NAME), FALSE);
        break;
    case KDSNConfiguration::MODE_CONNECTION:
        log->LogTrace(kNs, kCls, "Initialize", "Showing a connection dialog.");
        EnableWindow(GetDlgItem(dialog, ID_NAME), FALSE);
        EnableWindow(GetDlgItem(dialog, ID_DESCRIPTION), FALSE);
        // Test and logging are not offered while connecting, so both buttons are hidden rather
        // than disabled.
        ShowWindow(GetDlgItem(dialog, ID_TEST), SW_HIDE);
        ShowWindow(GetDlgItem(dialog, ID_LOGGING), SW_HIDE);
        if (params->promptFlag) EnableWindow(GetDlgItem(dialog, ID_CLUSTER_LABEL), FALSE);
        break;
    default: log->LogTrace(kNs, kCls, "Initialize", "Creating a new DSN."); break;
    }
    // Only the exact text "true" ticks the box; an empty or different value leaves it clear.
    CheckDlgButton(dialog, ID_ENABLE_PROXY, config.GetProxyEnabled() == simba_wstring("true") ? BST_CHECKED : BST_UNCHECKED);
    // Runs after the engine and the fields are set, because it works out the button states from
    // what the controls hold.
    UpdateControls(dialog);
    // A secret that could not be read shows as an empty field; the user is told why, and may
    // enter it again.
    for (const auto& unreadable : config.UnreadableSecrets()) ShowErrorException(dialog, unreadable.error);
}

void KMainDialog::SetControlTexts(HWND dialog, KDSNConfiguration& config) {
    bool connection = config.GetMode() == KDSNConfiguration::MODE_CONNECTION;
    // String 134 is the title in connection mode, 121 otherwise. LoadCaptionString throws when a
    // string is missing, which ends Initialize at this point and lets Guarded report it.
    SetWindowTextW(dialog, LoadCaptionString(connection ? 134 : 121));
    const struct {
        int id;
        UINT string;
    } captions[] = {{ID_NAME_LABEL, 122},  {ID_DESCRIPTION_LABEL, 123}, {ID_TOKEN_LABEL, 133},
                    {ID_CLUSTER_LABEL_LABEL, 131}, {ID_ENDPOINT_LABEL, 143}, {ID_TYPE_LABEL, 132},
                    {ID_TEST, 117}, {IDOK, 115}, {IDCANCEL, 116}};
    for (const auto& c : captions) SetDialogItemText(dialog, c.id, LoadCaptionString(c.string));
    if (config.GetDSI().IsEqual(ENGINE_SPARK, false)) SetDialogItemText(dialog, ID_APPID_LABEL, LoadCaptionString(142));
    // Builds "v2.2.1" followed directly by string 120, so any separator has to be part of that
    // string.
    SetDialogItemText(dialog, ID_VERSION, simba_wstring("v") + simba_wstring(kDriverVersion) + LoadCaptionString(120));
}

// Works out every state afresh from the current engine and fields, so it can be called at any time
// and in any order with the edits.
void KMainDialog::UpdateControls(HWND dialog) {
    KDSNConfiguration* config = ConfigOf(dialog);
    if (!config) return;
    simba_wstring engine = GetComboBoxSelection(dialog, ID_ENGINE);
    bool spark = IsEngine(engine, ENGINE_SPARK);
    EnableWindow(GetDlgItem(dialog, ID_APPID), spark);
    EnableWindow(GetDlgItem(dialog, ID_CLUSTER_LABEL), !IsEngine(engine, ENGINE_SQLCOMMAND));
    bool token = !GetDialogItemText(dialog, ID_TOKEN).IsEmpty();
    bool endpoint = !GetDialogItemText(dialog, ID_ENDPOINT).IsEmpty();
    // The application list is offered only for Spark, and only once both token and endpoint are
    // filled in.
    EnableWindow(GetDlgItem(dialog, ID_LIST_APPS), spark && token && endpoint);
    // The conditional operator binds more loosely than &&. For Spark only the application id
    // counts; for the other engines a token without an endpoint is not complete.
    bool complete = spark ? !GetDialogItemText(dialog, ID_APPID).IsEmpty() : token && endpoint;
    // In connection mode an empty name does not hold back OK; for a new or existing data source it
    // does.
    bool named = config->GetMode() == KDSNConfiguration::MODE_CONNECTION || !GetDialogItemText(dialog, ID_NAME).IsEmpty();
    EnableWindow(GetDlgItem(dialog, IDOK), complete && named);
    EnableWindow(GetDlgItem(dialog, ID_TEST), complete && named);
}

// Copies the fields into the given object and writes nothing to storage. The caller decides
// whether that is a scratch copy, as in DoOkAction, or the live configuration.
void KMainDialog::SaveSettings(HWND dialog, KDSNConfiguration& config) {
    config.SetDSN(GetDialogItemText(dialog, ID_NAME));
    config.SetDescription(GetDialogItemText(dialog, ID_DESCRIPTION));
    config.SetClusterLabel(GetDialogItemText(dialog, ID_CLUSTER_LABEL));
    // A secret is taken exactly as typed.
    config.SetAPIToken(GetDialogItemRawText(dialog, ID_TOKEN));
    LRESULT sel = SendDlgItemMessageW(dialog, ID_ENGINE, CB_GETCURSEL, 0, 0);
    const auto& engines = ENGINE_NAMES();
    // CB_GETCURSEL gives -1 without a selection; that, and any position past the table, falls back
    // to 0, ENGINE_HIVE.
    if (sel < 0 || static_cast<std::size_t>(sel) >= engines.size()) sel = 0;
    config.SetDSI(simba_wstring(engines[static_cast<std::size_t>(sel)]));
    // With another engine the application id already in the configuration stays untouched, rather
    // than being overwritten by a disabled field.
    if (engines[static_cast<std::size_t>(sel)] == ENGINE_SPARK) config.SetAppID(GetDialogItemText(dialog, ID_APPID));
    config.SetEndPoint(GetDialogItemText(dialog, ID_ENDPOINT));
}

void KMainDialog::DoOkAction(HWND dialog) {
    KDSNConfiguration* config = ConfigOf(dialog);
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "DoOkAction");
    // Edits go to a copy first, so a value that fails leaves the configuration as it was.
    KDSNConfiguration edited = *config;
    SaveSettings(dialog, edited);
    MainDialogParams* params = ParamsOf(dialog);
    // Without saveOnOk the accepted values only reach the configuration object; storing them is
    // left to the caller.
    if (params && params->saveOnOk) {
        // A save that fails is remembered: when the user then cancels, the caller reports it.
        try {
            edited.Save();
        } catch (const KSetupException& e) {
            params->saveError = e.GetMessage();
            // Rethrown so that Guarded shows the message. The copy is discarded and EndDialog is
            // not reached, so the dialog stays open with the user's input.
            throw;
        } catch (const Simba::Support::ErrorException& e) {
            params->saveError = GetSetupMessage(e);
            throw;
        }
        // Clears the message of an earlier failed attempt, which no longer applies.
        params->saveError = simba_wstring();
    }
    *config = edited;
    EndDialog(dialog, IDOK);
}

void KMainDialog::DoCancelAction(HWND dialog) {
    // The configuration is tested only for the log entry; the dialog must be able to close without
    // one.
    if (KDSNConfiguration* config = ConfigOf(dialog)) config->GetLog()->LogFunctionEntrance(kNs, kCls, "DoCancelAction");
    EndDialog(dialog, 0);
}

void KMainDialog::DoTestAction(HWND dialog) {
    KDSNConfiguration* config = ConfigOf(dialog);
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "DoTestAction");
    // The fields go straight into the live configuration so that the test uses what is on screen.
    // A later Cancel does not take them out again.
    SaveSettings(dialog, *config);
    config->GetLog()->LogFunctionEntrance(kNs, "KTestResultDialog", "Show");
    ShowTestResultDialog(dialog, *config);
}

void KMainDialog::DoLoggingDialogAction(HWND dialog) {
    KDSNConfiguration* config = ConfigOf(dialog);
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "DoLoggingDialogAction");
    config->GetLog()->LogFunctionEntrance(kNs, "KLoggingDialog", "Show");
    ShowLoggingDialog(dialog, *config);
}

void KMainDialog::DoListAppDialogAction(HWND dialog) {
    KDSNConfiguration* config = ConfigOf(dialog);
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "DoListAppDialogAction");
    // The fields are stored first so that the application dialog gets the token and endpoint as
    // they stand now, not as they were when this dialog opened.
    SaveSettings(dialog, *config);
    config->GetLog()->LogFunctionEntrance(kNs, "KSparkAppDialog", "Show");
    ShowSparkAppDialog(dialog, *config);
    // Brings the application id back into the field. Without this the next SaveSettings would
    // overwrite a newly chosen id with the old text.
    SetDialogItemText(dialog, ID_APPID, config->GetAppID());
}

void KMainDialog::DoAdvancedDialogAction(HWND dialog) {
    KDSNConfiguration* config = ConfigOf(dialog);
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "DoAdvancedDialogAction");
    config->GetLog()->LogFunctionEntrance(kNs, "KAdvancedDialog", "Show");
    // The fields of this dialog are not stored first; what the user has typed here remains in the
    // controls only.
    ShowAdvancedDialog(dialog, *config);
}

void KMainDialog::DoProxyDialogAction(HWND dialog) {
    KDSNConfiguration* config = ConfigOf(dialog);
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "DoProxyDialogAction");
    if (IsDlgButtonChecked(dialog, ID_ENABLE_PROXY) == BST_CHECKED) {
        // Switched on before the proxy dialog opens, because cancelling that dialog may set it
        // back to "false", and ShowProxyDialog reads the value afterwards.
        config->SetProxyEnabled("true");
        ShowProxyDialog(dialog);
    } else {
        config->SetProxyEnabled("false");
    }
}

// Wraps the free function of the same name; the full qualification in the call is what keeps it
// from calling this member again.
void KMainDialog::ShowProxyDialog(HWND dialog) {
    KDSNConfiguration* config = ConfigOf(dialog);
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "ShowProxyDialog");
    config->GetLog()->LogFunctionEntrance(kNs, "KProxyDialog", "Show");
    ::KelvaneODBC::ShowProxyDialog(dialog, *config);
    // The box is only ever cleared here: when the proxy dialog was cancelled without a stored host
    // or port, the tick must not outlast the setting.
    if (config->GetProxyEnabled() == simba_wstring("false")) CheckDlgButton(dialog, ID_ENABLE_PROXY, BST_UNCHECKED);
}

}  // namespace KelvaneODBC
