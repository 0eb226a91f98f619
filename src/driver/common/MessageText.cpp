/*
 * Copies text byte by byte, replacing control bytes with printable escapes.
 */
#include "common/MessageText.h"

namespace kelvane {

std::string EscapeControlBytes(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so bytes from 0x80 up never compare as below 0x20 and UTF-8 text passes unchanged.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace kelvane
