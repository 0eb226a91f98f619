#include "kelvane/InlineRows.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    return i;
}

// The code unit of the four hex digits at p; -1 when they are not hex digits.
long HexUnit(const char* p) {
    long v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = p[k];
        int h;
        if (c >= '0' && c <= '9') h = c - '0';
        else if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
        else return -1;
        v = v * 16 + h;
    }
    return v;
}

// The closing quote of a string whose content starts at i, its content unchecked (the members
// other than the rows are checked by the parser); kNone when the body ends first. (A run of
// backslashes before a quote cannot reach back past the opening quote or an escaped quote.)
std::size_t SkipString(std::string_view s, std::size_t i) {
    const char* p = s.data();
    const std::size_t n = s.size();
    while (i < n) {
        const void* hit = std::memchr(p + i, '"', n - i);
        if (hit == nullptr) return kNone;
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
        if (!IsEscaped(p, i, quote)) return quote;
        i = quote + 1;
    }
    return kNone;
}

// The position after the value that starts at i; kNone when the body ends first.
std::size_t SkipValue(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    if (s[i] == '"') {
        const std::size_t close = SkipString(s, i + 1);
        return close == kNone ? kNone : close + 1;
    }
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        for (; i < n; ++i) {
            const char c = s[i];
            if (c == '"') {
                i = SkipString(s, i + 1);
                if (i == kNone) return kNone;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return kNone;
    }
    while (i < n && !IsSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    return i;
}

// The escape at i (a backslash, with a byte after it): its length, 0 when a JSON parser refuses
// it (an unknown escape, a \u without four hex digits, a high surrogate without its low one).
std::size_t EscapeLength(const char* p, std::size_t i, std::size_t n, InlineRows& rows) {
    switch (p[i + 1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            return 2;
        case 'u': {
            if (n - i < 6) return 0;
            const long unit = HexUnit(p + i + 2);
            if (unit < 0) return 0;
            if (unit < 0x20) rows.controlEscapes = true;
            if (unit < 0xD800 || unit > 0xDBFF) return 6;
            if (n - i < 12 || p[i + 6] != '\\' || p[i + 7] != 'u') return 0;
            const long low = HexUnit(p + i + 8);
            return low >= 0xDC00 && low <= 0xDFFF ? 12 : 0;
        }
        default:
            return 0;
    }
}

// Checks the content of the string that starts at i and counts its escapes; returns its closing
// quote, or kNone when the content is not what a JSON parser accepts (a control byte or a refused
// escape) or the body ends.
std::size_t ScanRows(std::string_view s, std::size_t i, InlineRows& rows) {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t next = i;  // bytes before it lie inside an escape already read
    // The special byte at pos: kNone to go on, else the scan's answer.
    auto special = [&](std::size_t pos) -> std::size_t {
        const unsigned char c = static_cast<unsigned char>(p[pos]);
        if (c == '"') return pos;
        if (c < 0x20 || pos + 1 >= n) return n;
        const std::size_t length = EscapeLength(p, pos, n, rows);
        if (length == 0) return n;
        ++rows.escapes;
        next = pos + length;
        return kNone;
    };
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1f);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask != 0) {
            const std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (pos < next) continue;
            const std::size_t answer = special(pos);
            if (answer != kNone) return answer < n ? answer : kNone;
        }
    }
#endif
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (i < next || (c != '"' && c != '\\' && c >= 0x20)) continue;
        const std::size_t answer = special(i);
        if (answer != kNone) return answer < n ? answer : kNone;
    }
    return kNone;
}

std::size_t EncodeUtf8(unsigned long code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

}  // namespace

