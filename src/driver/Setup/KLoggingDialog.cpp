/*
 * Runs the modal dialog in which the log level, path, file size and file count are edited.
 * ActionProc passes each message to DispatchSetupDialog together with a lambda that routes control
 * ids to the handlers. The methods are static: what they share is the controls' contents and the
 * KDSNConfiguration they get back from the window handle through Config(). Initialize therefore
 * attaches the configuration before it does anything else. Edits stay in the controls until
 * DoOkAction has checked them and copies them to the configuration.
 */
#include "Setup/KLoggingDialog.h"

#include <string>

#include "Setup/KDialogSupport.h"
#include "Setup/KSetupValidation.h"
#include "base/FileLogger.h"
#include "win32/Dialogs.h"
#include "win32/Shell.h"

namespace KelvaneODBC {

namespace {

const char kNs[] = "KelvaneODBC";
const char kCls[] = "KLoggingDialog";
constexpr int kDialogId = 103;

constexpr int kLevelLabel = 1015;
constexpr int kLevelList = 1014;
constexpr int kPathLabel = 1016;
constexpr int kPathEdit = 1013;
constexpr int kBrowseButton = 1006;
constexpr int kRotationGroup = 1028;
constexpr int kCountLabel = 1031;
constexpr int kCountEdit = 1029;
constexpr int kSizeLabel = 1032;
constexpr int kSizeEdit = 1030;

// List position = level.
const char* const kLevelNames[] = {"LOG_OFF",  "LOG_FATAL", "LOG_ERROR", "LOG_WARNING",
                                   "LOG_INFO", "LOG_DEBUG", "LOG_TRACE"};
// Must equal the number of entries in kLevelNames, because DoOkAction takes it as the upper bound:
// with an eighth name and 7 left here, choosing that name (position 7) would store level 0.
constexpr int kLevelCount = 7;

// Dereferences without a test, so it may be called only while a configuration is attached to the
// dialog.
KDSNConfiguration& Config(HWND dialog) { return *DialogConfiguration(dialog); }

// CB_GETCURSEL gives CB_ERR (-1) when nothing is selected; a caller that stores the result has to
// check its range, as DoOkAction does.
int SelectedLevel(HWND dialog) {
    return static_cast<int>(SendDlgItemMessageW(dialog, kLevelList, CB_GETCURSEL, 0, 0));
}

}  // namespace

bool KLoggingDialog::Show(HWND parent, KDSNConfiguration* config) {
    return RunSetupDialog(kCls, kDialogId, parent, &KLoggingDialog::ActionProc, config) == IDOK;
}

INT_PTR KLoggingDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return DispatchSetupDialog(dialog, kCls, message, wParam, lParam, &Initialize, [&](int id, WORD code) -> INT_PTR {
        switch (id) {
            case IDOK: DoOkAction(dialog); return TRUE;
            case IDCANCEL: DoCancelAction(dialog); return TRUE;
            case kBrowseButton: DoBrowseAction(dialog); return TRUE;
            case kPathEdit:
            case kCountEdit:
            case kSizeEdit:
                if (code == EN_CHANGE) UpdateOkButton(dialog);
                return TRUE;
            case kLevelList:
                if (code == CBN_SELCHANGE) UpdateControls(dialog);
                return TRUE;
            default: return FALSE;
        }
    });
}

void KLoggingDialog::Initialize(HWND dialog, KDSNConfiguration* config) {
    AttachSetupDialog(dialog, kCls, config);
    SetControlTexts(dialog);

    SendDlgItemMessageW(dialog, kLevelList, CB_RESETCONTENT, 0, 0);
    // The position in the list is the level, so the names must stay in the order they are added. A
    // combo box with the sort style would put LOG_DEBUG first and make it level 0.
    for (const char* name : kLevelNames) {
        simba_wstring text(name);
        SendDlgItemMessageW(dialog, kLevelList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.GetBuffer()));
    }
    int level = static_cast<int>(Simba::Support::ParseLogLevel(config->GetLogLevel().GetAsUTF8()));
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the controls that depend on the level are brought in
    // line by the UpdateControls call at the end.
    SendDlgItemMessageW(dialog, kLevelList, CB_SETCURSEL, static_cast<WPARAM>(level), 0);

    SetDialogItemText(dialog, kPathEdit, config->GetLogPath());
    SetDialogItemText(dialog, kCountEdit, config->GetLogFileCount());
    SetDialogItemText(dialog, kSizeEdit, config->GetLogFileSize());
    UpdateControls(dialog);
}

