/*
 * Converts text between UTF-8 or CP1252 bytes and UTF-16, and compares, searches and reshapes it.
 * Narrow input is decoded once, on construction, into m_str; the methods after that work on its
 * 16-bit units, so sizes and positions count units, and a character above U+FFFF counts as two.
 * Malformed input does not fail: it turns into U+FFFD in the Unicode conversions, and what CP1252
 * cannot hold turns into '?'. Case-insensitive work rests on FoldCase, with prefix and suffix
 * tests running through Substr, IsEqual and Compare. Methods that change text return a new string
 * and leave m_str as it was.
 */
#include "core/simba_wstring.h"

#include <algorithm>

namespace Simba {
namespace Support {

namespace {

// CP1252 bytes 0x80-0x9F; 0 marks the five undefined positions.
const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Expects a code point of at most 0x10FFFF that is not a surrogate; both are settled by the
// caller. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Removing 0x10000 leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, which
        // splits into 0x3D and 0x200 and gives D83D DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

// Maps one unit to one unit, so folding never changes a length. Only ASCII and Latin-1 capitals
// fold; 0xD7 is the multiplication sign, which sits among the letters but has no lower case.
char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

std::u16string Utf8ToUtf16(const char* data, std::size_t length) {
    std::u16string out;
    // Enough for any input: each unit written uses up at least one byte, and a four-byte sequence
    // gives only two units.
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < length) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // min is the smallest code point that needs this sequence length, used below to reject
        // overlong forms. A stray continuation byte, or a lead byte of F8 and above, costs one
        // byte and gives one U+FFFD.
        if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; min = 0x10000; }
        else { out.push_back(0xFFFD); ++i; continue; }
        bool ok = true;
        std::size_t j = 1;
        for (; ok && j <= static_cast<std::size_t>(extra); ++j) {
            if (i + j >= length || (p[i + j] & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (p[i + j] & 0x3F);
        }
        // Refuses cut-off sequences, overlong forms such as C0 80 (cp 0 is below min 0x80), values
        // past the Unicode range and encoded surrogates.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // j counts the lead byte plus the continuation bytes accepted, so the byte that broke
            // the sequence is read again as a possible start. E2 82 41 gives one U+FFFD, then 'A'.
            i += (j > 1 ? j : 1);
            continue;
        }
        AppendUtf16(out, cp);
        i += extra + 1;
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* data, std::size_t units) {
    std::string out;
    // Only a starting size, since a single unit can need three bytes.
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = data[i];
        // The i + 1 < units test keeps a high surrogate at the end from reading past the data;
        // like any unpaired surrogate, it becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (data[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

simba_wstring::simba_wstring(const char* utf8) {
    if (utf8) m_str = Utf8ToUtf16(utf8, std::char_traits<char>::length(utf8));
}
simba_wstring::simba_wstring(const std::string& utf8) : m_str(Utf8ToUtf16(utf8.data(), utf8.size())) {}
simba_wstring::simba_wstring(const char16_t* utf16) {
    if (utf16) m_str = utf16;
}
simba_wstring::simba_wstring(const std::u16string& utf16) : m_str(utf16) {}
simba_wstring::simba_wstring(std::u16string&& utf16) noexcept : m_str(std::move(utf16)) {}
simba_wstring::simba_wstring(const char16_t* utf16, std::size_t units) {
    if (utf16) m_str.assign(utf16, units);
}

simba_wstring simba_wstring::FromUtf8(const char* data, std::size_t length) {
    return simba_wstring(Utf8ToUtf16(data, length));
}

simba_wstring simba_wstring::FromCP1252(const char* data, std::size_t length) {
    std::u16string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        auto b = static_cast<unsigned char>(data[i]);
        if (b >= 0x80 && b <= 0x9F) {
            char16_t c = kCp1252High[b - 0x80];
            // Undefined positions keep their byte value, so 0x81 becomes U+0081, while 0x80
            // becomes U+20AC.
            out.push_back(c ? c : b);
        } else {
            out.push_back(b);
        }
    }
    return simba_wstring(std::move(out));
}

simba_wstring simba_wstring::FromNarrow(const char* data, std::size_t length, NarrowEncoding enc) {
    return enc == NarrowEncoding::CP1252 ? FromCP1252(data, length) : FromUtf8(data, length);
}

std::string simba_wstring::GetAsUTF8() const { return Utf16ToUtf8(m_str.data(), m_str.size()); }

// Each unit yields exactly one byte, so a surrogate pair comes out as two '?'. U+20AC is found at
// k = 0 and gives 0x80.
std::string simba_wstring::GetAsCP1252() const {
    std::string out;
    out.reserve(m_str.size());
    for (char16_t c : m_str) {
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k) {
            if (kCp1252High[k] == c && c != 0) { mapped = static_cast<char>(0x80 + k); break; }
        }
        out.push_back(mapped);
    }
    return out;
}

std::string simba_wstring::GetAsNarrow(NarrowEncoding enc) const {
    return enc == NarrowEncoding::CP1252 ? GetAsCP1252() : GetAsUTF8();
}

// Returns -1, 0 or 1 by unit value, not by language rules. Folding goes to lower case, which can
// change the order: 'A' sorts before '_' when case matters and after it when it does not.
int simba_wstring::Compare(const simba_wstring& other, bool caseSensitive) const {
    if (caseSensitive) return m_str.compare(other.m_str) < 0 ? -1 : (m_str == other.m_str ? 0 : 1);
    std::size_t n = std::min(m_str.size(), other.m_str.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t a = FoldCase(m_str[i]);
        char16_t b = FoldCase(other.m_str[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    if (m_str.size() == other.m_str.size()) return 0;
    return m_str.size() < other.m_str.size() ? -1 : 1;
}

bool simba_wstring::IsEqual(const simba_wstring& other, bool caseSensitive) const {
    return m_str.size() == other.m_str.size() && Compare(other, caseSensitive) == 0;
}

bool simba_wstring::StartsWith(const simba_wstring& prefix, bool caseSensitive) const {
    if (prefix.m_str.size() > m_str.size()) return false;
    return Substr(0, prefix.m_str.size()).IsEqual(prefix, caseSensitive);
}

bool simba_wstring::EndsWith(const simba_wstring& suffix, bool caseSensitive) const {
    if (suffix.m_str.size() > m_str.size()) return false;
    // The size check above keeps this subtraction from wrapping. An empty suffix makes the
    // position equal to the size, where Substr returns an empty string, so the answer is true.
    return Substr(m_str.size() - suffix.m_str.size()).IsEqual(suffix, caseSensitive);
}

std::size_t simba_wstring::Find(const simba_wstring& what, std::size_t from, bool caseSensitive) const {
    if (caseSensitive) return m_str.find(what.m_str, from);
    if (what.m_str.size() > m_str.size()) return npos;
    // The bound is written as a sum because the sizes are unsigned. An empty what matches at from,
    // as long as from is not past the end.
    for (std::size_t i = from; i + what.m_str.size() <= m_str.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < what.m_str.size(); ++k) {
            if (FoldCase(m_str[i + k]) != FoldCase(what.m_str[k])) { match = false; break; }
        }
        if (match) return i;
    }
    return npos;
}

simba_wstring simba_wstring::Substr(std::size_t pos, std::size_t count) const {
    // std::u16string::substr throws for a position past the end; here that gives an empty string
    // instead.
    if (pos >= m_str.size()) return simba_wstring();
    return simba_wstring(m_str.substr(pos, count));
}

// Reverses FoldCase over the same letters. 0xF7 is the division sign, and 0xFF stays as it is
// because its capital, U+0178, lies outside Latin-1.
simba_wstring simba_wstring::ToUpper() const {
    std::u16string out(m_str);
    for (auto& c : out) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = static_cast<char16_t>(c - 32);
    }
    return simba_wstring(std::move(out));
}

simba_wstring simba_wstring::ToLower() const {
    std::u16string out(m_str);
    for (auto& c : out) c = FoldCase(c);
    return simba_wstring(std::move(out));
}

simba_wstring simba_wstring::Trim() const {
    std::size_t b = 0;
    std::size_t e = m_str.size();
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (b < e && blank(m_str[b])) ++b;
    while (e > b && blank(m_str[e - 1])) --e;
    // For all-blank text b has reached e, so this is an empty substring at the end, which substr
    // accepts.
    return simba_wstring(m_str.substr(b, e - b));
}

}  // namespace Support
}  // namespace Simba
