// Small text helpers shared by the value parsers of the kit's types and conversions, the settings
// and message file readers, and the driver's statement and reply text handling. Letter case and
// blanks are ASCII only, whatever the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Simba {
namespace Support {
namespace TextScan {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Drops blanks at both ends.
inline void Trim(const char*& p, const char*& end) {
    while (p != end && IsBlank(*p)) ++p;
    while (end != p && IsBlank(end[-1])) --end;
}

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text without blanks (IsBlank) at either end.
inline std::string Trimmed(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    Trim(p, end);
    return std::string(p, end);
}

// A line of a settings or message file without spaces, tabs, CR and LF at either end.
inline std::string TrimmedLine(std::string_view s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return std::string();
    const std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

namespace Detail {
template <class Char>
bool StartsWithNoCase(std::basic_string_view<Char> text, std::size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        Char c = text[at + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
        if (c != static_cast<Char>(word[k])) return false;
    }
    return true;
}
}  // namespace Detail

// The text from offset `at` on begins with `word` (lower-case ASCII) in any ASCII letter case;
// false when `at` is past the end.
inline bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    return Detail::StartsWithNoCase(text, at, word);
}
inline bool StartsWithNoCase(std::u16string_view text, std::size_t at, std::string_view word) {
    return Detail::StartsWithNoCase(text, at, word);
}

inline bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Replaces every occurrence of `from`, left to right; the search resumes after the inserted text.
// An empty `from` changes nothing.
inline void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// The two texts are equal but for ASCII letter case.
inline bool EqualsNoCase(const char* a, std::size_t an, const char* b, std::size_t bn) {
    if (an != bn) return false;
    for (std::size_t i = 0; i < an; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Consumes the word (ASCII, any letter case) when it is next.
inline bool Word(const char*& p, const char* end, const char* word) {
    const char* q = p;
    for (; *word; ++word, ++q) {
        if (q == end || Lower(*q) != *word) return false;
    }
    p = q;
    return true;
}

// Reads between minDigits and maxDigits decimal digits.
inline bool Digits(const char*& p, const char* end, int minDigits, int maxDigits, uint64_t& out) {
    uint64_t v = 0;
    int n = 0;
    while (p != end && IsDigit(*p) && n < maxDigits) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
        ++n;
    }
    if (n < minDigits) return false;
    out = v;
    return true;
}

// Reads one or more digits as a fraction in nanoseconds; digits past the ninth are dropped and
// reported through dropped (when any of them is not zero).
inline bool Fraction(const char*& p, const char* end, uint32_t& nanos, bool* dropped = nullptr) {
    uint32_t v = 0;
    int n = 0;
    bool lost = false;
    while (p != end && IsDigit(*p)) {
        if (n < 9) v = v * 10 + static_cast<uint32_t>(*p - '0');
        else if (*p != '0') lost = true;
        ++p;
        ++n;
    }
    if (n == 0) return false;
    for (int i = n; i < 9; ++i) v *= 10;
    nanos = v;
    if (dropped) *dropped = lost;
    return true;
}

inline bool Char(const char*& p, const char* end, char c) {
    if (p != end && *p == c) {
        ++p;
        return true;
    }
    return false;
}

// Strips an ODBC escape such as {d '...'} or {ts '...'} or {INTERVAL ...} down to its inside:
// when the text is "{kw rest}" with kw one of the given keywords, p/end become "rest" trimmed.
// Returns false when braces are present but malformed.
inline bool StripEscape(const char*& p, const char*& end, const char* const* keywords) {
    Trim(p, end);
    if (p == end || *p != '{') return true;
    if (end[-1] != '}') return false;
    const char* q = p + 1;
    const char* e = end - 1;
    Trim(q, e);
    for (const char* const* kw = keywords; *kw; ++kw) {
        const char* r = q;
        if (Word(r, e, *kw) && r != e && IsBlank(*r)) {
            p = r;
            end = e;
            Trim(p, end);
            return true;
        }
    }
    return false;
}

// Strips one pair of single quotes around the whole text.
inline void StripQuotes(const char*& p, const char*& end) {
    if (end - p >= 2 && *p == '\'' && end[-1] == '\'') {
        ++p;
        --end;
        Trim(p, end);
    }
}

}  // namespace TextScan
}  // namespace Support
}  // namespace Simba
