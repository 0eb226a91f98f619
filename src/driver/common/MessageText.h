// Text that comes from outside (a key, a result location, an object name, a server's answer) as it
// goes into a diagnostic: on one line, and showing what it holds.
#pragma once

#include <string>

namespace kelvane {

// The text with every control byte (below 0x20, and DEL) written as an escape: "\n", "\r", and
// "\x" with two hexadecimal digits for the others ("\x01"). Other bytes stay as they are.
std::string EscapeControlBytes(const std::string& text);

}  // namespace kelvane
