// kelvaneodbc-dialogs: draws the dialogs the driver describes with GTK 3 and reports what the person
// does. The driver keeps every dialog's state, runs its logic and decides what each input does; this
// program only shows the state it is sent and sends input back (protocol: DialogProtocol.h).
//
// Layout follows the dialog templates: positions and sizes in dialog units are mapped with the base
// units of the window's font (a quarter of the average character width, an eighth of the line
// height), controls are placed on a GtkFixed in template order, and Tab follows that order. Every
// control carries its caption, or the text of the label beside or above it, as its accessible name.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DialogProtocol.h"

namespace {

using KelvaneDialogProtocol::Join;
using KelvaneDialogProtocol::Split;
using Words = std::vector<std::string>;

constexpr int kFd = KelvaneDialogProtocol::kSocketFd;
// Win32's answers of a message box.
constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7;

struct Control {
    int index = 0;
    std::string kind;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::string flags;
    std::string text;  // as last shown
    std::vector<std::string> items;
    GtkWidget* outer = nullptr;   // what sits on the GtkFixed
    GtkWidget* widget = nullptr;  // what takes input (and focus)
    int labelIndex = -1;          // the label that names this control
    bool Has(char f) const { return flags.find(f) != std::string::npos; }
};

struct Dialog {
    std::string handle;
    std::string owner;
    int cx = 0, cy = 0;
    std::string title;
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    std::vector<Control> controls;
    bool shown = false;
};

std::map<std::string, std::unique_ptr<Dialog>> g_dialogs;
std::vector<std::string> g_stack;  // shown dialogs, innermost last
std::string g_input;
long g_sent = 0;         // serial of the last input event sent
// The serial of the input events the state lines being applied reflect ("refresh"). Typed text is
// replaced only while that serial is the last event sent, checked as each state line is applied:
// key presses are handled between reads of the socket, so the person may have typed more after a
// "refresh" line and before its state lines.
long g_refreshed = 0;
int g_updating = 0;       // signals raised while applying state are not input
bool g_busy = false;
double g_baseX = 6, g_baseY = 13;

void Send(const Words& words) {
    std::string line = Join(words) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = send(kFd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(0);  // the driver is gone
        done += static_cast<std::size_t>(n);
    }
}

void SendEvent(const char* verb, const Dialog& d, Words rest) {
    if (g_updating) return;
    Words w = {verb, std::to_string(++g_sent), d.handle};
    w.insert(w.end(), rest.begin(), rest.end());
    Send(w);
}

int Px(int units, double base, int per) { return static_cast<int>(units * base / per + 0.5); }
int PxX(int units) { return Px(units, g_baseX, 4); }
int PxY(int units) { return Px(units, g_baseY, 8); }

// "Log &Level:" as a GTK mnemonic ("Log _Level:"), and without the marker for accessible names.
std::string Mnemonic(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (text[i] == '&') {
            out += '_';
        } else if (text[i] == '_') {
            out += "__";
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Plain(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') ++i;
        else if (text[i] == '&') continue;
        if (text[i] == '\r') continue;
        out += text[i] == '\n' ? ' ' : text[i];
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string NoCarriageReturns(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

Dialog* FindDialog(const std::string& handle) {
    auto it = g_dialogs.find(handle);
    return it == g_dialogs.end() ? nullptr : it->second.get();
}

GtkWindow* TopWindow() {
    for (auto it = g_stack.rbegin(); it != g_stack.rend(); ++it) {
        Dialog* d = FindDialog(*it);
        if (d && d->window) return GTK_WINDOW(d->window);
    }
    return nullptr;
}

void SetAccessibleName(GtkWidget* w, const std::string& name) {
    if (!w || name.empty()) return;
    AtkObject* a = gtk_widget_get_accessible(w);
    if (a) atk_object_set_name(a, name.c_str());
}

// --- Input from the person ---------------------------------------------------------------------

struct Ref {
    Dialog* dialog;
    int index;
};
std::vector<std::unique_ptr<Ref>> g_refs;

Ref* MakeRef(Dialog* d, int index) {
    g_refs.push_back(std::make_unique<Ref>(Ref{d, index}));
    return g_refs.back().get();
}

void OnEntryChanged(GtkEditable* e, gpointer data) {
    Ref* r = static_cast<Ref*>(data);
    SendEvent("typed", *r->dialog, {std::to_string(r->index), gtk_entry_get_text(GTK_ENTRY(e))});
}

// Digits only, for ES_NUMBER edits (the driver drops anything else too).
void OnDigitsInsert(GtkEditable* e, const gchar* text, gint length, gint*, gpointer) {
    for (gint i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            g_signal_stop_emission_by_name(e, "insert-text");
            gtk_widget_error_bell(GTK_WIDGET(e));
            return;
        }
    }
}

void OnClicked(GtkButton*, gpointer data) {
    Ref* r = static_cast<Ref*>(data);
    SendEvent("clicked", *r->dialog, {std::to_string(r->index)});
}

void OnComboChanged(GtkComboBox* c, gpointer data) {
    Ref* r = static_cast<Ref*>(data);
    int active = gtk_combo_box_get_active(c);
    if (active >= 0) SendEvent("chose", *r->dialog, {std::to_string(r->index), std::to_string(active)});
}

void OnRowSelected(GtkListBox*, GtkListBoxRow* row, gpointer data) {
    Ref* r = static_cast<Ref*>(data);
    if (row) SendEvent("chose", *r->dialog, {std::to_string(r->index), std::to_string(gtk_list_box_row_get_index(row))});
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Dialog* d = static_cast<Dialog*>(data);
    SendEvent("close", *d, {});
    return TRUE;  // the driver decides; it sends "destroy" when the dialog ends
}

const Control* DefaultButton(const Dialog& d) {
    for (const Control& c : d.controls)
        if (c.kind == "button" && c.Has('d')) return &c;
    return nullptr;
}

gboolean OnKey(GtkWidget* window, GdkEventKey* event, gpointer data) {
    Dialog* d = static_cast<Dialog*>(data);
    if (event->keyval == GDK_KEY_Escape) {
        SendEvent("close", *d, {});
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter) {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        // Return on a focused push button presses that button, as GTK does by itself.
        if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
        const Control* def = DefaultButton(*d);
        if (def && gtk_widget_is_sensitive(def->widget) && gtk_widget_get_visible(def->widget))
            SendEvent("clicked", *d, {std::to_string(def->index)});
        return TRUE;
    }
    return FALSE;
}

// --- Building dialogs --------------------------------------------------------------------------

void MeasureFont(GtkWidget* w) {
    PangoLayout* layout =
        gtk_widget_create_pango_layout(w, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    if (width > 0) g_baseX = (width / 26.0 + 1) / 2;
    if (height > 0) g_baseY = height;
}

void BuildControl(Dialog& d, Control& c) {
    Ref* ref = MakeRef(&d, c.index);
    int w = PxX(c.cx), h = PxY(c.cy);
    if (c.kind == "label") {
        GtkWidget* label = gtk_label_new_with_mnemonic(Mnemonic(c.text).c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_yalign(GTK_LABEL(label), 0);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
        gtk_widget_set_size_request(label, w, h);
        c.outer = c.widget = label;
    } else if (c.kind == "group") {
        GtkWidget* frame = gtk_frame_new(Plain(c.text).c_str());
        gtk_widget_set_size_request(frame, w, h);
        c.outer = c.widget = frame;
    } else if (c.kind == "edit" && c.Has('m')) {
        GtkWidget* view = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
        gtk_text_view_set_editable(GTK_TEXT_VIEW(view), !c.Has('r'));
        gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), !c.Has('r'));
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 4);
        gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 4);
        GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_container_add(GTK_CONTAINER(scroll), view);
        gtk_widget_set_size_request(scroll, w, h);
        c.outer = scroll;
        c.widget = view;
    } else if (c.kind == "edit") {
        GtkWidget* entry = gtk_entry_new();
        if (c.Has('p')) {
            gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
            gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
        }
        if (c.Has('r')) gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
        if (c.Has('n')) {
            gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_DIGITS);
            g_signal_connect(entry, "insert-text", G_CALLBACK(OnDigitsInsert), nullptr);
        }
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
        gtk_widget_set_size_request(entry, w, h);
        g_signal_connect(entry, "changed", G_CALLBACK(OnEntryChanged), ref);
        c.outer = c.widget = entry;
    } else if (c.kind == "button") {
        GtkWidget* button = gtk_button_new_with_mnemonic(Mnemonic(c.text).c_str());
        gtk_widget_set_size_request(button, w, h);
        if (c.Has('d')) gtk_style_context_add_class(gtk_widget_get_style_context(button), "suggested-action");
        g_signal_connect(button, "clicked", G_CALLBACK(OnClicked), ref);
        c.outer = c.widget = button;
    } else if (c.kind == "check" || c.kind == "radio") {
        GtkWidget* check = gtk_check_button_new_with_mnemonic(Mnemonic(c.text).c_str());
        gtk_widget_set_size_request(check, w, -1);
        g_signal_connect(check, "clicked", G_CALLBACK(OnClicked), ref);
        c.outer = c.widget = check;
    } else if (c.kind == "combo") {
        GtkWidget* combo = gtk_combo_box_text_new();
        // The template's height includes the open list; closed it is as tall as an edit.
        gtk_widget_set_size_request(combo, w, -1);
        g_signal_connect(combo, "changed", G_CALLBACK(OnComboChanged), ref);
        c.outer = c.widget = combo;
    } else if (c.kind == "list") {
        GtkWidget* list = gtk_list_box_new();
        gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_SINGLE);
        GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_container_add(GTK_CONTAINER(scroll), list);
        gtk_widget_set_size_request(scroll, w, h);
        g_signal_connect(list, "row-selected", G_CALLBACK(OnRowSelected), ref);
        c.outer = scroll;
        c.widget = list;
    } else {
        c.outer = c.widget = gtk_label_new("");
    }
    gtk_fixed_put(GTK_FIXED(d.fixed), c.outer, PxX(c.x), PxY(c.y));
    gtk_widget_show_all(c.outer);
}

