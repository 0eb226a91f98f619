/*
 * Runs two modal dialogs that decide which Spark application a data source uses. The list dialog
 * fetches the listing while it initialises, keeps the document and its rows in process-wide
 * statics, and maps the selected list position through a row to a listing element. Its create
 * button opens the second dialog, which sends the create request during its own initialisation and
 * stores the new id. Both build the proxy, endpoint and token from the configuration attached to
 * the dialog.
 */
#include "Setup/KSparkAppDialog.h"

#include <memory>
#include <vector>

#include <rapidjson/document.h>

#include "Core/KConnection.h"
#include "Setup/KDialogSupport.h"
#include "Setup/KSparkApps.h"
#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "common/ProxySettings.h"
#include "kelvane/Utils.h"
#include "win32/Dialogs.h"

namespace KelvaneODBC {

namespace {

const char kNs[] = "KelvaneODBC";
const char kListCls[] = "KSparkAppDialog";
const char kCreateCls[] = "KCreateNewAppDialog";
constexpr int kListDialogId = 1046;
constexpr int kCreateDialogId = 144;

// Control ids have to match the dialog templates, because the controls are found by these numbers
// alone.
constexpr int kChooseGroup = 1102;
constexpr int kAppList = 1103;
constexpr int kDetailsEdit = 1104;
constexpr int kElseLabel = 1041;
constexpr int kCreateButton = 1040;
constexpr int kExecutorsEdit = 1049;
constexpr int kOutcomeEdit = 1050;

// The last listing and its rows (list position = row), and the executors text handed to the
// create dialog. One application dialog is open in a process at a time.
rapidjson::Document& SparkAppsDocument() {
    // Built on first use and kept until the process ends, so the listing is still there when a
    // later selection message needs it.
    static rapidjson::Document document;
    return document;
}
std::vector<SparkAppRow>& SparkAppRows() {
    static std::vector<SparkAppRow> rows;
    return rows;
}
simba_wstring& NewAppExecutors() {
    static simba_wstring executors;
    return executors;
}

// Dereferences without a check, so the dialog must already have its configuration attached;
// Initialize does that first.
KDSNConfiguration& Config(HWND dialog) { return *DialogConfiguration(dialog); }

// The proxy of the data source's requests, or null when its proxy is not enabled.
std::unique_ptr<ProxySettings> MakeProxy(KDSNConfiguration& config) {
    // An empty or any other value than "true" gives null, and the requests are then made with a
    // null proxy pointer.
    if (config.GetProxyEnabled() != simba_wstring("true")) return nullptr;
    return std::unique_ptr<ProxySettings>(new ProxySettings(
        config.GetProxyHost().GetAsUTF8(), config.GetProxyPort().GetAsUTF8(), config.GetProxyUsername().GetAsUTF8(),
        config.GetProxyPassword().GetAsUTF8(), config.GetProxyType().GetAsUTF8()));
}

int SelectedRow(HWND dialog) {
    LRESULT selected = SendDlgItemMessageW(dialog, kAppList, LB_GETCURSEL, 0, 0);
    // LB_GETCURSEL gives a negative value when nothing is selected. That and a position beyond the
    // rows both become -1, so callers need only test for a negative row.
    return selected >= 0 && static_cast<std::size_t>(selected) < SparkAppRows().size() ? static_cast<int>(selected) : -1;
}

}  // namespace

// --- KSparkAppDialog --------------------------------------------------------------------------

bool KSparkAppDialog::Show(HWND parent, KDSNConfiguration* config) {
    return RunSetupDialog(kListCls, kListDialogId, parent, &KSparkAppDialog::ActionProc, config) == IDOK;
}

INT_PTR KSparkAppDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto command = [&](int id, WORD code) -> INT_PTR {
        switch (id) {
            case IDOK: DoOkAction(dialog); return TRUE;
            case IDCANCEL: DoCancelAction(dialog); return TRUE;
            case kCreateButton: CreateSparkAppAction(dialog); return TRUE;
            // Notifications from the executors field are accepted and ignored; its text is read
            // only when the create button is pressed.
            case kExecutorsEdit: return TRUE;
            case kAppList:
                // Other notifications of the list, such as a double click, count as handled but do
                // nothing.
                if (code == LBN_SELCHANGE) DoListAction(dialog);
                return TRUE;
            default: return FALSE;
        }
    };
    return DispatchSetupDialog(dialog, kListCls, message, wParam, lParam, &Initialize, command);
}

