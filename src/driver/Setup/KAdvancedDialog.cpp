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

KDSNConfiguration& Config(HWND dialog) { return *DialogConfiguration(dialog); }

simba_wstring CheckedText(HWND dialog, int box) {
    return simba_wstring(IsDlgButtonChecked(dialog, box) == BST_CHECKED ? "true" : "false");
}

}  // namespace

bool KAdvancedDialog::Show(HWND parent, KDSNConfiguration* config) {
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "Show");
    return RunSetupDialog(kDialogId, parent, &KAdvancedDialog::ActionProc, config) == IDOK;
}

INT_PTR KAdvancedDialog::ActionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return RunDialogAction(dialog, kCls, [&]() -> INT_PTR {
        switch (message) {
            case WM_INITDIALOG:
                Initialize(dialog, reinterpret_cast<KDSNConfiguration*>(lParam));
                return TRUE;
            case WM_DESTROY:
            case WM_NCDESTROY:
                return TRUE;
            case WM_COMMAND:
                switch (LOWORD(wParam)) {
                    case IDOK: DoOkAction(dialog); return TRUE;
                    case IDCANCEL: DoCancelAction(dialog); return TRUE;
                    case kMaxCharSizeEdit: return TRUE;
                    case kEncodingList:
                        if (HIWORD(wParam) == CBN_SELCHANGE) DoEncodingChangeAction(dialog);
                        return TRUE;
                    case kAppendLimitBox: DoAppendLimitDialogAction(dialog); return TRUE;
                    case kUseS3Box: DoUseS3DialogAction(dialog); return TRUE;
                    case kVirtualHostBox: DoUseVirtualHostStyleDialogAction(dialog); return TRUE;
                    default: return FALSE;
                }
            default:
                return FALSE;
        }
    });
}

void KAdvancedDialog::Initialize(HWND dialog, KDSNConfiguration* config) {
    SetPropW(dialog, kInputMap, config);
    config->GetLog()->LogFunctionEntrance(kNs, kCls, "Initialize");
    CenterDialog(dialog);
    SetDialogIcon(dialog);
    SetControlTexts(dialog);

    const simba_wstring& maxCharSize = config->GetMaxCharSize();
    SetDialogItemText(dialog, kMaxCharSizeEdit, maxCharSize.IsEmpty() ? simba_wstring("100000") : maxCharSize);
    if (!config->GetSchemaName().IsEmpty()) SetDialogItemText(dialog, kSchemaEdit, config->GetSchemaName());
    if (!config->GetBucketRegion().IsEmpty()) SetDialogItemText(dialog, kBucketRegionEdit, config->GetBucketRegion());
    if (!config->GetCatalog().IsEmpty()) SetDialogItemText(dialog, kCatalogEdit, config->GetCatalog());

    int selected = 0;
    for (int i = 0; i < static_cast<int>(ENCODING_NAMES().size()); ++i) {
        simba_wstring name(ENCODING_NAMES()[i]);
        SendDlgItemMessageW(dialog, kEncodingList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.GetBuffer()));
        if (config->GetDataEncodingType() == name) selected = i;
    }
    SendDlgItemMessageW(dialog, kEncodingList, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);

    CheckDlgButton(dialog, kAppendLimitBox, config->GetAppendLimit() == simba_wstring("true") ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, kUseS3Box, config->GetUseS3() == simba_wstring("true") ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, kVirtualHostBox,
                   config->GetVirtualHostStyle() == simba_wstring("true") ? BST_CHECKED : BST_UNCHECKED);
}

void KAdvancedDialog::SetControlTexts(HWND dialog) {
    SetCaption(dialog, 0, 1063);
    SetCaption(dialog, kMaxCharSizeLabel, 1062);
    SetCaption(dialog, IDOK, 115);
    SetCaption(dialog, IDCANCEL, 116);
}

void KAdvancedDialog::DoOkAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "DoOkAction");
    config.SetMaxCharSize(GetDialogItemText(dialog, kMaxCharSizeEdit));
    config.SetSchemaName(GetDialogItemText(dialog, kSchemaEdit));
    config.SetBucketRegion(GetDialogItemText(dialog, kBucketRegionEdit));
    config.SetCatalog(GetDialogItemText(dialog, kCatalogEdit));
    EndDialog(dialog, IDOK);
}

void KAdvancedDialog::DoCancelAction(HWND dialog) {
    Config(dialog).GetLog()->LogFunctionEntrance(kNs, kCls, "DoCancelAction");
    EndDialog(dialog, 0);
}

void KAdvancedDialog::DoEncodingChangeAction(HWND dialog) {
    LRESULT selected = SendDlgItemMessageW(dialog, kEncodingList, CB_GETCURSEL, 0, 0);
    if (selected >= 0 && static_cast<std::size_t>(selected) < ENCODING_NAMES().size())
        Config(dialog).SetDataEncodingType(simba_wstring(ENCODING_NAMES()[selected]));
}

void KAdvancedDialog::DoAppendLimitDialogAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "DoAppendLimitDialogAction");
    config.SetAppendLimit(CheckedText(dialog, kAppendLimitBox));
}

void KAdvancedDialog::DoUseS3DialogAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "DoUseS3DialogAction");
    config.SetUseS3(CheckedText(dialog, kUseS3Box));
}

void KAdvancedDialog::DoUseVirtualHostStyleDialogAction(HWND dialog) {
    KDSNConfiguration& config = Config(dialog);
    config.GetLog()->LogFunctionEntrance(kNs, kCls, "DoUseVirtualHostStyleDialogAction");
    config.SetVirtualHostStyle(CheckedText(dialog, kVirtualHostBox));
}

}  // namespace KelvaneODBC