bool Overlaps(int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; }

// The label that names an input control: the nearest label on its row to its left, or else the
// nearest one above it that overlaps it horizontally.
void FindLabels(Dialog& d) {
    for (Control& c : d.controls) {
        if (c.kind != "edit" && c.kind != "combo" && c.kind != "list") continue;
        int best = -1, bestScore = 1 << 30;
        // A drop-down list's template height includes its open list.
        int cy = c.kind == "combo" ? 12 : c.cy;
        for (const Control& l : d.controls) {
            if (l.kind != "label") continue;
            int score = -1;
            if (Overlaps(l.y, l.y + l.cy, c.y, c.y + cy) && l.x < c.x) score = std::abs(c.x - (l.x + l.cx));
            else if (l.y + l.cy <= c.y + 2 && Overlaps(l.x, l.x + l.cx, c.x, c.x + c.cx) && c.y - l.y < 40)
                score = 1000 + c.y - (l.y + l.cy);
            if (score >= 0 && score < bestScore) {
                best = l.index;
                bestScore = score;
            }
        }
        c.labelIndex = best;
        if (best >= 0 && d.controls[static_cast<std::size_t>(best)].widget)
            gtk_label_set_mnemonic_widget(GTK_LABEL(d.controls[static_cast<std::size_t>(best)].widget), c.widget);
    }
}

