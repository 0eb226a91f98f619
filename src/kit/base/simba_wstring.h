// The kit's Unicode string: UTF-16 code units, the same width as unixODBC's SQLWCHAR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Simba {
namespace Support {

enum class NarrowEncoding { UTF8 = 0, CP1252 = 6 };

class simba_wstring {
public:
    simba_wstring() = default;
    simba_wstring(const char* utf8);                 // NOLINT(google-explicit-constructor)
    simba_wstring(const std::string& utf8);          // NOLINT(google-explicit-constructor)
    simba_wstring(const char16_t* utf16);            // NOLINT(google-explicit-constructor)
    simba_wstring(const std::u16string& utf16);      // NOLINT(google-explicit-constructor)
    simba_wstring(std::u16string&& utf16) noexcept;  // NOLINT(google-explicit-constructor)
    simba_wstring(const char16_t* utf16, std::size_t units);

    // Decoding from narrow text in the given encoding. Invalid UTF-8 becomes U+FFFD.
    static simba_wstring FromNarrow(const char* data, std::size_t length, NarrowEncoding enc);
    static simba_wstring FromUtf8(const char* data, std::size_t length);
    static simba_wstring FromCP1252(const char* data, std::size_t length);

    std::string GetAsUTF8() const;
    // CP1252 text; characters it cannot hold become '?'.
    std::string GetAsCP1252() const;
    std::string GetAsNarrow(NarrowEncoding enc) const;

    const std::u16string& GetU16() const { return m_str; }
    const char16_t* GetBuffer() const { return m_str.c_str(); }
    std::size_t GetLength() const { return m_str.size(); }
    bool IsEmpty() const { return m_str.empty(); }
    // False when the text holds a surrogate without its partner: such text has no UTF-8 form, and
    // GetAsUTF8 would put U+FFFD in its place.
    bool IsValidUtf16() const;

    // Compares code points; case-insensitive comparison folds ASCII and Latin-1 letters.
    int Compare(const simba_wstring& other, bool caseSensitive = true) const;
    bool IsEqual(const simba_wstring& other, bool caseSensitive = true) const;
    bool StartsWith(const simba_wstring& prefix, bool caseSensitive = true) const;
    bool EndsWith(const simba_wstring& suffix, bool caseSensitive = true) const;
    // Position of the first occurrence at or after 'from', or npos.
    std::size_t Find(const simba_wstring& what, std::size_t from = 0, bool caseSensitive = true) const;
    simba_wstring Substr(std::size_t pos, std::size_t count = npos) const;
    simba_wstring ToUpper() const;
    simba_wstring ToLower() const;
    simba_wstring Trim() const;

    simba_wstring& operator+=(const simba_wstring& other) { m_str += other.m_str; return *this; }
    friend simba_wstring operator+(simba_wstring a, const simba_wstring& b) { a += b; return a; }
    friend bool operator==(const simba_wstring& a, const simba_wstring& b) { return a.m_str == b.m_str; }
    friend bool operator!=(const simba_wstring& a, const simba_wstring& b) { return a.m_str != b.m_str; }
    friend bool operator<(const simba_wstring& a, const simba_wstring& b) { return a.m_str < b.m_str; }
    char16_t operator[](std::size_t i) const { return m_str[i]; }

    static constexpr std::size_t npos = std::u16string::npos;

private:
    std::u16string m_str;
};

// Ordering and hashing without regard to letter case, for maps keyed by setting names.
struct CaseInsensitiveLess {
    bool operator()(const simba_wstring& a, const simba_wstring& b) const { return a.Compare(b, false) < 0; }
};

// UTF-8 <-> UTF-16 helpers usable without building a simba_wstring.
std::u16string Utf8ToUtf16(const char* data, std::size_t length);
std::string Utf16ToUtf8(const char16_t* data, std::size_t units);
char16_t FoldCase(char16_t c);

}  // namespace Support
}  // namespace Simba

using Simba::Support::simba_wstring;

template <>
struct std::hash<Simba::Support::simba_wstring> {
    std::size_t operator()(const Simba::Support::simba_wstring& s) const noexcept {
        return std::hash<std::u16string>()(s.GetU16());
    }
};
