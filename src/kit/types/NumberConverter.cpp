/*
 * Converts text to numbers and numbers to text. The TryParse functions report a NumberParse and
 * write their output only on Ok; the ConvertStringTo functions pass through ParseOrRaise, which
 * turns any other result into an exception. Integer parsing strips one sign and leaves digits and
 * range to ParseMagnitude, with the 32-bit form narrowing the 64-bit result and float narrowing
 * double in the same way. The ToString functions write into the caller's buffer and return the
 * length, without a terminating zero.
 */
#include "types/NumberConverter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "types/TextScan.h"

namespace Simba {
namespace Support {

namespace {
// Reads an unsigned run of decimal digits no greater than limit. Empty input is Invalid, and so is
// any character that is not a digit, blanks included; out is set only on Ok.
template <class U>
NumberParse ParseMagnitude(const char* p, const char* end, U limit, U& out) {
    if (p == end) return NumberParse::Invalid;
    U v = 0;
    if (end - p <= std::numeric_limits<U>::digits10) {
        // So few digits cannot wrap: the limit is checked once, at the end.
        for (; p != end; ++p) {
            // A character below '0' wraps to a large unsigned value, so the single test against 9
            // rejects both sides of the digit range.
            const unsigned d = static_cast<unsigned char>(*p) - '0';
            if (d > 9) return NumberParse::Invalid;
            v = v * 10 + d;
        }
        if (v > limit) return NumberParse::OutOfRange;
        out = v;
        return NumberParse::Ok;
    }
    // Overflow is only remembered, and the scan goes on, so that a bad character later in the text
    // still gives Invalid rather than OutOfRange.
    bool overflow = false;
    for (; p != end; ++p) {
        const unsigned d = static_cast<unsigned char>(*p) - '0';
        if (d > 9) return NumberParse::Invalid;
        // Tests v * 10 + d > limit without computing the product, which could wrap. For limit
        // 18446744073709551615 and v 1844674407370955161, a next digit 5 gives the bound
        // 1844674407370955161 and fits; 6 gives 1844674407370955160 and overflows.
        if (v > (limit - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    if (overflow) return NumberParse::OutOfRange;
    out = v;
    return NumberParse::Ok;
}

bool EqualsNoCase(const char* p, std::size_t n, const char* word) {
    return TextScan::EqualsNoCase(p, n, word, std::strlen(word));
}

[[noreturn]] void Raise(NumberParse r, const char* text, std::size_t length) {
    // The value is user data; it is reported only by its length, never echoed into a message.
    (void)text;
    if (r == NumberParse::OutOfRange) {
        ThrowKit(KitError::NumericValueOutOfRange);
    }
    ThrowKit(KitError::InvalidCharacterValue, {simba_wstring(std::to_string(length))});
}

// The throwing form of a TryParse function.
template <class T>
T ParseOrRaise(NumberParse (*tryParse)(const char*, std::size_t, T&), const char* text, std::size_t length) {
    // T is deduced from the function pointer, so each caller gets the result type of the parser it
    // names.
    T v = 0;
    NumberParse r = tryParse(text, length, v);
    if (r != NumberParse::Ok) Raise(r, text, length);
    return v;
}
}  // namespace

NumberParse NumberConverter::TryParseSInt64(const char* text, std::size_t length, int64_t& out) {
    const char* p = text;
    const char* end = text + length;
    bool neg = false;
    // One sign is consumed at most; a second one, or a sign with nothing after it, is Invalid in
    // ParseMagnitude.
    if (p != end && (*p == '-' || *p == '+')) neg = (*p++ == '-');
    uint64_t mag = 0;
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // only after a minus.
    const uint64_t limit = neg ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    NumberParse r = ParseMagnitude<uint64_t>(p, end, limit, mag);
    if (r != NumberParse::Ok) return r;
    // Negating while still unsigned keeps the magnitude 2^63 defined; negating it as int64_t would
    // overflow for INT64_MIN.
    out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    return NumberParse::Ok;
}

NumberParse NumberConverter::TryParseUInt64(const char* text, std::size_t length, uint64_t& out) {
    const char* p = text;
    const char* end = text + length;
    bool neg = false;
    if (p != end && (*p == '-' || *p == '+')) neg = (*p++ == '-');
    uint64_t mag = 0;
    NumberParse r = ParseMagnitude<uint64_t>(p, end, UINT64_MAX, mag);
    if (r != NumberParse::Ok) return r;
    // "-0" is accepted as 0, while "-5" is well formed but OutOfRange.
    if (neg && mag != 0) return NumberParse::OutOfRange;
    out = mag;
    return NumberParse::Ok;
}

NumberParse NumberConverter::TryParseSInt32(const char* text, std::size_t length, int32_t& out) {
    int64_t v = 0;
    NumberParse r = TryParseSInt64(text, length, v);
    if (r != NumberParse::Ok) return r;
    // The range is checked before the cast, so 2147483648 is reported instead of wrapping to a
    // negative number.
    if (v < INT32_MIN || v > INT32_MAX) return NumberParse::OutOfRange;
    out = static_cast<int32_t>(v);
    return NumberParse::Ok;
}

NumberParse NumberConverter::TryParseDouble(const char* text, std::size_t length, double& out) {
    const char* p = text;
    const char* end = text + length;
    bool neg = false;
    if (p != end && (*p == '-' || *p == '+')) neg = (*p++ == '-');
    const std::size_t n = static_cast<std::size_t>(end - p);
    if (n == 0) return NumberParse::Invalid;
    {
        // Plain decimals of at most 15 digits: the digits and the power of ten are exact doubles,
        // so one division gives the correctly rounded value, as the general parse would.
        uint64_t digits = 0;
        // fraction is -1 until the point is seen, then counts the digits after it; count covers
        // all digits, leading zeros included.
        int count = 0, fraction = -1;
        const char* q = p;
        // The loop stops once a sixteenth digit is counted, which leaves longer numbers to the
        // general parse below.
        for (; q != end && count <= 15; ++q) {
            const unsigned d = static_cast<unsigned char>(*q) - '0';
            if (d <= 9) {
                digits = digits * 10 + d;
                ++count;
                if (fraction >= 0) ++fraction;
            } else if (*q == '.' && fraction < 0) {
                fraction = 0;
            } else {
                break;
            }
        }
        if (q == end && count > 0 && count <= 15) {
            static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            // "12.50" gives digits 1250 and fraction 2, so 1250 / 100 = 12.5. Since at most 15
            // digits are counted, fraction stays within the table.
            const double v = static_cast<double>(digits) / kPowers[fraction < 0 ? 0 : fraction];
            out = neg ? -v : v;
            return NumberParse::Ok;
        }
    }
    if (EqualsNoCase(p, n, "infinity") || EqualsNoCase(p, n, "inf")) {
        out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return NumberParse::Ok;
    }
    // The sign is dropped for NaN.
    if (EqualsNoCase(p, n, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return NumberParse::Ok;
    }
    // Only digits, one point and an exponent are numbers here (from_chars alone would also take
    // "inf" spelled in other ways and hex forms).
    bool digit = false;
    for (const char* q = p; q != end; ++q) {
        const char c = *q;
        if (c >= '0' && c <= '9') { digit = true; continue; }
        if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') continue;
        return NumberParse::Invalid;
    }
    // The sign was already taken above. from_chars accepts a leading minus itself, so without this
    // test "--5" would be read as a number.
    if (!digit || *p == '+' || *p == '-') return NumberParse::Invalid;
    double v = 0;
    auto res = std::from_chars(p, end, v, std::chars_format::general);
    // from_chars stops at the first character that does not fit the number, so "1.2.3" ends after
    // "1.2" and is Invalid. On a range error the pointer still marks the end of the matched text,
    // so this test can come first.
    if (res.ptr != end) return NumberParse::Invalid;
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves v unchanged on range errors: a negative exponent means the value is
        // too small to represent (it reads as 0), anything else is too large.
        const char* e = p;
        while (e != end && *e != 'e' && *e != 'E') ++e;
        if (e != end && e + 1 != end && e[1] == '-') v = 0.0;
        else return NumberParse::OutOfRange;
    } else if (res.ec != std::errc()) {
        return NumberParse::Invalid;
    }
    out = neg ? -v : v;
    return NumberParse::Ok;
}

NumberParse NumberConverter::TryParseFloat(const char* text, std::size_t length, float& out) {
    double d = 0;
    NumberParse r = TryParseDouble(text, length, d);
    if (r != NumberParse::Ok) return r;
    if (!FitsFloat(d)) return NumberParse::OutOfRange;
    out = static_cast<float>(d);
    return NumberParse::Ok;
}

bool NumberConverter::FitsFloat(double d) {
    // 2^128 - 2^103 lies halfway between the largest float, 2^128 - 2^104, and 2^128. Doubles
    // below it round to a finite float; from there on they would round to infinity. Infinities and
    // NaN pass, as float can hold them.
    static const double kLimit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    return !std::isfinite(d) || std::fabs(d) < kLimit;
}

int64_t NumberConverter::ConvertStringToSInt64(const char* text, std::size_t length) {
    return ParseOrRaise(&NumberConverter::TryParseSInt64, text, length);
}

uint64_t NumberConverter::ConvertStringToUInt64(const char* text, std::size_t length) {
    return ParseOrRaise(&NumberConverter::TryParseUInt64, text, length);
}

int32_t NumberConverter::ConvertStringToSInt32(const char* text, std::size_t length) {
    return ParseOrRaise(&NumberConverter::TryParseSInt32, text, length);
}

double NumberConverter::ConvertStringToDouble(const char* text, std::size_t length) {
    return ParseOrRaise(&NumberConverter::TryParseDouble, text, length);
}

float NumberConverter::ConvertStringToFloat(const char* text, std::size_t length) {
    return ParseOrRaise(&NumberConverter::TryParseFloat, text, length);
}

// The buffer must hold 20 characters, the length of -9223372036854775808, sign included.
std::size_t NumberConverter::ConvertSInt64ToString(int64_t value, char* out) {
    auto res = std::to_chars(out, out + 20, value);
    return static_cast<std::size_t>(res.ptr - out);
}

// 18446744073709551615 also takes exactly 20 characters.
std::size_t NumberConverter::ConvertUInt64ToString(uint64_t value, char* out) {
    auto res = std::to_chars(out, out + 20, value);
    return static_cast<std::size_t>(res.ptr - out);
}

// Without a precision, to_chars writes the shortest text that reads back as the same double. The
// buffer must hold kMaxDoubleTextLength characters.
std::size_t NumberConverter::ConvertDoubleToString(double value, char* out) {
    auto res = std::to_chars(out, out + kMaxDoubleTextLength, value);
    return static_cast<std::size_t>(res.ptr - out);
}

// Uses the float overload on purpose of length: 0.1f is written as 0.1, where widening to double
// first would give 0.10000000149011612.
std::size_t NumberConverter::ConvertFloatToString(float value, char* out) {
    auto res = std::to_chars(out, out + kMaxDoubleTextLength, value);
    return static_cast<std::size_t>(res.ptr - out);
}

}  // namespace Support
}  // namespace Simba
