#include "types/TDWExactNumericType.h"

#include <charconv>
#include <cmath>

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "types/TextScan.h"

namespace Simba {
namespace Support {

using namespace TextScan;
using uint128 = TDWExactNumericType::uint128;

namespace {
// 10^38 still fits in 128 bits (2^128 is about 3.4 * 10^38); 10^39 would not.
struct Pow10Table {
    uint128 v[39];
    Pow10Table() {
        v[0] = 1;
        for (int i = 1; i <= 38; ++i) v[i] = v[i - 1] * 10;
    }
};
const Pow10Table kPow10;

// Zero counts as one digit. The bound on n stops at v[38], so a magnitude of 10^38 or more gives
// 39, which the 38-digit checks refuse.
int DigitCount(uint128 m) {
    int n = 1;
    while (n <= 38 && m >= kPow10.v[n]) ++n;
    return n;
}

enum class ParseResult { Ok, Invalid, OutOfRange };

// Digits build m while the point and the exponent only move scale. "1.5e3" gives m 15 and scale 1,
// the exponent makes scale -2, and the closing steps turn that into 1500 with scale 0.
ParseResult Parse(const char* text, std::size_t length, uint128& magnitude, int16_t& scaleOut, bool& negative) {
    const char* p = text;
    const char* end = text + length;
    Trim(p, end);
    negative = false;
    if (p != end && (*p == '-' || *p == '+')) negative = (*p++ == '-');
    uint128 m = 0;
    int digits = 0;       // significant digits in m
    int scale = 0;        // fraction digits in m
    int pendingZeros = 0; // fraction zeros not yet multiplied in
    bool any = false;
    bool overflow = false;
    for (; p != end && IsDigit(*p); ++p) {
        any = true;
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (digits == 0 && d == 0) continue;
        // Scanning goes on so that bad text further along is still Invalid; overflow is looked at
        // only after the whole text is read.
        if (digits >= 38) { overflow = true; continue; }
        m = m * 10 + d;
        ++digits;
    }
    if (p != end && *p == '.') {
        ++p;
        for (; p != end && IsDigit(*p); ++p) {
            any = true;
            const unsigned d = static_cast<unsigned>(*p - '0');
            // A zero waits until a later digit needs it: in 1.005 the 5 multiplies m by 10^3 and
            // gives 1005 with scale 3.
            if (d == 0) { ++pendingZeros; continue; }
            // Digits past what 38 digits can hold are dropped (truncated).
            if (digits + pendingZeros + 1 > 38 || scale + pendingZeros + 1 > 38) { pendingZeros = 0; break; }
            m = m * kPow10.v[pendingZeros + 1] + d;
            if (digits > 0 || m != 0) digits += pendingZeros + 1;
            digits = DigitCount(m);
            scale += pendingZeros + 1;
            pendingZeros = 0;
        }
        // Trailing zeros keep the scale the text shows (12.50 has scale 2) when there is room.
        if (pendingZeros > 0 && m != 0 && DigitCount(m) + pendingZeros <= 38 && scale + pendingZeros <= 38) {
            m *= kPow10.v[pendingZeros];
            scale += pendingZeros;
        } else if (pendingZeros > 0 && m == 0 && scale + pendingZeros <= 38) {
            scale += pendingZeros;
        }
        while (p != end && IsDigit(*p)) ++p;  // the dropped rest
    }
    if (!any) return ParseResult::Invalid;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool eneg = false;
        if (p != end && (*p == '-' || *p == '+')) eneg = (*p++ == '-');
        uint64_t e = 0;
        if (!Digits(p, end, 1, 6, e)) return ParseResult::Invalid;
        int exp = static_cast<int>(e);
        if (eneg) {
            scale += exp;
        } else {
            scale -= exp;
        }
    }
    if (p != end) return ParseResult::Invalid;
    if (overflow) return ParseResult::OutOfRange;
    // A zero accepts any exponent: its scale is only clamped, and the sign is cleared so that -0
    // equals 0.
    if (m == 0) {
        magnitude = 0;
        scaleOut = static_cast<int16_t>(scale < 0 ? 0 : (scale > 38 ? 38 : scale));
        negative = false;
        return ParseResult::Ok;
    }
    if (scale < 0) {
        // scale is negative, so subtracting it counts the zeros to be added. Testing before the
        // multiplication also keeps -scale inside the table.
        if (DigitCount(m) - scale > 38) return ParseResult::OutOfRange;
        m *= kPow10.v[-scale];
        scale = 0;
    }
    if (scale > 38) {
        // Places past the 38th are cut, not rounded: 1e-40 has drop 2, and 1 / 100 leaves a plain
        // zero.
        const int drop = scale - 38;
        m = drop > 38 ? 0 : m / kPow10.v[drop];
        scale = 38;
        if (m == 0) { scale = 0; negative = false; }
    }
    magnitude = m;
    scaleOut = static_cast<int16_t>(scale);
    return ParseResult::Ok;
}
}  // namespace

uint128 TDWExactNumericType::PowerOfTen(int n) { return kPow10.v[n < 0 ? 0 : (n > 38 ? 38 : n)]; }

bool TDWExactNumericType::Set(const char* text, std::size_t length, bool throwOnError) {
    uint128 m = 0;
    int16_t scale = 0;
    bool neg = false;
    ParseResult r = Parse(text, length, m, scale, neg);
    if (r == ParseResult::Ok) {
        m_magnitude = m;
        m_scale = scale;
        m_negative = neg;
        return true;
    }
    if (!throwOnError) return false;
    if (r == ParseResult::OutOfRange) ThrowKit(KitError::NumericValueOutOfRange);
    ThrowKit(KitError::InvalidCharacterValue);
}

void TDWExactNumericType::Set(int64_t value) {
    m_negative = value < 0;
    // Negating as unsigned is defined even for INT64_MIN, whose magnitude 2^63 has no int64_t
    // form.
    m_magnitude = m_negative ? static_cast<uint128>(0 - static_cast<uint64_t>(value)) : static_cast<uint128>(value);
    m_scale = 0;
}

void TDWExactNumericType::SetUnsigned(uint64_t value) {
    m_negative = false;
    m_magnitude = value;
    m_scale = 0;
}

void TDWExactNumericType::SetUnscaled(uint128 magnitude, int16_t scale, bool negative) {
    m_magnitude = magnitude;
    m_scale = scale;
    // operator== compares signs, so a zero must not keep a minus. The caller must pass a scale in
    // 0..38, because later calls index the power table with it.
    m_negative = negative && magnitude != 0;
}

bool TDWExactNumericType::SetDouble(double value, bool throwOnError) {
    if (!std::isfinite(value)) {
        if (throwOnError) ThrowKit(KitError::NumericValueOutOfRange);
        return false;
    }
    char buf[40];
    // to_chars may choose exponent form, which Parse accepts. 0.1 arrives as magnitude 1, scale 1;
    // a finite 1e38 is refused by Set as out of range.
    auto res = std::to_chars(buf, buf + sizeof(buf), value);
    return Set(buf, static_cast<std::size_t>(res.ptr - buf), throwOnError);
}

// Works on a copy stored after the last check, so a false return leaves *dropped untouched too.
// Precision and scale are clamped to their ranges first.
bool TDWExactNumericType::TryFit(int16_t precision, int16_t scale, bool round, bool* dropped) {
    if (precision < 1) precision = 1;
    if (precision > 38) precision = 38;
    if (scale < 0) scale = 0;
    if (scale > precision) scale = precision;
    uint128 m = m_magnitude;
    bool lost = false;
    if (m_scale > scale) {
        const uint128 div = kPow10.v[m_scale - scale];
        const uint128 rem = m % div;
        m /= div;
        lost = rem != 0;
        // 12.345 at scale 2 has rem 5 and div 10, so it becomes 12.35. rem is below 10^38, so
        // doubling it still fits in 128 bits.
        if (round && rem * 2 >= div) ++m;
    } else if (m_scale < scale) {
        if (m != 0 && DigitCount(m) + (scale - m_scale) > 38) return false;
        m *= kPow10.v[scale - m_scale];
    }
    // Checked after rounding, because a carry can add a digit: 9.99 into precision 2, scale 1
    // becomes 100 (10.0) and is refused.
    if (m != 0 && DigitCount(m) > precision) return false;
    m_magnitude = m;
    m_scale = scale;
    if (m == 0) m_negative = false;
    if (dropped) *dropped = lost;
    return true;
}

bool TDWExactNumericType::Fit(int16_t precision, int16_t scale, bool round) {
    bool dropped = false;
    if (!TryFit(precision, scale, round, &dropped)) {
        ThrowKit(KitError::NumericValueOutOfRange);
    }
    return dropped;
}

int TDWExactNumericType::GetDigitCount() const { return DigitCount(m_magnitude); }

int TDWExactNumericType::GetIntegerDigitCount() const {
    const uint128 ip = m_magnitude / kPow10.v[m_scale];
    return ip == 0 ? 0 : DigitCount(ip);
}

bool TDWExactNumericType::ToInt64(int64_t& out, bool& fractionLost) const {
    const uint128 div = kPow10.v[m_scale];
    const uint128 ip = m_magnitude / div;
    fractionLost = (m_magnitude % div) != 0;
    if (m_negative) {
        // The negative side reaches one further, to 2^63, which the unsigned negation turns into
        // INT64_MIN.
        if (ip > static_cast<uint128>(INT64_MAX) + 1) return false;
        out = static_cast<int64_t>(0 - static_cast<uint64_t>(ip));
    } else {
        if (ip > static_cast<uint128>(INT64_MAX)) return false;
        out = static_cast<int64_t>(ip);
    }
    return true;
}

bool TDWExactNumericType::ToUInt64(uint64_t& out, bool& fractionLost) const {
    const uint128 div = kPow10.v[m_scale];
    const uint128 ip = m_magnitude / div;
    fractionLost = (m_magnitude % div) != 0;
    // -0.5 passes as 0 with fractionLost set; only a negative integer part is refused.
    if (m_negative && ip != 0) return false;
    if (ip > static_cast<uint128>(UINT64_MAX)) return false;
    out = static_cast<uint64_t>(ip);
    return true;
}

double TDWExactNumericType::ToDouble() const {
    char buf[kMaxExactNumericTextLength + 1];
    const std::size_t n = ToChars(buf);
    double v = 0;
    // Reading the exact decimal text rounds once, to the nearest double.
    std::from_chars(buf, buf + n, v);
    return v;
}

std::size_t TDWExactNumericType::ToChars(char* out) const {
    char digits[40];
    int n = 0;
    uint128 m = m_magnitude;
    // 128-bit division is a library call: only the digits above 64 bits take that path.
    while (m > UINT64_MAX) {
        digits[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    }
    uint64_t low = static_cast<uint64_t>(m);
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(low % 10));
        low /= 10;
    } while (low != 0);
    // digits holds the magnitude's digits, least significant first.
    std::size_t len = 0;
    if (m_negative) out[len++] = '-';
    const int scale = m_scale;
    // 5 with scale 2 has n 1, so one filler zero gives 0.05.
    if (n <= scale) {
        out[len++] = '0';
        out[len++] = '.';
        for (int i = 0; i < scale - n; ++i) out[len++] = '0';
        for (int i = n - 1; i >= 0; --i) out[len++] = digits[i];
    } else {
        for (int i = n - 1; i >= 0; --i) {
            out[len++] = digits[i];
            // i digits are still to come, so 1250 with scale 2 gets its point after index 2:
            // 12.50.
            if (i == scale && scale > 0) out[len++] = '.';
        }
    }
    return len;
}

std::string TDWExactNumericType::ToString() const {
    char buf[kMaxExactNumericTextLength + 1];
    return std::string(buf, ToChars(buf));
}

}  // namespace Support
}  // namespace Simba
