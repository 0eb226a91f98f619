/*
 * Connects the controls of a modal dialog to the caller's KDSNConfiguration, which is changed in
 * place; writing it to storage is left to the caller. Show passes the object to the dialog,
 * Initialize attaches it to the window and fills the controls, and the action handlers get it back
 * from the window handle. ActionProc routes each control's notification to its handler.
 */
#include "Setup/KAdvancedDialog.h"

#include "Setup/KDialogSupport.h"
#include "win32/Dialogs.h"

namespace KelvaneODBC {

namespace {

const char kNs[] = "KelvaneODBC";
const char kCls[] = "KAdvancedDialog";
constexpr int kDialogId = 1059;

constexpr int kMaxCharSizeLabel = 1061;
constexpr int kMaxCharSizeEdit = 1060;
constexpr int kEncodingList = 1069;
constexpr int kSchemaEdit = 1120;
constexpr int kCatalogEdit = 1121;
constexpr int kBucketRegionEdit = 1040;
constexpr int kAppendLimitBox = 1072;
constexpr int kUseS3Box = 1073;
constexpr int kVirtualHostBox = 1074;

// Dereferences without a check, so it may be used only after Initialize has attached the
// configuration.
KDSNConfiguration& Config(HWND dialog) { return *DialogConfiguration(dialog); }

// A check box and its "true"/"false" setting, stored at once when the box is clicked.
struct CheckBoxSetting {
    // The control's ID. The two pointers to members below let StoreCheckBox and Initialize treat
    // the boxes alike.
    int box;
    const simba_wstring& (KDSNConfiguration::*get)() const;
    void (KDSNConfiguration::*set)(const simba_wstring&);
};
const CheckBoxSetting kAppendLimit{kAppendLimitBox, &KDSNConfiguration::GetAppendLimit,
                                   &KDSNConfiguration::SetAppendLimit};
const CheckBoxSetting kUseS3{kUseS3Box, &KDSNConfiguration::GetUseS3, &KDSNConfiguration::SetUseS3};
const CheckBoxSetting kVirtualHost{kVirtualHostBox, &KDSNConfiguration::GetVirtualHostStyle,
                                   &KDSNConfiguration::SetVirtualHostStyle};

// Reads the mark from the control instead of flipping the stored value, so storing twice does no
// harm. Any state other than BST_CHECKED becomes "false". `function` is the handler's name for the
// log.
void StoreCheckBox(HWND dialog, const char* function, const CheckBoxSetting& setting) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, function);
    (config.*setting.set)(simba_wstring(IsDlgButtonChecked(dialog, setting.box) == BST_CHECKED ? "true" : "false"));
}

}  // namespace

// A false result does not mean that `config` is unchanged: a box clicked before Cancel has already
// been stored.
bool KAdvancedDialog::Show(HWND parent, KDSNConfiguration* config) {
    return RunSetupDialog(kCls, kDialogId, parent, &KAdvancedDialog::ActionProc, config) == IDOK;
}

INT_PTR KAdvancedDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return DispatchSetupDialog(dialog, kCls, message, wParam, lParam, &Initialize, [&](int id, WORD code) -> INT_PTR {
        switch (id) {
            case IDOK: DoOkAction(dialog); return TRUE;
            case IDCANCEL: DoCancelAction(dialog); return TRUE;
            // Nothing is stored while the user types; DoOkAction reads the text.
            case kMaxCharSizeEdit: return TRUE;
            case kEncodingList:
                // A combo box also notifies about focus and opening its list; only a changed
                // selection is stored.
                if (code == CBN_SELCHANGE) DoEncodingChangeAction(dialog);
                return TRUE;
            case kAppendLimitBox: DoAppendLimitDialogAction(dialog); return TRUE;
            case kUseS3Box: DoUseS3DialogAction(dialog); return TRUE;
            case kVirtualHostBox: DoUseVirtualHostStyleDialogAction(dialog); return TRUE;
            default: return FALSE;
        }
    });
}

void KAdvancedDialog::Initialize(HWND dialog, KDSNConfiguration* config) {
    // Comes first because the handlers find the configuration through the window.
    AttachSetupDialog(dialog, kCls, config);
    SetControlTexts(dialog);

    const simba_wstring& maxCharSize = config->GetMaxCharSize();
    // An empty setting is shown as 100000, and OK then stores 100000 even if the user typed
    // nothing.
    SetDialogItemText(dialog, kMaxCharSizeEdit, maxCharSize.IsEmpty() ? simba_wstring("100000") : maxCharSize);
    if (!config->GetSchemaName().IsEmpty()) SetDialogItemText(dialog, kSchemaEdit, config->GetSchemaName());
    if (!config->GetBucketRegion().IsEmpty()) SetDialogItemText(dialog, kBucketRegionEdit, config->GetBucketRegion());
    if (!config->GetCatalog().IsEmpty()) SetDialogItemText(dialog, kCatalogEdit, config->GetCatalog());

    FillNameList(dialog, kEncodingList, ENCODING_NAMES(), config->GetDataEncodingType());

    // Only "true" ticks a box, so an empty setting shows unticked. CheckDlgButton sends no click,
    // so an empty setting stays empty until the user clicks.
    for (const CheckBoxSetting* setting : {&kAppendLimit, &kUseS3, &kVirtualHost})
        CheckDlgButton(dialog, setting->box,
                       (config->*setting->get)() == simba_wstring("true") ? BST_CHECKED : BST_UNCHECKED);
}

void KAdvancedDialog::SetControlTexts(HWND dialog) {
    SetCaptions(dialog, {{0, 1063}, {kMaxCharSizeLabel, 1062}, {IDOK, 115}, {IDCANCEL, 116}});
}

// Stores the texts as they stand in the controls, with no check here. EndDialog comes last, so it
// is not reached if a setter throws.
void KAdvancedDialog::DoOkAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "DoOkAction");
    config.SetMaxCharSize(GetDialogItemText(dialog, kMaxCharSizeEdit));
    config.SetSchemaName(GetDialogItemText(dialog, kSchemaEdit));
    config.SetBucketRegion(GetDialogItemText(dialog, kBucketRegionEdit));
    config.SetCatalog(GetDialogItemText(dialog, kCatalogEdit));
    EndDialog(dialog, IDOK);
}

// Passes 0, which is not IDOK, and leaves the edit boxes unread.
void KAdvancedDialog::DoCancelAction(HWND dialog) { EndSetupDialog(dialog, kCls, "DoCancelAction", 0); }

void KAdvancedDialog::DoEncodingChangeAction(HWND dialog) {
    simba_wstring name;
    // Uses the same name list that filled the control in Initialize; without a selected name the
    // setting keeps its value.
    if (GetSelectedName(dialog, kEncodingList, ENCODING_NAMES(), name)) Config(dialog).SetDataEncodingType(name);
}

void KAdvancedDialog::DoAppendLimitDialogAction(HWND dialog) {
    StoreCheckBox(dialog, "DoAppendLimitDialogAction", kAppendLimit);
}

void KAdvancedDialog::DoUseS3DialogAction(HWND dialog) { StoreCheckBox(dialog, "DoUseS3DialogAction", kUseS3); }

void KAdvancedDialog::DoUseVirtualHostStyleDialogAction(HWND dialog) {
    StoreCheckBox(dialog, "DoUseVirtualHostStyleDialogAction", kVirtualHost);
}

}  // namespace KelvaneODBC