namespace {

// Whether the member name at [begin, end) of s reads "results" once unescaped, as a JSON parser
// compares names. A name with an escape the parser refuses is not (the parse then fails anyway).
bool NameIsResults(std::string_view s, std::size_t begin, std::size_t end) {
    static constexpr char kName[] = "results";
    constexpr std::size_t kLength = sizeof(kName) - 1;
    const std::size_t length = end - begin;
    const char* p = s.data() + begin;
    if (std::memchr(p, '\\', length) == nullptr) return length == kLength && std::memcmp(p, kName, kLength) == 0;
    // Each of its characters is written in at most six bytes (\uXXXX).
    constexpr std::size_t kMaxWritten = 6 * kLength;
    if (length > kMaxWritten) return false;
    InlineRows unused;
    for (std::size_t i = 0; i < length; ++i) {
        if (p[i] != '\\') continue;
        const std::size_t escape = i + 1 < length ? EscapeLength(p, i, length, unused) : 0;
        if (escape == 0) return false;
        i += escape - 1;
    }
    char name[kMaxWritten];
    return UnescapeJson(p, length, name) == kLength && std::memcmp(name, kName, kLength) == 0;
}

// The first byte of the value of the top-level member a JSON parser finds as "results" (the first
// member of that name) in the object body holds; kNone when body is not such an object, has no such
// member, or ends before its value.
std::size_t FindResultsValue(std::string_view body) {
    const std::size_t n = body.size();
    std::size_t i = SkipSpace(body, 0);
    if (i >= n || body[i] != '{') return kNone;
    i = SkipSpace(body, i + 1);
    for (;;) {
        if (i >= n || body[i] != '"') return kNone;
        const std::size_t keyStart = i + 1;
        const std::size_t keyEnd = SkipString(body, keyStart);
        if (keyEnd == kNone) return kNone;
        i = SkipSpace(body, keyEnd + 1);
        if (i >= n || body[i] != ':') return kNone;
        i = SkipSpace(body, i + 1);
        if (i >= n) return kNone;
        if (NameIsResults(body, keyStart, keyEnd)) return i;
        i = SkipValue(body, i);
        if (i == kNone) return kNone;
        i = SkipSpace(body, i);
        if (i >= n || body[i] != ',') return kNone;
        i = SkipSpace(body, i + 1);
    }
}

}  // namespace

bool FindInlineRows(const std::string& body, InlineRows& rows, std::string& rest) {
    rows = InlineRows();
    const std::size_t i = FindResultsValue(body);
    if (i == kNone || body[i] != '"') return false;
    InlineRows found;
    const std::size_t close = ScanRows(body, i + 1, found);
    if (close == kNone) return false;
    found.found = true;
    found.begin = i + 1;
    found.end = close;
    rest.clear();
    rest.reserve(body.size() - (close - found.begin));
    rest.append(body, 0, found.begin);
    rest.append(body, close, std::string::npos);
    rows = found;
    return true;
}

bool InlineRowsOpen(std::string_view head) {
    const std::size_t i = FindResultsValue(head);
    return i != kNone && head[i] == '"' && SkipString(head, i + 1) == kNone;
}

bool IsEscaped(const char* content, std::size_t begin, std::size_t pos) {
    std::size_t run = 0;
    while (pos - run > begin && content[pos - run - 1] == '\\') ++run;
    return run % 2 == 1;
}

std::size_t UnescapeJson(const char* text, std::size_t length, char* out) {
    std::size_t i = 0, o = 0;
    while (i < length) {
        if (length - i < 32) {
            // Short runs (most fields are a few bytes) go byte by byte, long ones through memmove.
            while (i < length && text[i] != '\\') out[o++] = text[i++];
        } else {
            const void* hit = std::memchr(text + i, '\\', length - i);
            const std::size_t stop = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text) : length;
            if (out + o != text + i) std::memmove(out + o, text + i, stop - i);
            o += stop - i;
            i = stop;
        }
        if (i >= length) break;
        // Every escape is read before anything is written over it: the output never passes the input.
        const char e = text[i + 1];
        switch (e) {
            case 'b': out[o++] = '\b'; i += 2; break;
            case 'f': out[o++] = '\f'; i += 2; break;
            case 'n': out[o++] = '\n'; i += 2; break;
            case 'r': out[o++] = '\r'; i += 2; break;
            case 't': out[o++] = '\t'; i += 2; break;
            case 'u': {
                unsigned long code = static_cast<unsigned long>(HexUnit(text + i + 2));
                i += 6;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    const unsigned long low = static_cast<unsigned long>(HexUnit(text + i + 2));
                    i += 6;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                o += EncodeUtf8(code, out + o);
                break;
            }
            default: out[o++] = e; i += 2; break;  // '"', '\\', '/'
        }
    }
    return o;
}

}  // namespace kelvane
