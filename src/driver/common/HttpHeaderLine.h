// One response header line as libcurl hands it to a header callback, split into its parts, and a
// map of response headers whose names compare without regard to letter case (HTTP/2 and many
// servers send them in lower case). Every transfer's header callback (TransferReply::ParseHeader)
// splits its lines here.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace kelvane {

struct HttpHeaderLine {
    enum Kind {
        Blank,   // the empty line that ends a header block
        Status,  // "HTTP/..." status line: a new answer begins (after a 100 Continue or a proxy's answer)
        Field,   // "name: value"
        Other    // anything else, trimmed, in text
    };
    Kind kind = Blank;
    std::string name;    // Field: the text before the first ':', trimmed
    std::string value;   // Field: the text after it, trimmed
    std::string text;    // Status and Other: the whole line, trimmed
    int statusCode = 0;  // Status: the code after the protocol version, 0 when unreadable
};

// Splits one line; data holds its bytes including the line end. Trims space, tab, CR, LF, VT, FF.
HttpHeaderLine ParseHttpHeaderLine(const char* data, std::size_t size);

// ASCII letter case ignored.
struct HeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HttpHeaderMap = std::map<std::string, std::string, HeaderNameLess>;

}  // namespace kelvane
