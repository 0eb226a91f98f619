/*
 * Holds the dialog layouts and message texts as constant tables and finds them by integer id. Both
 * tables are function-local statics, built on first use and not changed afterwards, so the
 * pointers that the two lookups return can be kept without copying or freeing. An id that is not
 * in its table gives null, which the caller has to test for. The module handle does not come from
 * a table: it is the load address of whichever binary contains this code.
 */
#include "win32/Resources.h"

#include <dlfcn.h>

#include <map>

namespace Simba {
namespace Win32 {

namespace {

using K = ControlKind;
// Base style of the single-line edits: the text scrolls sideways when it is longer than the box,
// and the Tab key stops there. Templates add ES_PASSWORD or ES_NUMBER to it. The read-only
// multiline edits and the number edit 1049 spell out their own styles instead, so a change here
// does not reach them.
constexpr DWORD kEditStyle = ES_AUTOHSCROLL | WS_TABSTOP;
// Used by every template, at 8 points. Win32 derives dialog units from the dialog's font, so
// another font or size would rescale all the positions and sizes below.
const char kFont[] = "MS Shell Dlg";

// Each control row ends with x, y, width and height: edit 1002 of dialog 101 starts at 92 and is
// 176 wide, so it ends at 268 inside a dialog 278 wide. Control ids have meaning only within their
// template: 1040 is a button in dialog 1046 but an edit in 1059, and 1112 is a button in 101 but
// an edit in 1116. Ids 1 and 2 are IDOK and IDCANCEL throughout.
const std::vector<DialogTemplate>& Templates() {
    // Keep the order of the rows in mind when adding controls: in Win32 it is also the order in
    // which Tab moves through a dialog. The height of a Win32 combo box includes its dropped list,
    // so the 90 of control 1014 is not the height of the closed box. Labels with empty text, such
    // as 1036 and 1011 in dialog 101, show nothing until code sets their text.
    static const std::vector<DialogTemplate> templates = {
        {101, "Data Source Configuration", 278, 204, kFont, 8,
         {
             {1000, K::Label, 0, "Data Source Name:", 9, 10, 71, 8},
             {1002, K::Edit, kEditStyle, "", 92, 7, 176, 14},
             {1004, K::Label, 0, "Description:", 9, 28, 71, 8},
             {1003, K::Edit, kEditStyle, "", 92, 26, 176, 14},
             {1027, K::Label, 0, "API Token:", 9, 47, 69, 8},
             {1025, K::Edit, kEditStyle | ES_PASSWORD, "", 92, 45, 176, 14},
             {1020, K::Label, 0, "Cluster Label:", 9, 65, 71, 8},
             {1022, K::Edit, kEditStyle, "", 92, 63, 176, 14},
             {1036, K::Label, 0, "", 9, 83, 71, 8},
             {1035, K::Edit, kEditStyle, "", 92, 82, 75, 14},
             {1010, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "List Available Spark Apps", 181, 83, 89, 14},
             {1038, K::Label, 0, "EndPoint:", 9, 101, 71, 8},
             {1037, K::Edit, kEditStyle, "", 92, 100, 176, 14},
             {1023, K::Label, 0, "Data Source Type:", 9, 123, 69, 8},
             {1034, K::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 90, 121, 75, 30},
             {1009, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "Logging Options...", 174, 120, 94, 14},
             {1101, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "Advanced Configuration", 171, 141, 97, 15},
             {1115, K::CheckBox, BS_AUTOCHECKBOX | WS_TABSTOP, "Enable Proxy", 9, 145, 58, 8},
             {1112, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "Change Proxy Settings", 9, 163, 83, 14},
             {1008, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "Test...", 106, 163, 50, 14},
             {1, K::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 163, 163, 50, 14},
             {2, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 218, 163, 50, 14},
             {1011, K::Label, 0, "", 9, 185, 91, 8},
         }},
        {102, "Test Results", 289, 86, kFont, 8,
         {
             {1018, K::Edit, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, "", 7, 7, 275, 53},
             {1, K::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 233, 66, 50, 14},
         }},
        {103, "Logging Configuration", 272, 123, kFont, 8,
         {
             {1015, K::Label, 0, "Log &Level:", 8, 11, 55, 8},
             {1014, K::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 69, 9, 196, 90},
             {1016, K::Label, 0, "Log &Directory:", 8, 29, 58, 8},
             {1013, K::Edit, kEditStyle, "", 69, 27, 141, 12},
             {1006, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Browse...", 213, 26, 50, 14},
             {1028, K::GroupBox, BS_GROUPBOX, "Log Rotation", 6, 47, 260, 50},
             {1031, K::Label, 0, "Max &Number Files:", 14, 62, 60, 8},
             {1029, K::Edit, kEditStyle | ES_NUMBER, "", 82, 58, 176, 14},
             {1032, K::Label, 0, "Max File &Size (MB):", 14, 78, 60, 8},
             {1030, K::Edit, kEditStyle | ES_NUMBER, "", 82, 76, 176, 14},
             {1, K::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 160, 104, 50, 14},
             {2, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 216, 104, 50, 14},
         }},
        {144, "Create new Spark App", 299, 76, kFont, 8,
         {
             {1050, K::Edit, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, "", 7, 7, 275, 40},
             {1, K::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 231, 58, 50, 14},
         }},
        {1046, "Spark App Dialog", 244, 274, kFont, 8,
         {
             {1102, K::GroupBox, BS_GROUPBOX, "Choose one of the existing spark apps : ", 5, 9, 229, 129},
             {1105, K::Label, 0, "SPARK APP IDS :", 10, 25, 56, 8},
             {1053, K::Label, 0, "Details for selected Spark App :", 83, 25, 114, 8},
             {1103, K::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP, "", 10, 40, 68, 90},
             {1104, K::Edit, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, "", 83, 40, 142, 90},
             {1041, K::Label, 0, "ELSE", 83, 144, 17, 8},
             {1040, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "CREATE NEW SPARK APP", 42, 161, 101, 17},
             {1047, K::GroupBox, BS_GROUPBOX, "Config for New App :", 5, 191, 215, 43},
             {1055, K::Label, 0, "spark.dynamicAllocation.maxExecutors\n (Default 10) :", 11, 208, 131, 22},
             {1049, K::Edit, ES_NUMBER | WS_TABSTOP, "", 152, 208, 53, 14},
             {1, K::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 117, 251, 50, 14},
             {2, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 179, 251, 50, 14},
         }},
        {1059, "Advanced Configuration", 283, 195, kFont, 8,
         {
             {1061, K::Label, 0, "Maximum length for varchar column: (Default : 100000)", 6, 10, 118, 22},
             {1060, K::Edit, kEditStyle | ES_NUMBER, "", 171, 11, 73, 14},
             {1068, K::Label, 0, "Data Encoding Type: ", 5, 42, 76, 10},
             {1069, K::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 171, 38, 73, 30},
             {1070, K::Label, 0, "Schema Name", 5, 65, 76, 10},
             {1120, K::Edit, kEditStyle, "", 171, 62, 73, 14},
             {1071, K::Label, 0, "Catalog Name", 6, 84, 51, 8},
             {1121, K::Edit, kEditStyle, "", 171, 81, 74, 14},
             {1039, K::Label, 0, "Bucket Region:", 6, 101, 71, 8},
             {1040, K::Edit, kEditStyle, "", 171, 100, 74, 14},
             {1073, K::CheckBox, BS_AUTOCHECKBOX | WS_TABSTOP, "UseS3", 6, 119, 33, 8},
             {1072, K::CheckBox, BS_AUTOCHECKBOX | WS_TABSTOP, "Append Limit For SqlPrepare", 6, 132, 108, 8},
             {1074, K::CheckBox, BS_AUTOCHECKBOX | WS_TABSTOP, "Virtual Hosted-Style URL", 6, 145, 93, 10},
             {1, K::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 134, 164, 53, 14},
             {2, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 196, 164, 52, 14},
         }},
        {1116, "Proxy Configuration", 272, 119, kFont, 8,
         {
             {1107, K::Label, 0, "Proxy server hostname: ", 8, 11, 67, 8},
             {1111, K::Edit, kEditStyle, "", 69, 9, 141, 12},
             {1108, K::Label, 0, "Proxy server port: ", 8, 29, 65, 8},
             {1112, K::Edit, kEditStyle, "", 69, 27, 141, 12},
             {1109, K::Label, 0, "Proxy Username: ", 8, 49, 58, 8},
             {1113, K::Edit, kEditStyle, "", 69, 47, 141, 12},
             {1110, K::Label, 0, "Proxy Password: ", 8, 69, 58, 8},
             {1114, K::Edit, kEditStyle | ES_PASSWORD, "", 69, 67, 141, 12},
             // Same id as the user-name edit before it: lookups by id reach the edit.
             {1113, K::Label, 0, "Proxy Type: ", 8, 89, 52, 8},
             {1058, K::ComboBox, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "", 53, 88, 75, 30},
             {1, K::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 158, 87, 50, 14},
             {2, K::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 214, 87, 50, 14},
         }},
    };
    return templates;
}

// String ids are a number space apart from dialog and control ids: 1111 is a port text here, but
// the host name edit in dialog 1116. The ranges quoted in 138 and 139 are plain text and enforce
// nothing, so they must be kept in step with the code that checks the values.
const std::map<UINT, const char*>& Strings() {
    // An id entered twice would not be reported: the map keeps the first entry and drops the later
    // one. Line breaks are written as CR LF, which a Win32 multiline edit needs to start a new
    // line. Text 120 begins with a blank, so it can be appended to another text as it is.
    static const std::map<UINT, const char*> strings = {
        {104, "Invalid window handle."},
        {105, "Invalid keyword-value pairs."},
        {106, "Invalid driver or translator name."},
        {107, "Invalid type of request."},
        {108, "Request failed."},
        {109, "Driver- or translator-specific error."},
        {111, "DSN Configuration Error"},
        {114, "Error writing changes to registry, ensure proper permissions have been granted."},
        {115, "OK"},
        {116, "Cancel"},
        {117, "Test..."},
        {120, " (64 bit)"},
        {121, "Kelvane ODBC Driver DSN Setup"},
        {122, "Data Source Name:"},
        {123, "Description:"},
        {124, "Logging Options"},
        {125, "Log Level:"},
        {126, "Log Path:"},
        {128, "Test Results"},
        {129, "FAILED!\r\n\r\n"},
        {130, "SUCCESS! \r\n\r\nSuccessfully connected to data source!"},
        {131, "Cluster Label:"},
        {132, "Data Source Type:"},
        {133, "API Token:"},
        {134, "Kelvane ODBC Driver Connection Dialog"},
        {135, "Max Number Files:"},
        {136, "Max File Size (MB):"},
        {137, "Log Rotation"},
        {138, "Invalid value for the maximum number of log files to use in rotation, valid values are [0, 4294967295]."},
        {139, "Invalid value for the maximum size of each log file in MB, valid values are [0, 4096]."},
        {140, "Browse..."},
        {141, "Choose log file target directory."},
        {142, "App ID:"},
        {143, "EndPoint:"},
        {1042, "CREATE NEW SPARK APP"},
        {1043, "ELSE"},
        {1044, "Choose one of the existing spark apps : "},
        {1045, "Spark Apps"},
        {1048, "Creating new Spark App"},
        {1062, "Maximum length for varchar column: (Default : 100000)"},
        {1063, "Advanced Configuration"},
        {1110, "Proxy Server Password"},
        {1111, "Proxy Server Port"},
        {1117, "Proxy Server Configuration"},
        {1118, "Proxy Server Hostname"},
        {1119, "Proxy Server Username"},
    };
    return strings;
}

}  // namespace

// A linear search is enough for seven templates; if an id were listed twice, the first would be
// found.
const DialogTemplate* FindDialogTemplate(int id) {
    // The loop variable must stay a reference: with a copy, the address returned below would
    // dangle.
    for (const DialogTemplate& t : Templates()) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

const char* FindStringResource(UINT id) {
    // Both calls of Strings() give the same map, so the iterator may be compared with its end().
    auto it = Strings().find(id);
    return it == Strings().end() ? nullptr : it->second;
}

// Asks the dynamic loader which loaded binary contains the address of this very function, and uses
// that binary's base address as the handle. The same code therefore works in a shared library and
// in a program it is linked into.
HINSTANCE GetThisModuleHandle() {
    Dl_info info{};
    // Worked out once, on the first call, with initialization that is safe across threads. `info`
    // is filled during that call alone. If dladdr fails, null is kept and later calls return it
    // too.
    static HINSTANCE module =
        dladdr(reinterpret_cast<void*>(&GetThisModuleHandle), &info) ? static_cast<HINSTANCE>(info.dli_fbase) : nullptr;
    return module;
}

}  // namespace Win32
}  // namespace Simba
