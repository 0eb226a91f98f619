// The line protocol between the driver's desktop dialog host (src/win32/DesktopDialogHost.cpp) and
// the dialog helper program (kelvaneodbc-dialogs, main.cpp in this folder).
//
// The driver starts the helper with posix_spawn and hands it one end of a socketpair as file
// descriptor 3; standard input is /dev/null, every other descriptor is closed. Nothing but the
// socket carries dialog content: argv and the environment hold no text of a dialog, and neither
// side writes one to a file or a log (a typed token or password crosses only this socket).
//
// Each message is one line of words separated by single spaces and ended by "\n". A word is
// escaped: "\\" for a backslash, "\s" for a space, "\n" and "\r" for line breaks, "\t" for a tab,
// and "\e" alone for an empty word. Text is UTF-8. Window handles are the driver's own handle
// values written in decimal; control indexes count the dialog's controls in template order (two
// controls may share an id, an index never).
//
// Driver to helper
//   hello <version>                        first line; the helper answers "ready <version>" when it
//                                           has opened the display, or "error <text>" and exits
//   dialog <h> <owner> <cx> <cy> <title>   a new dialog (owner 0: none of ours), size in dialog units
//   control <h> <index> <kind> <id> <x> <y> <cx> <cy> <flags> <text>
//                                           one control, in template order; kind is label, group,
//                                           edit, button, check, radio, combo or list; flags are
//                                           letters: p password, m multi-line, r read-only, n digits
//                                           only, d default button, t tab stop
//   refresh <h> <serial>                    the state lines that follow reflect every input event up
//                                           to <serial>; typed text is replaced only when <serial> is
//                                           the last event the helper sent (no newer typing is lost)
//   title <h> <text>
//   state <h> <index> <enabled> <visible> <checked> <selection> <limit> <text> [<item>...]
//   show <h>                                shows the dialog (modal over its owner, if any)
//   destroy <h>                             the dialog ended
//   message <type> <caption> <text>         a message box (Win32 MB_ button and icon bits); answered
//                                           "answer <IDOK|IDCANCEL|IDYES|IDNO as a number>"
//   browse <title>                          the folder browser; answered "folder <path>" or "folder"
//                                           when cancelled
//   busy <0|1>                              the busy cursor over every dialog, or the normal one
//   quit                                    the helper exits
//
// Helper to driver
//   ready <version> | error <text>          the handshake's answer
//   typed <serial> <h> <index> <text>       an edit's whole text after the person changed it
//   clicked <serial> <h> <index>            a button or check box was clicked (Return presses the
//                                           default button when it is enabled)
//   chose <serial> <h> <index> <item>       an item of a combo box or list box was chosen
//   close <serial> <h>                      Escape or the window's close button (Cancel)
//   answer <n> | folder [<path>]            the answers above
//   alive                                   once a second, so the driver can tell a hung helper
//
// The driver keeps reading while it waits to write, so a helper may send input at any time, even
// while it is not reading itself. The helper counts as hung when its answer to "hello" does not
// come within 15 s of its start ("alive" before it does not count), when it says nothing for 10 s,
// or when it has not taken a line of the driver within 10 s; the driver then kills it.
//
// Serials count the input events the helper sent, from 1. Events for a dialog that is not the
// driver's innermost one are ignored (the owner of a nested dialog takes no input).
#pragma once

#include <string>
#include <vector>

namespace KelvaneDialogProtocol {

constexpr int kVersion = 1;
// The descriptor of the socket in the helper.
constexpr int kSocketFd = 3;

inline std::string Escape(const std::string& word) {
    if (word.empty()) return "\\e";
    std::string out;
    out.reserve(word.size());
    for (char c : word) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ' ': out += "\\s"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

inline std::string Unescape(const std::string& word) {
    if (word == "\\e") return std::string();
    std::string out;
    out.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '\\' || i + 1 == word.size()) {
            out += word[i];
            continue;
        }
        switch (word[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: out += word[i];
        }
    }
    return out;
}

// One line (without its "\n") from words.
inline std::string Join(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        line += Escape(w);
    }
    return line;
}

// The words of one line (without its "\n").
inline std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        if (end > start) words.push_back(Unescape(line.substr(start, end - start)));
        start = end + 1;
    }
    return words;
}

}  // namespace KelvaneDialogProtocol