void KSparkAppDialog::Initialize(HWND dialog, KDSNConfiguration* config) {
    AttachSetupDialog(dialog, kListCls, config);
    SetControlTexts(dialog);
    PopulateListBox(dialog, config);
    // Runs even after PopulateListBox has failed, since EndDialog only marks the dialog for
    // closing and returns.
    SetDialogItemText(dialog, kExecutorsEdit, simba_wstring(DEFAULT_MAX_EXECUTORS));
}

void KSparkAppDialog::SetControlTexts(HWND dialog) {
    SetCaptions(dialog, {{0, 1045},
                         {kChooseGroup, 1044},
                         {kElseLabel, 1043},
                         {kCreateButton, 1042},
                         {IDOK, 115},
                         {IDCANCEL, 116}});
}

void KSparkAppDialog::PopulateListBox(HWND dialog, KDSNConfiguration* config) {
    // Dropped before the request, so a failure cannot leave rows that point into an earlier
    // listing.
    SparkAppRows().clear();
    try {
        std::unique_ptr<ProxySettings> proxy = MakeProxy(*config);
        std::string endpoint = config->GetEndPoint().GetAsUTF8();
        rapidjson::Document& listing = SparkAppsDocument();
        listing.SetNull();
        // Shows the busy cursor until the try block is left. On an error it is destroyed before
        // the handler runs, so the error box appears with the arrow restored.
        WaitCursor busy;
        kelvane::Utils::GetAsJson(PATH_LATEST_APPS, listing, config->GetAPIToken().GetAsUTF8(),
                                  EndpointForPath(endpoint, PATH_LATEST_APPS), proxy.get(), config->GetLog());
        SparkAppRows() = ReadSparkAppRows(listing);
        // Adds the ids in row order. Selection relies on list position and row being equal, so the
        // list box must not have the LBS_SORT style, which would reorder the strings.
        for (const SparkAppRow& row : SparkAppRows())
            SendDlgItemMessageW(dialog, kAppList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.id.GetBuffer()));
    } catch (const ErrorException& e) {
        SparkAppRows().clear();
        config->GetLog()->LogError(kNs, kListCls, "PopulateListBox", "%s", GetSetupMessage(e).GetAsUTF8().c_str());
        ShowErrorException(dialog, e);
        // Ends with 0, so after a failed listing Show returns false, as it does after Cancel.
        EndDialog(dialog, 0);
    }
}

void KSparkAppDialog::DoListAction(HWND dialog) {
    Config(dialog).GetLog()->LogFunctionEntrance(kNs, kListCls, "DoListAction");
    int row = SelectedRow(dialog);
    if (row < 0) return;
    const rapidjson::Value& listing = SparkAppsDocument();
    // Goes through the row's index because elements without an id have no row. If only elements 0
    // and 2 have ids, the second list entry is row 1 and shows element 2.
    SetDialogItemText(dialog, kDetailsEdit, FormatSparkAppDetails(listing[SparkAppRows()[row].index]));
}

void KSparkAppDialog::DoOkAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kListCls, "DoOkAction");
    int row = SelectedRow(dialog);
    // Without a selection the stored id stays as it was, yet the dialog still ends with OK and
    // Show returns true.
    if (row >= 0) config.SetAppID(SparkAppRows()[row].id);
    EndDialog(dialog, IDOK);
}

