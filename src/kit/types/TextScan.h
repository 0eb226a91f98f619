// Small scanning helpers shared by the value parsers of the kit's types and conversions (and the
// settings file reader, for its ASCII case-insensitive compare).
#pragma once

#include <cstddef>
#include <cstdint>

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