void UpdateNames(Dialog& d) {
    for (Control& c : d.controls) {
        std::string name;
        if (c.labelIndex >= 0) name = Plain(d.controls[static_cast<std::size_t>(c.labelIndex)].text);
        else if (c.kind == "edit" && c.Has('m')) name = d.title;
        else name = Plain(c.text);
        if (c.kind == "edit" || c.kind == "combo" || c.kind == "list" || c.kind == "button" || c.kind == "check" ||
            c.kind == "radio")
            SetAccessibleName(c.widget, name);
    }
}

void ApplyBusy(Dialog& d) {
    GdkWindow* w = d.window ? gtk_widget_get_window(d.window) : nullptr;
    if (!w) return;
    GdkCursor* cursor = g_busy ? gdk_cursor_new_from_name(gdk_window_get_display(w), "wait") : nullptr;
    gdk_window_set_cursor(w, cursor);
    if (cursor) g_object_unref(cursor);
}

void ShowDialog(Dialog& d) {
    FindLabels(d);
    UpdateNames(d);
    // Tab follows the template order of the controls that are tab stops.
    GList* chain = nullptr;
    for (const Control& c : d.controls)
        if (c.Has('t')) chain = g_list_append(chain, c.outer);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(d.fixed), chain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(chain);
    Dialog* owner = FindDialog(d.owner);
    if (owner && owner->window) {
        gtk_window_set_transient_for(GTK_WINDOW(d.window), GTK_WINDOW(owner->window));
        gtk_window_set_modal(GTK_WINDOW(d.window), TRUE);
        gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
    }
    gtk_widget_show(d.window);
    // The first enabled tab stop has the focus, as in the dialog manager.
    for (const Control& c : d.controls) {
        if (c.Has('t') && gtk_widget_is_sensitive(c.widget) && gtk_widget_get_visible(c.outer)) {
            gtk_widget_grab_focus(c.widget);
            break;
        }
    }
    gtk_window_present(GTK_WINDOW(d.window));
    d.shown = true;
    g_stack.push_back(d.handle);
    ApplyBusy(d);
}