void KSparkAppDialog::DoCancelAction(HWND dialog) { EndSetupDialog(dialog, kListCls, "DoCancelAction", 0); }

// Opens the create dialog on top of this one and then closes this one with 0 whatever the outcome.
// Show therefore returns false even when a new id was stored, so the id has to be read from the
// configuration.
void KSparkAppDialog::CreateSparkAppAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kListCls, "CreateSparkAppAction");
    try {
        KCreateNewAppDialog::Show(dialog, &config, GetDialogItemText(dialog, kExecutorsEdit));
    } catch (...) {
        // Marks the list dialog for closing before the exception travels on, so it is not left
        // open.
        EndDialog(dialog, 0);
        throw;
    }
    EndDialog(dialog, 0);
}

// --- KCreateNewAppDialog ----------------------------------------------------------------------

bool KCreateNewAppDialog::Show(HWND parent, KDSNConfiguration* config, const simba_wstring& executors) {
    // Must be set before the dialog runs, because Initialize reads it while the dialog is still
    // starting up.
    NewAppExecutors() = executors;
    return RunSetupDialog(kCreateCls, kCreateDialogId, parent, &KCreateNewAppDialog::ActionProc, config) != 0;
}

INT_PTR KCreateNewAppDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return DispatchSetupDialog(dialog, kCreateCls, message, wParam, lParam, &Initialize, [&](int id, WORD) -> INT_PTR {
        if (id != IDOK) return FALSE;
        DoOkAction(dialog);
        return TRUE;
    });
}

// Sends the create request as part of opening, so each time the dialog is shown one more
// application is requested. An ErrorException does not leave this method: it becomes the outcome
// text and the dialog stays up to show it.
void KCreateNewAppDialog::Initialize(HWND dialog, KDSNConfiguration* config) {
    AttachSetupDialog(dialog, kCreateCls, config);
    Simba::Support::ILogger* log = config->GetLog();
    SetControlTexts(dialog);

    simba_wstring outcome;
    try {
        // Owns the proxy for the whole try block; the request gets only a raw pointer to it.
        std::unique_ptr<ProxySettings> proxy = MakeProxy(*config);
        std::string endpoint = config->GetEndPoint().GetAsUTF8();
        rapidjson::Document reply;
        WaitCursor busy;
        kelvane::Utils::PostAsJson(PATH_LATEST_APPS, BuildCreateAppBody(NewAppExecutors().GetAsUTF8()), reply,
                                   config->GetAPIToken().GetAsUTF8(), EndpointForPath(endpoint, PATH_LATEST_APPS),
                                   proxy.get(), log);
        simba_wstring id;
        // Separates a reply without a usable id from a failed request in the log. The bare throw
        // passes the same exception to the outer handler, which logs its message and builds the
        // outcome.
        try {
            id = ReadCreatedAppId(reply);
        } catch (const ErrorException&) {
            log->LogError("kelvane", kCreateCls, "Initialize", "App not created");
            throw;
        }
        log->LogFatal("kelvane", kCreateCls, "Initialize", "Created");
        outcome = simba_wstring("Created new Spark App with id = ") + id;
        // Reached only once an id has been read, so a failed creation leaves the earlier APPID in
        // place.
        config->SetAppID(id);
    } catch (const ErrorException& e) {
        simba_wstring message = GetSetupMessage(e);
        log->LogError(kNs, kCreateCls, "Initialize", "%s", message.GetAsUTF8().c_str());
        outcome = LoadResourceString(129) + message;
    }
    // Placed after the try block so that success and failure both reach the field.
    SetDialogItemText(dialog, kOutcomeEdit, outcome);
}

void KCreateNewAppDialog::SetControlTexts(HWND dialog) {
    SetCaptions(dialog, {{0, 1048}, {IDOK, 115}});
}

void KCreateNewAppDialog::DoOkAction(HWND dialog) { EndSetupDialog(dialog, kCreateCls, "DoOkAction", IDOK); }

}  // namespace KelvaneODBC
