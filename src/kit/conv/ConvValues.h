// Internal helpers shared by the two conversion directions: numbers as one of four forms, text
// parsing into them, and stores into fixed-size targets with ODBC's range and truncation rules.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <type_traits>

#include "conv/ConvStatus.h"
#include "base/TextCodec.h"
#include "types/NumberConverter.h"
#include "types/TDWDateTime.h"
#include "types/TDWExactNumericType.h"
#include "types/TDWInterval.h"
#include "types/TextScan.h"
#include "types/TextScan.h"

namespace Simba {
namespace Support {
namespace ConvValues {

// A number in the form its source had.
struct Num {
    enum Kind : uint8_t { Int, UInt, Dbl, Dec } kind = Int;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    TDWExactNumericType dec;

    static Num FromInt(int64_t v) { Num n; n.kind = Int; n.i = v; return n; }
    static Num FromUInt(uint64_t v) { Num n; n.kind = UInt; n.u = v; return n; }
    static Num FromDouble(double v) { Num n; n.kind = Dbl; n.d = v; return n; }
    static Num FromDec(const TDWExactNumericType& v) { Num n; n.kind = Dec; n.dec = v; return n; }
};

// A numeric literal (blanks around it allowed): integers, decimals, exponents, and the words
// Infinity/NaN. 22018 for anything else.
inline ConvStatus ParseNum(const char* text, std::size_t length, Num& out) {
    const char* p = text;
    const char* end = text + length;
    TextScan::Trim(p, end);
    const std::size_t n = static_cast<std::size_t>(end - p);
    int64_t i = 0;
    NumberParse r = NumberConverter::TryParseSInt64(p, n, i);
    if (r == NumberParse::Ok) { out = Num::FromInt(i); return ConvStatus::Ok; }
    uint64_t u = 0;
    if (NumberConverter::TryParseUInt64(p, n, u) == NumberParse::Ok) { out = Num::FromUInt(u); return ConvStatus::Ok; }
    TDWExactNumericType dec;
    if (dec.Set(p, n, false)) { out = Num::FromDec(dec); return ConvStatus::Ok; }
    double d = 0;
    r = NumberConverter::TryParseDouble(p, n, d);
    if (r == NumberParse::Ok) { out = Num::FromDouble(d); return ConvStatus::Ok; }
    return r == NumberParse::OutOfRange ? ConvStatus::NumericOutOfRange : ConvStatus::InvalidCharValue;
}

inline double ToDouble(const Num& n) {
    switch (n.kind) {
        case Num::Int: return static_cast<double>(n.i);
        case Num::UInt: return static_cast<double>(n.u);
        case Num::Dbl: return n.d;
        case Num::Dec: return n.dec.ToDouble();
    }
    return 0;
}

// Any number as an exact decimal; false for NaN, infinities and values beyond 38 digits.
inline bool ToDec(const Num& n, TDWExactNumericType& out) {
    switch (n.kind) {
        case Num::Int: out.Set(n.i); return true;
        case Num::UInt: out.SetUnsigned(n.u); return true;
        case Num::Dbl: return out.SetDouble(n.d, false);
        case Num::Dec: out = n.dec; return true;
    }
    return false;
}

// Integer targets: 22003 outside [min, max], 01S07 when a fraction was dropped.
template <class T>
inline ConvStatus ToInteger(const Num& n, T& out) {
    using L = std::numeric_limits<T>;
    switch (n.kind) {
        case Num::Int:
            if constexpr (std::is_signed_v<T>) {
                if (n.i < static_cast<int64_t>(L::min()) || n.i > static_cast<int64_t>(L::max())) {
                    return ConvStatus::NumericOutOfRange;
                }
            } else {
                if (n.i < 0 || static_cast<uint64_t>(n.i) > static_cast<uint64_t>(L::max())) {
                    return ConvStatus::NumericOutOfRange;
                }
            }
            out = static_cast<T>(n.i);
            return ConvStatus::Ok;
        case Num::UInt:
            if (n.u > static_cast<uint64_t>(L::max())) return ConvStatus::NumericOutOfRange;
            out = static_cast<T>(n.u);
            return ConvStatus::Ok;
        case Num::Dbl: {
            if (std::isnan(n.d)) return ConvStatus::NumericOutOfRange;
            const double t = std::trunc(n.d);
            // Bounds as doubles: min is exact (a power of two or zero); max + 1 is a power of two.
            const double lo = static_cast<double>(L::min());
            const double hiExclusive = std::is_signed_v<T> ? -lo : 2.0 * (static_cast<double>(L::max() / 2) + 1.0);
            if (!(t >= lo && t < hiExclusive)) return ConvStatus::NumericOutOfRange;
            out = static_cast<T>(t);
            return t != n.d ? ConvStatus::FractionTruncated : ConvStatus::Ok;
        }
        case Num::Dec: {
            bool lost = false;
            if constexpr (std::is_signed_v<T>) {
                int64_t v = 0;
                if (!n.dec.ToInt64(v, lost) || v < static_cast<int64_t>(L::min()) ||
                    v > static_cast<int64_t>(L::max())) {
                    return ConvStatus::NumericOutOfRange;
                }
                out = static_cast<T>(v);
            } else {
                uint64_t v = 0;
                if (!n.dec.ToUInt64(v, lost) || v > static_cast<uint64_t>(L::max())) {
                    return ConvStatus::NumericOutOfRange;
                }
                out = static_cast<T>(v);
            }
            return lost ? ConvStatus::FractionTruncated : ConvStatus::Ok;
        }
    }
    return ConvStatus::NumericOutOfRange;
}

// BIT targets: 0 and 1 pass, values strictly between 0 and 2 truncate (01S07), the rest are out
// of range.
inline ConvStatus ToBit(const Num& n, uint8_t& out) {
    double v = 0;
    switch (n.kind) {
        case Num::Int:
            if (n.i != 0 && n.i != 1) return ConvStatus::NumericOutOfRange;
            out = static_cast<uint8_t>(n.i);
            return ConvStatus::Ok;
        case Num::UInt:
            if (n.u > 1) return ConvStatus::NumericOutOfRange;
            out = static_cast<uint8_t>(n.u);
            return ConvStatus::Ok;
        case Num::Dbl: v = n.d; break;
        case Num::Dec: v = n.dec.ToDouble(); break;
    }
    if (std::isnan(v) || v < 0 || v >= 2) {
        // A decimal like -0.5 is not below 0 once truncated, but ODBC measures the value itself.
        return ConvStatus::NumericOutOfRange;
    }
    out = v >= 1 ? 1 : 0;
    return (v == 0 || v == 1) ? ConvStatus::Ok : ConvStatus::FractionTruncated;
}

template <class T>
inline ConvStatus ToFloating(const Num& n, T& out) {
    const double d = ToDouble(n);
    if constexpr (std::is_same_v<T, float>) {
        if (!NumberConverter::FitsFloat(d)) return ConvStatus::NumericOutOfRange;
    }
    out = static_cast<T>(d);
    return ConvStatus::Ok;
}

// SQL_NUMERIC_STRUCT with the given precision (0: 38) and scale; digits dropped past the scale
// are truncated (01S07); too many integer digits are out of range.
inline ConvStatus ToNumericStruct(const Num& n, int16_t precision, int16_t scale, SQL_NUMERIC_STRUCT& out) {
    TDWExactNumericType dec;
    if (!ToDec(n, dec)) return ConvStatus::NumericOutOfRange;
    if (precision <= 0 || precision > 38) precision = 38;
    if (scale < 0) scale = 0;
    if (scale > precision) scale = precision;
    bool dropped = false;
    if (!dec.TryFit(precision, scale, false, &dropped)) return ConvStatus::NumericOutOfRange;
    std::memset(&out, 0, sizeof(out));
    out.precision = static_cast<SQLCHAR>(precision);
    out.scale = static_cast<SQLSCHAR>(scale);
    out.sign = dec.IsNegative() ? 0 : 1;
    TDWExactNumericType::uint128 m = dec.GetUnscaled();
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
        out.val[i] = static_cast<SQLCHAR>(m & 0xFF);
        m >>= 8;
    }
    return dropped ? ConvStatus::FractionTruncated : ConvStatus::Ok;
}

// The exact value of a SQL_NUMERIC_STRUCT.
inline bool FromNumericStruct(const SQL_NUMERIC_STRUCT& s, TDWExactNumericType& out) {
    TDWExactNumericType::uint128 m = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = (m << 8) | s.val[i];
    if (m > TDWExactNumericType::PowerOfTen(38) - 1) return false;
    if (s.scale < 0) {
        // A negative scale multiplies by a power of ten.
        const int e = -s.scale;
        if (e > 38) return m == 0 ? (out.Set(int64_t{0}), true) : false;
        if (m != 0 && m > (TDWExactNumericType::PowerOfTen(38) - 1) / TDWExactNumericType::PowerOfTen(e)) return false;
        out.SetUnscaled(m * TDWExactNumericType::PowerOfTen(e), 0, s.sign == 0);
        return true;
    }
    if (s.scale > 38) return false;
    out.SetUnscaled(m, s.scale, s.sign == 0);
    return true;
}

// A number taken apart for a store into an interval: its sign, whole part and fraction in
// nanoseconds. 'lost' tells that the whole part dropped fraction digits, 'beyondNanos' that
// non-zero digits stand beyond the ninth. False when the number does not fit 64 bits.
inline bool SplitForInterval(const Num& n, bool& negative, uint64_t& whole, bool& lost, uint32_t& nanos,
                             bool& beyondNanos) {
    TDWExactNumericType dec;
    if (!ToDec(n, dec)) return false;
    negative = dec.IsNegative();
    TDWExactNumericType abs;
    abs.SetUnscaled(dec.GetUnscaled(), dec.GetScale(), false);
    whole = 0;
    lost = false;
    if (!abs.ToUInt64(whole, lost)) return false;
    const int scale = dec.GetScale();
    const auto rem = abs.GetUnscaled() % TDWExactNumericType::PowerOfTen(scale);
    beyondNanos = false;
    if (scale <= 9) {
        nanos = static_cast<uint32_t>(rem * TDWExactNumericType::PowerOfTen(9 - scale));
    } else {
        const auto d = TDWExactNumericType::PowerOfTen(scale - 9);
        nanos = static_cast<uint32_t>(rem / d);
        beyondNanos = rem % d != 0;
    }
    return true;
}

// Value of one hexadecimal digit, -1 for any other character.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// GUID text, 8-4-4-4-12 hexadecimal digits, optionally in braces and surrounded by blanks.
inline bool ParseGuid(const char* p, std::size_t n, SQLGUID& g) {
    const char* end = p + n;
    TextScan::Trim(p, end);
    if (end - p == 38 && *p == '{' && end[-1] == '}') { ++p; --end; }
    if (end - p != 36) return false;
    unsigned char b[16];
    int k = 0;
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (p[i] != '-') return false;
            continue;
        }
        const int h = HexDigitValue(p[i]), l = HexDigitValue(p[i + 1]);
        if (h < 0 || l < 0) return false;
        b[k++] = static_cast<unsigned char>(h * 16 + l);
        ++i;
    }
    g.Data1 = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) | (b[2] << 8) | b[3];
    g.Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    g.Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(g.Data4, b + 8, 8);
    return true;
}

// Today's local date, for time values that must become timestamps.
inline TDWDate Today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return TDWDate(static_cast<int16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                   static_cast<uint16_t>(tm.tm_mday));
}

// Text of a wide value as UTF-8 in a caller's stack buffer when it fits, else in 'spill'.
inline const char* WideToNarrow(const char16_t* p, std::size_t units, char* buf, std::size_t bufSize,
                                std::string& spill, std::size_t& outLen) {
    const char16_t* end = p + units;
    std::size_t n = 0;
    bool useSpill = units * 3 > bufSize;
    if (useSpill) spill.clear();
    while (p != end) {
        unsigned char tmp[4];
        const int k = TextCodec::EncodeUtf8(TextCodec::NextUtf16(p, end), tmp);
        if (useSpill) spill.append(reinterpret_cast<char*>(tmp), static_cast<std::size_t>(k));
        else for (int j = 0; j < k; ++j) buf[n++] = static_cast<char>(tmp[j]);
    }
    outLen = useSpill ? spill.size() : n;
    return useSpill ? spill.data() : buf;
}

}  // namespace ConvValues
}  // namespace Support
}  // namespace Simba