void NewDialog(const Words& w) {
    if (w.size() < 6) return;
    auto d = std::make_unique<Dialog>();
    d->handle = w[1];
    d->owner = w[2];
    d->cx = std::atoi(w[3].c_str());
    d->cy = std::atoi(w[4].c_str());
    d->title = w[5];
    d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(d->window), d->title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(d->window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(d->window), GDK_WINDOW_TYPE_HINT_DIALOG);
    MeasureFont(d->window);
    d->fixed = gtk_fixed_new();
    gtk_widget_set_size_request(d->fixed, PxX(d->cx), PxY(d->cy));
    gtk_container_add(GTK_CONTAINER(d->window), d->fixed);
    gtk_widget_show(d->fixed);
    g_signal_connect(d->window, "delete-event", G_CALLBACK(OnDelete), d.get());
    g_signal_connect(d->window, "key-press-event", G_CALLBACK(OnKey), d.get());
    g_dialogs[d->handle] = std::move(d);
}

void NewControl(const Words& w) {
    Dialog* d = w.size() >= 11 ? FindDialog(w[1]) : nullptr;
    if (!d || d->shown) return;
    Control c;
    c.index = std::atoi(w[2].c_str());
    if (c.index != static_cast<int>(d->controls.size())) return;
    c.kind = w[3];
    c.x = std::atoi(w[5].c_str());
    c.y = std::atoi(w[6].c_str());
    c.cx = std::atoi(w[7].c_str());
    c.cy = std::atoi(w[8].c_str());
    c.flags = w[9];
    c.text = w[10];
    d->controls.push_back(c);
    BuildControl(*d, d->controls.back());
}

void SetListItems(Control& c, const std::vector<std::string>& items) {
    if (items == c.items) return;
    c.items = items;
    if (c.kind == "combo") {
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c.widget));
        for (const std::string& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c.widget), item.c_str());
    } else {
        GList* rows = gtk_container_get_children(GTK_CONTAINER(c.widget));
        for (GList* r = rows; r; r = r->next) gtk_widget_destroy(GTK_WIDGET(r->data));
        g_list_free(rows);
        for (const std::string& item : items) {
            GtkWidget* label = gtk_label_new(item.c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_widget_show(label);
            gtk_list_box_insert(GTK_LIST_BOX(c.widget), label, -1);
        }
    }
}

