// The resources of the driver library, kept as data: the dialog templates of the setup dialogs and
// the string table. DialogBoxParamW builds windows from the templates; LoadStringW, LoadImageW and
// LoadCursorW (Dialogs.h) read from here. Every resource belongs to the driver's own module, whose
// handle GetThisModuleHandle() gives.
#pragma once

#include <vector>

#include "win32/Windows.h"

namespace Simba {
namespace Win32 {

enum class ControlKind { Label, GroupBox, Edit, Button, CheckBox, RadioButton, ComboBox, ListBox };

// One control of a template: id, kind, style bits (ES_, BS_, CBS_, LBS_, WS_DISABLED), the text in
// the template, and position and size in dialog units.
struct ControlTemplate {
    int id;
    ControlKind kind;
    DWORD style;
    const char* text;  // UTF-8
    short x, y, cx, cy;
};

struct DialogTemplate {
    int id;
    const char* caption;  // UTF-8
    short cx, cy;         // dialog units
    const char* fontName;
    short pointSize;
    std::vector<ControlTemplate> controls;  // in template order (GetDlgItem finds the first of an id)
};

// The template with `id`, or null.
const DialogTemplate* FindDialogTemplate(int id);
// The string resource `id` as UTF-8, or null when the table has none.
const char* FindStringResource(UINT id);
// The id of the one icon resource.
constexpr int kDriverIconId = 200;
// The module that holds these resources (the driver library, or the program it is linked into).
HINSTANCE GetThisModuleHandle();

}  // namespace Win32
}  // namespace Simba
