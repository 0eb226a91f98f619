// Code point level helpers for the conversions: UTF-8 and UTF-16 decoding, UTF-8, UTF-16 and
// CP1252 encoding. Invalid input decodes to U+FFFD; CP1252 writes '?' for what it cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Simba {
namespace Support {
namespace TextCodec {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at p (p < end) and advances p.
inline char32_t NextUtf8(const unsigned char*& p, const unsigned char* end) {
    const unsigned c = *p++;
    if (c < 0x80) return c;
    int extra;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
    else return kReplacement;
    for (int i = 0; i < extra; ++i) {
        if (p == end || (*p & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kReplacement;
    }
    return cp;
}

// Decodes one code point from UTF-16 units at p (p < end) and advances p.
inline char32_t NextUtf16(const char16_t*& p, const char16_t* end) {
    const char16_t u = *p++;
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && p != end && *p >= 0xDC00 && *p <= 0xDFFF) {
        const char16_t lo = *p++;
        return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
    }
    return kReplacement;
}

// Writes the UTF-8 bytes of cp (at most 4); returns the count.
inline int EncodeUtf8(char32_t cp, unsigned char* out) {
    if (cp < 0x80) { out[0] = static_cast<unsigned char>(cp); return 1; }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Writes the UTF-16 units of cp (1 or 2); returns the count.
inline int EncodeUtf16(char32_t cp, char16_t* out) {
    if (cp < 0x10000) { out[0] = static_cast<char16_t>(cp); return 1; }
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// The CP1252 byte of cp, or '?'.
inline unsigned char EncodeCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
    static const char16_t kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                       0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] != 0 && kHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
    }
    return '?';
}

// The code point of a CP1252 byte (undefined bytes map to U+FFFD).
inline char32_t DecodeCp1252(unsigned char b) {
    if (b < 0x80 || b >= 0xA0) return b;
    static const char16_t kHigh[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                       0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    return kHigh[b - 0x80];
}

}  // namespace TextCodec
}  // namespace Support
}  // namespace Simba
