/*
 * Converts text between UTF-8, CP1252 and the UTF-16 units held in m_str, and compares, searches
 * and cuts that text. The UTF-8 conversions pass through single code points from TextCodec, so
 * malformed input turns into U+FFFD instead of failing. Lengths and positions count units, which
 * makes a character above U+FFFF count as two. Case-insensitive work goes through FoldCase one
 * unit at a time, and methods that derive text return a new string.
 */
#include "base/simba_wstring.h"

#include <algorithm>

#include "base/TextCodec.h"

namespace Simba {
namespace Support {

char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    // Latin-1 capitals sit 32 below their small letters, so 0xC9 becomes 0xE9. 0xD7 is the
    // multiplication sign, and adding 32 would turn it into the division sign 0xF7.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

std::u16string Utf8ToUtf16(const char* data, std::size_t length) {
    std::u16string out;
    // One unit per byte is always enough: a four-byte sequence gives two units, and a bad byte
    // gives one.
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + length;
    char16_t units[2];
    while (p < end) {
        // NextUtf8 consumes at least one byte even when the input is malformed, so the loop always
        // ends.
        const int n = TextCodec::EncodeUtf16(TextCodec::NextUtf8(p, end), units);
        out.append(units, static_cast<std::size_t>(n));
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* data, std::size_t units) {
    std::string out;
    // This is only a starting size, since one unit can need three bytes: U+20AC is one unit but E2
    // 82 AC in UTF-8.
    out.reserve(units);
    const char16_t* p = data;
    const char16_t* end = data + units;
    unsigned char bytes[4];
    while (p < end) {
        const int n = TextCodec::EncodeUtf8(TextCodec::NextUtf16(p, end), bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    return out;
}

simba_wstring::simba_wstring(const char* utf8) {
    // A null pointer leaves the string empty; the UTF-16 pointer constructors below do the same.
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
        const auto b = static_cast<unsigned char>(data[i]);
        const char32_t cp = TextCodec::DecodeCp1252(b);
        // The five bytes CP1252 leaves undefined keep their own value, so they survive a round trip.
        out.push_back(cp == TextCodec::kReplacement ? b : static_cast<char16_t>(cp));
    }
    return simba_wstring(std::move(out));
}

simba_wstring simba_wstring::FromNarrow(const char* data, std::size_t length, NarrowEncoding enc) {
    // Any value other than CP1252 is treated as UTF-8.
    return enc == NarrowEncoding::CP1252 ? FromCP1252(data, length) : FromUtf8(data, length);
}

bool simba_wstring::IsValidUtf16() const {
    for (std::size_t i = 0; i < m_str.size(); ++i) {
        const char16_t u = m_str[i];
        if (u < 0xD800 || u > 0xDFFF) continue;
        // Fails on a low surrogate that comes first, and on a high one that ends the text or has
        // no low one after it.
        if (u > 0xDBFF || i + 1 == m_str.size() || m_str[i + 1] < 0xDC00 || m_str[i + 1] > 0xDFFF) return false;
        // Steps over the low half of a good pair, which the next pass would otherwise take for a
        // lone surrogate.
        ++i;
    }
    return true;
}

std::string simba_wstring::GetAsUTF8() const { return Utf16ToUtf8(m_str.data(), m_str.size()); }

std::string simba_wstring::GetAsCP1252() const {
    std::string out;
    out.reserve(m_str.size());
    // Works on units, not code points, so a surrogate pair comes out as two '?'.
    for (char16_t c : m_str) out.push_back(static_cast<char>(TextCodec::EncodeCp1252(c)));
    return out;
}

std::string simba_wstring::GetAsNarrow(NarrowEncoding enc) const {
    return enc == NarrowEncoding::CP1252 ? GetAsCP1252() : GetAsUTF8();
}

int simba_wstring::Compare(const simba_wstring& other, bool caseSensitive) const {
    if (caseSensitive) return m_str.compare(other.m_str) < 0 ? -1 : (m_str == other.m_str ? 0 : 1);
    std::size_t n = std::min(m_str.size(), other.m_str.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t a = FoldCase(m_str[i]);
        char16_t b = FoldCase(other.m_str[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    // All shared units match, so the shorter text sorts first: "ab" comes before "ABC".
    if (m_str.size() == other.m_str.size()) return 0;
    return m_str.size() < other.m_str.size() ? -1 : 1;
}

bool simba_wstring::IsEqual(const simba_wstring& other, bool caseSensitive) const {
    // Folding maps one unit to one unit, so texts of different length can never be equal and skip
    // the comparison.
    return m_str.size() == other.m_str.size() && Compare(other, caseSensitive) == 0;
}

bool simba_wstring::StartsWith(const simba_wstring& prefix, bool caseSensitive) const {
    if (prefix.m_str.size() > m_str.size()) return false;
    // An empty prefix matches any text, the empty one included, because Substr then returns an
    // empty string.
    return Substr(0, prefix.m_str.size()).IsEqual(prefix, caseSensitive);
}

bool simba_wstring::EndsWith(const simba_wstring& suffix, bool caseSensitive) const {
    if (suffix.m_str.size() > m_str.size()) return false;
    return Substr(m_str.size() - suffix.m_str.size()).IsEqual(suffix, caseSensitive);
}

std::size_t simba_wstring::Find(const simba_wstring& what, std::size_t from, bool caseSensitive) const {
    if (caseSensitive) return m_str.find(what.m_str, from);
    if (what.m_str.size() > m_str.size()) return npos;
    // An empty search text matches at 'from' itself, as long as that is not past the end, just as
    // u16string::find does in the branch above.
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
    // Without this check, u16string::substr would throw for a position past the end. A count that
    // reaches too far is simply cut to what is left.
    if (pos >= m_str.size()) return simba_wstring();
    return simba_wstring(m_str.substr(pos, count));
}

simba_wstring simba_wstring::ToUpper() const {
    std::u16string out(m_str);
    for (auto& c : out) {
        // The reverse of FoldCase, again sparing the division sign 0xF7. 0xDF and 0xFF stay as
        // they are, since their capitals lie outside Latin-1.
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = static_cast<char16_t>(c - 32);
    }
    return simba_wstring(std::move(out));
}

simba_wstring simba_wstring::ToLower() const {
    std::u16string out(m_str);
    // Uses the same folding as Compare, so two texts that are equal without regard to case give
    // identical results here.
    for (auto& c : out) c = FoldCase(c);
    return simba_wstring(std::move(out));
}

simba_wstring simba_wstring::Trim() const {
    std::size_t b = 0;
    std::size_t e = m_str.size();
    // Only these four characters count as blank; a no-break space, for one, stays.
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (b < e && blank(m_str[b])) ++b;
    while (e > b && blank(m_str[e - 1])) --e;
    // The second loop stops at b, so text made only of blanks gives an empty string.
    return simba_wstring(m_str.substr(b, e - b));
}

}  // namespace Support
}  // namespace Simba