void ApplyState(const Words& w) {
    Dialog* d = w.size() >= 9 ? FindDialog(w[1]) : nullptr;
    if (!d) return;
    int index = std::atoi(w[2].c_str());
    if (index < 0 || index >= static_cast<int>(d->controls.size())) return;
    Control& c = d->controls[static_cast<std::size_t>(index)];
    bool enabled = w[3] == "1", visible = w[4] == "1", checked = w[5] == "1";
    int selection = std::atoi(w[6].c_str());
    int limit = std::atoi(w[7].c_str());
    const std::string& text = w[8];
    std::vector<std::string> items(w.begin() + 9, w.end());
    ++g_updating;
    gtk_widget_set_sensitive(c.outer, enabled);
    gtk_widget_set_visible(c.outer, visible);
    bool textChanged = text != c.text;
    if (c.kind == "label") {
        if (textChanged) gtk_label_set_text_with_mnemonic(GTK_LABEL(c.widget), Mnemonic(text).c_str());
    } else if (c.kind == "group") {
        if (textChanged) gtk_frame_set_label(GTK_FRAME(c.widget), Plain(text).c_str());
    } else if (c.kind == "button") {
        if (textChanged) gtk_button_set_label(GTK_BUTTON(c.widget), Mnemonic(text).c_str());
    } else if (c.kind == "check" || c.kind == "radio") {
        if (textChanged) gtk_button_set_label(GTK_BUTTON(c.widget), Mnemonic(text).c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.widget), checked);
    } else if (c.kind == "edit" && c.Has('m')) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.widget));
        if (textChanged) gtk_text_buffer_set_text(buffer, NoCarriageReturns(text).c_str(), -1);
    } else if (c.kind == "edit") {
        if (limit > 0 && limit < 65536) gtk_entry_set_max_length(GTK_ENTRY(c.widget), limit);
        // Text the person typed after the events this state reflects stays.
        if (g_refreshed == g_sent && text != gtk_entry_get_text(GTK_ENTRY(c.widget)))
            gtk_entry_set_text(GTK_ENTRY(c.widget), text.c_str());
    } else if (c.kind == "combo") {
        SetListItems(c, items);
        if (gtk_combo_box_get_active(GTK_COMBO_BOX(c.widget)) != selection)
            gtk_combo_box_set_active(GTK_COMBO_BOX(c.widget), selection);
    } else if (c.kind == "list") {
        SetListItems(c, items);
        GtkListBoxRow* row = selection >= 0 ? gtk_list_box_get_row_at_index(GTK_LIST_BOX(c.widget), selection) : nullptr;
        if (gtk_list_box_get_selected_row(GTK_LIST_BOX(c.widget)) != row) {
            if (row) gtk_list_box_select_row(GTK_LIST_BOX(c.widget), row);
            else gtk_list_box_unselect_all(GTK_LIST_BOX(c.widget));
        }
    }
    c.text = text;
    --g_updating;
    if (textChanged && d->shown && c.kind == "label") UpdateNames(*d);
}

void DestroyDialog(const std::string& handle) {
    Dialog* d = FindDialog(handle);
    if (!d) return;
    gtk_widget_destroy(d->window);
    for (auto it = g_stack.begin(); it != g_stack.end();) it = *it == handle ? g_stack.erase(it) : it + 1;
    g_dialogs.erase(handle);
}

// --- Message boxes and the folder browser ------------------------------------------------------

void OnMessageResponse(GtkDialog* box, gint response, gpointer data) {
    int escape = GPOINTER_TO_INT(data);
    int answer;
    switch (response) {
        case GTK_RESPONSE_OK: answer = kIdOk; break;
        case GTK_RESPONSE_YES: answer = kIdYes; break;
        case GTK_RESPONSE_NO: answer = kIdNo; break;
        case GTK_RESPONSE_CANCEL: answer = kIdCancel; break;
        // Escape or the close button.
        default: answer = escape == 1 ? kIdNo : escape == 0 ? kIdCancel : kIdOk; break;
    }
    gtk_widget_destroy(GTK_WIDGET(box));
    Send({"answer", std::to_string(answer)});
}

void ShowMessage(const Words& w) {
    if (w.size() < 4) return;
    unsigned type = static_cast<unsigned>(std::strtoul(w[1].c_str(), nullptr, 10));
    unsigned buttons = type & 0xF, icon = type & 0xF0;
    GtkMessageType kind = icon == 0x10   ? GTK_MESSAGE_ERROR
                          : icon == 0x20 ? GTK_MESSAGE_QUESTION
                          : icon == 0x30 ? GTK_MESSAGE_WARNING
                                         : GTK_MESSAGE_INFO;
    GtkButtonsType set = buttons == 1 ? GTK_BUTTONS_OK_CANCEL : buttons == 4 ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
    GtkWidget* box = gtk_message_dialog_new(TopWindow(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), kind, set, "%s",
                                            NoCarriageReturns(w[3]).c_str());
    gtk_window_set_title(GTK_WINDOW(box), w[2].c_str());
    if (!TopWindow()) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    // Escape: No for Yes/No, Cancel for OK/Cancel, OK for OK alone (encoded as 1, 0, -1).
    int escape = buttons == 4 ? 1 : buttons == 1 ? 0 : -1;
    g_signal_connect(box, "response", G_CALLBACK(OnMessageResponse), GINT_TO_POINTER(escape));
    gtk_widget_show(box);
}

