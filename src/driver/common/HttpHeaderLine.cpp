/*
 * Sorts a raw header line into blank, status, field or other, and orders header names regardless
 * of ASCII case.
 */
#include "common/HttpHeaderLine.h"

#include <cstdlib>

namespace kelvane {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const char* data, std::size_t begin, std::size_t end) {
    while (begin < end && IsSpace(data[begin])) ++begin;
    while (end > begin && IsSpace(data[end - 1])) --end;
    return std::string(data + begin, end - begin);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

HttpHeaderLine ParseHttpHeaderLine(const char* data, std::size_t size) {
    HttpHeaderLine line;
    // data need not end in a null byte; the trimmed copy does, which strtol needs below.
    std::string whole = Trim(data, 0, size);
    if (whole.empty()) return line;
    // Tested before the colon search, because a status line's reason text may contain a ":".
    if (whole.compare(0, 5, "HTTP/") == 0) {
        line.kind = HttpHeaderLine::Status;
        std::size_t blank = whole.find(' ');
        // For "HTTP/1.1 404 Not Found" the blank is at 8 and strtol reads 404 from position 9.
        if (blank != std::string::npos) line.statusCode = static_cast<int>(std::strtol(whole.c_str() + blank + 1, nullptr, 10));
        line.text = std::move(whole);
        return line;
    }
    std::size_t colon = whole.find(':');
    if (colon == std::string::npos) {
        line.kind = HttpHeaderLine::Other;
        line.text = std::move(whole);
        return line;
    }
    line.kind = HttpHeaderLine::Field;
    line.name = Trim(whole.data(), 0, colon);
    line.value = Trim(whole.data(), colon + 1, whole.size());
    return line;
}

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
    // The common length is compared first; on a tie the shorter name sorts first, so "ETag" and
    // "etag" are the same key.
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char x = Lower(a[i]);
        const char y = Lower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

}  // namespace kelvane
