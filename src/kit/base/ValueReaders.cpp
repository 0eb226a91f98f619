/*
 * Reads setting text as a boolean, where no input fails, or as a 32-bit integer, where bad input
 * raises an error.
 */
#include "base/ValueReaders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/ErrorException.h"
#include "base/KitError.h"

namespace Simba {
namespace Support {

bool ReadBooleanSetting(const simba_wstring& value) {
    if (value.IsEmpty()) return false;
    if (value.IsEqual("false", false) || value.IsEqual("no", false)) return false;
    // Only a lone character gets this test, so "0" reads as false but "00" and "off" read as true.
    if (value.GetLength() == 1) {
        char16_t c = value[0];
        if (c == u'0' || c == u'F' || c == u'N' || c == u'f' || c == u'n') return false;
    }
    return true;
}

int32_t ReadInt32Setting(const simba_wstring& value) {
    std::string text = value.Trim().GetAsUTF8();
    bool ok = !text.empty();
    long long v = 0;
    if (ok) {
        std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
        ok = i < text.size();
        // The scan refuses what strtoll would skip or stop at, such as "- 5" or "12a"; a lone sign
        // already failed above.
        for (std::size_t j = i; ok && j < text.size(); ++j) ok = text[j] >= '0' && text[j] <= '9';
        if (ok) {
            // strtoll sets errno on overflow but does not clear it on success, so an old value
            // would reject a good number.
            errno = 0;
            v = std::strtoll(text.c_str(), nullptr, 10);
            ok = errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
        }
    }
    if (!ok) ThrowKit(KitError::StrToNumConvFailed, {value});
    return static_cast<int32_t>(v);
}

}  // namespace Support
}  // namespace Simba
