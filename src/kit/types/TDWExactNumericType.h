// An exact decimal number of up to 38 significant digits: sign, unscaled magnitude (128-bit) and
// scale (digits after the point, 0..38). 12.50 with scale 2 is magnitude 1250, scale 2.
//
// Text form accepted by Set: blanks, optional sign, digits with an optional point (at least one
// digit in all), an optional exponent (E or e, optional sign, digits), blanks. Leading zeros and
// exponents are folded in; a value that needs more than 38 significant digits raises 22003, any
// other rejected text 22018 (or Set returns false when throwOnError is not set).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Simba {
namespace Support {

class TDWExactNumericType {
public:
    using uint128 = unsigned __int128;
    static constexpr int kMaxPrecision = 38;

    TDWExactNumericType() = default;
    TDWExactNumericType(int64_t value) { Set(value); }  // NOLINT(google-explicit-constructor)

    bool Set(const char* text, std::size_t length, bool throwOnError = true);
    void Set(int64_t value);
    void SetUnsigned(uint64_t value);
    // magnitude / 10^scale with the sign; the magnitude must have at most 38 digits.
    void SetUnscaled(uint128 magnitude, int16_t scale, bool negative);
    // A finite double: the shortest decimal that reads back as the same double (at most 17
    // significant digits). Infinity and NaN raise 22003 (or return false).
    bool SetDouble(double value, bool throwOnError = true);

    // Brings the value to the given scale and checks the precision: extra fraction digits are
    // dropped (round half away from zero when round is set, else truncated); returns true when
    // any non-zero digit was dropped. More integer digits than precision - scale raise 22003.
    bool Fit(int16_t precision, int16_t scale, bool round = true);
    // Fit without exceptions: false (value unchanged) when the integer digits do not fit.
    bool TryFit(int16_t precision, int16_t scale, bool round, bool* dropped);
    // 10^n for n in 0..38.
    static uint128 PowerOfTen(int n);

    bool IsNegative() const { return m_negative; }
    bool IsZero() const { return m_magnitude == 0; }
    int16_t GetScale() const { return m_scale; }
    uint128 GetUnscaled() const { return m_magnitude; }
    // Number of significant digits of the magnitude (1 for zero).
    int GetDigitCount() const;
    // Digits before the point (0 when the magnitude is all fraction).
    int GetIntegerDigitCount() const;

    // The integer part, truncated toward zero. Returns false when it does not fit in the range
    // [minValue, maxValue] (the value is then unchanged). fractionLost reports a dropped non-zero
    // fraction.
    bool ToInt64(int64_t& out, bool& fractionLost) const;
    bool ToUInt64(uint64_t& out, bool& fractionLost) const;
    double ToDouble() const;

    // Plain decimal text: "-123.45", "0.5", "0", exactly GetScale() fraction digits; writes at most
    // 41 bytes (no NUL) and returns the length.
    std::size_t ToChars(char* out) const;
    std::string ToString() const;

    bool operator==(const TDWExactNumericType& o) const {
        return m_magnitude == o.m_magnitude && m_scale == o.m_scale && m_negative == o.m_negative;
    }

private:
    uint128 m_magnitude = 0;
    int16_t m_scale = 0;
    bool m_negative = false;
};

constexpr std::size_t kMaxExactNumericTextLength = 41;  // sign, 38 digits, point, leading zero

}  // namespace Support
}  // namespace Simba

using Simba::Support::TDWExactNumericType;
