// Inline rows of a status reply: the member "results", a JSON string that can be as large as the
// service's inline limit. Instead of unescaping it with the rest of the reply and splitting it
// afterwards, the reply body is scanned once for that string (its escapes checked and counted), the
// rest of the reply is parsed apart, and the rows are later unescaped and split in one pass where
// they lie (ResultSet::AddJsonRows).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

// The note the service writes after inline rows it cut short, on a line of its own:
// "\r\n<font color=red>Results are limited by N rows.</font>\n".
constexpr char kCutRowsNote[] = "\r\n<font color=red>Results are limited by ";
constexpr char kCutRowsNoteEnd[] = ".</font>\n";

struct InlineRows {
    bool found = false;
    std::size_t begin = 0;    // the first byte of the string's content in the body
    std::size_t end = 0;      // its closing quote
    std::size_t escapes = 0;  // escape sequences in the content
    // An escape of a control character written as \u00XX (such as \u0001, the other field
    // delimiter): such text is unescaped whole before it is split.
    bool controlEscapes = false;
};

// When body is a JSON object whose top-level member "results" (the one a JSON parser finds: the
// first whose name reads "results", escapes in the name included) is a string of well-formed
// content, fills rows and writes to rest the body with that value replaced by "" (the reply to
// parse). Otherwise returns false, rows.found false: the body is parsed as it is, which reports
// whatever is wrong with it.
bool FindInlineRows(const std::string& body, InlineRows& rows, std::string& rest);

// Whether head, the start of a reply still arriving, ends inside the string FindInlineRows would
// take as the rows (its content not checked yet).
bool InlineRowsOpen(std::string_view head);

// Whether the byte at pos of JSON string content that starts at begin is escaped: an odd run of
// backslashes stands right before it.
bool IsEscaped(const char* content, std::size_t begin, std::size_t pos);

// Unescapes the content of a JSON string that FindInlineRows accepted: length bytes at text become
// the returned number of bytes at out. out may equal text (the result is never longer).
std::size_t UnescapeJson(const char* text, std::size_t length, char* out);

}  // namespace kelvane
