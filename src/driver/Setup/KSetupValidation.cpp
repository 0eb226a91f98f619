/*
 * Checks numeric dialog texts digit by digit, without converting them through a library call.
 */
#include "Setup/KSetupValidation.h"

namespace KelvaneODBC {

bool IsUnsignedNumberUpTo(const simba_wstring& text, unsigned long long max) {
    const std::u16string& units = text.GetU16();
    std::size_t i = !units.empty() && units[0] == u'+' ? 1 : 0;
    // Rejects both an empty text and a lone "+".
    if (i == units.size()) return false;
    unsigned long long value = 0;
    for (; i < units.size(); ++i) {
        char16_t c = units[i];
        if (c < u'0' || c > u'9') return false;
        // Growth stops once above max: with 65535, "99999999" stays at 99999, while later
        // characters are still checked for being digits.
        if (value <= max) value = value * 10 + static_cast<unsigned>(c - u'0');
    }
    return value <= max;
}

bool IsValidLogFileSize(const simba_wstring& text) { return IsUnsignedNumberUpTo(text, kMaxLogFileSizeMB); }

bool IsValidLogFileCount(const simba_wstring& text) {
    return text.IsEmpty() || IsUnsignedNumberUpTo(text, 4294967295ULL);
}

bool IsValidProxyPort(const simba_wstring& text) {
    // The second call rejects zero however it is written, such as "+0" or "000".
    return IsUnsignedNumberUpTo(text, 65535) && !IsUnsignedNumberUpTo(text, 0);
}

}  // namespace KelvaneODBC