void OnFolderResponse(GtkDialog* chooser, gint response, gpointer) {
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        if (name) path = name;
        g_free(name);
    }
    gtk_widget_destroy(GTK_WIDGET(chooser));
    Words answer = {"folder"};
    if (!path.empty()) answer.push_back(path);
    Send(answer);
}

void ShowFolderBrowser(const Words& w) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(w.size() >= 2 ? w[1].c_str() : "", TopWindow(),
                                                     GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                     GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(chooser), 720, 480);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    g_signal_connect(chooser, "response", G_CALLBACK(OnFolderResponse), nullptr);
    gtk_widget_show(chooser);
}

// --- The channel -------------------------------------------------------------------------------

void Dispatch(const Words& w) {
    if (w.empty()) return;
    const std::string& verb = w[0];
    if (verb == "dialog") NewDialog(w);
    else if (verb == "control") NewControl(w);
    else if (verb == "refresh" && w.size() >= 3) g_refreshed = std::atol(w[2].c_str());
    else if (verb == "title" && w.size() >= 3) {
        if (Dialog* d = FindDialog(w[1])) {
            d->title = w[2];
            gtk_window_set_title(GTK_WINDOW(d->window), w[2].c_str());
        }
    } else if (verb == "state") ApplyState(w);
    else if (verb == "show" && w.size() >= 2) {
        if (Dialog* d = FindDialog(w[1])) ShowDialog(*d);
    } else if (verb == "destroy" && w.size() >= 2) DestroyDialog(w[1]);
    else if (verb == "message") ShowMessage(w);
    else if (verb == "browse") ShowFolderBrowser(w);
    else if (verb == "busy" && w.size() >= 2) {
        g_busy = w[1] == "1";
        for (auto& kv : g_dialogs) ApplyBusy(*kv.second);
        gdk_display_flush(gdk_display_get_default());
    } else if (verb == "quit") _exit(0);
}

gboolean OnSocket(gint fd, GIOCondition, gpointer) {
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n <= 0) _exit(0);  // the driver closed the channel: every window goes with this process
    g_input.append(chunk, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = g_input.find('\n')) != std::string::npos) {
        std::string line = g_input.substr(0, eol);
        g_input.erase(0, eol + 1);
        Dispatch(Split(line));
    }
    return G_SOURCE_CONTINUE;
}

gboolean OnTick(gpointer) {
    Send({"alive"});
    return G_SOURCE_CONTINUE;
}

// Tighter padding than the theme's default, so controls fit the template's geometry.
void LoadStyle() {
    static const char css[] =
        "entry, button, combobox button, spinbutton { min-height: 0; padding-top: 1px; padding-bottom: 1px; }"
        "button { padding-left: 4px; padding-right: 4px; }"
        "checkbutton { padding: 0; min-height: 0; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace

int main(int argc, char** argv) {
    int flags = fcntl(kFd, F_GETFD);
    int type = 0;
    socklen_t len = sizeof type;
    if (flags < 0 || getsockopt(kFd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        std::fprintf(stderr, "%s: draws the Kelvane ODBC driver's dialogs; the driver starts it\n",
                     argc > 0 ? argv[0] : "kelvaneodbc-dialogs");
        return 2;
    }
    fcntl(kFd, F_SETFD, flags | FD_CLOEXEC);
    // Nothing else is inherited from the application.
    for (int fd = kFd + 1; fd < 1024; ++fd) close(fd);

    // The handshake comes first, so a display that cannot be opened is reported on the channel.
    std::string hello;
    char c;
    while (hello.size() < 64 && recv(kFd, &c, 1, 0) == 1 && c != '\n') hello += c;
    Words words = Split(hello);
    if (words.size() < 2 || words[0] != "hello") return 2;
    g_set_prgname("kelvaneodbc-dialogs");
    if (!gtk_init_check(&argc, &argv)) {
        Send({"error", "cannot open the display"});
        return 1;
    }
    LoadStyle();
    Send({"ready", std::to_string(KelvaneDialogProtocol::kVersion)});
    g_unix_fd_add(kFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnSocket, nullptr);
    g_timeout_add_seconds(1, OnTick, nullptr);
    gtk_main();
    return 0;
}