void KLoggingDialog::SetControlTexts(HWND dialog) {
    SetCaptions(dialog, {{0, 124},
                         {kLevelLabel, 125},
                         {kPathLabel, 126},
                         {kBrowseButton, 140},
                         {kRotationGroup, 137},
                         {kCountLabel, 135},
                         {kSizeLabel, 136},
                         {IDOK, 115},
                         {IDCANCEL, 116}});
}

void KLoggingDialog::UpdateControls(HWND dialog) {
    // Level 0 (LOG_OFF) greys the path, browse, count and size controls; LOG_ERROR, position 2,
    // enables them.
    BOOL enable = SelectedLevel(dialog) != 0 ? TRUE : FALSE;
    for (int id : {kPathEdit, kBrowseButton, kCountEdit, kSizeEdit}) EnableWindow(GetDlgItem(dialog, id), enable);
    UpdateOkButton(dialog);
}

void KLoggingDialog::UpdateOkButton(HWND dialog) {
    // Only emptiness is tested here, and only with logging on. A size such as "abc" leaves OK
    // enabled and is judged in DoOkAction.
    bool ok = SelectedLevel(dialog) == 0 ||
              (!GetDialogItemText(dialog, kPathEdit).IsEmpty() && !GetDialogItemText(dialog, kSizeEdit).IsEmpty() &&
               !GetDialogItemText(dialog, kCountEdit).IsEmpty());
    EnableWindow(GetDlgItem(dialog, IDOK), ok ? TRUE : FALSE);
}

void KLoggingDialog::DoBrowseAction(HWND dialog) {
    Config(dialog).GetLog()->LogFunctionEntrance(kNs, kCls, "DoBrowseAction");
    simba_wstring folder;
    // A folder picked here only fills the edit field; the configuration gets it on OK. When
    // nothing is picked the field keeps its text.
    if (BrowseForFolderW(nullptr, LoadResourceString(141), folder)) SetDialogItemText(dialog, kPathEdit, folder);
}

void KLoggingDialog::DoOkAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "DoOkAction");
    int level = SelectedLevel(dialog);
    // No selection (-1) is stored as level 0, logging off.
    if (level < 0 || level >= kLevelCount) level = 0;
    simba_wstring path = GetDialogItemText(dialog, kPathEdit);
    simba_wstring size = GetDialogItemText(dialog, kSizeEdit);
    simba_wstring count = GetDialogItemText(dialog, kCountEdit);

    // Every value is checked before any is stored, so a rejected one changes nothing. With
    // logging off the size and count fields cannot be edited: when one is empty the stored value
    // stays. Otherwise both must be numbers, as the save requires.
    bool keepSize = level == 0 && size.IsEmpty();
    bool keepCount = level == 0 && count.IsEmpty();
    // Only an empty field is exempt when logging is off: level 0 with size "" skips the check,
    // level 0 with a size that is not valid is still refused.
    if (!keepSize && !IsValidLogFileSize(size)) {
        config.GetLog()->LogError(kNs, kCls, "DoOkAction", "Invalid Max Log Size.");
        throw KSetupException(SETUP_INVALID_LOG_FILE_SIZE);
    }
    if (!keepCount && (count.IsEmpty() || !IsValidLogFileCount(count))) {
        config.GetLog()->LogError(kNs, kCls, "DoOkAction", "Invalid Max Log Num");
        throw KSetupException(SETUP_INVALID_LOG_FILE_COUNT);
    }

    // The level is stored as a digit, not as its name: LOG_INFO becomes "4".
    config.SetLogLevel(simba_wstring(std::to_string(level)));
    config.SetLogPath(path);
    if (!keepSize) config.SetLogMaxSize(size);
    if (!keepCount) config.SetLogMaxNum(count);
    EndDialog(dialog, IDOK);
}

void KLoggingDialog::DoCancelAction(HWND dialog) { EndSetupDialog(dialog, kCls, "DoCancelAction", 0); }

}  // namespace KelvaneODBC
