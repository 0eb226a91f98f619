// Number <-> text conversions on byte ranges (not NUL-terminated), without allocation.
//
// The integer parsers are strict: an optional sign and decimal digits, nothing else (no blanks, no
// point). The floating-point parsers take an optional sign, digits with an optional point and
// exponent, and the words Infinity, inf and NaN in any letter case. The Convert* forms raise
// ErrorException 22018 for text that is not a number and 22003 for a number out of range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Simba {
namespace Support {

enum class NumberParse { Ok, Invalid, OutOfRange };

class NumberConverter {
public:
    static NumberParse TryParseSInt64(const char* text, std::size_t length, int64_t& out);
    static NumberParse TryParseUInt64(const char* text, std::size_t length, uint64_t& out);
    static NumberParse TryParseSInt32(const char* text, std::size_t length, int32_t& out);
    static NumberParse TryParseDouble(const char* text, std::size_t length, double& out);
    // Finite text beyond float's range is OutOfRange.
    static NumberParse TryParseFloat(const char* text, std::size_t length, float& out);

    static int64_t ConvertStringToSInt64(const char* text, std::size_t length);
    static uint64_t ConvertStringToUInt64(const char* text, std::size_t length);
    static int32_t ConvertStringToSInt32(const char* text, std::size_t length);
    static double ConvertStringToDouble(const char* text, std::size_t length);
    static float ConvertStringToFloat(const char* text, std::size_t length);

    // Decimal text; at most 20 bytes, no NUL; returns the length.
    static std::size_t ConvertSInt64ToString(int64_t value, char* out);
    static std::size_t ConvertUInt64ToString(uint64_t value, char* out);
    // The shortest text that reads back as the same value ("0.1", "1e+20", "inf", "-inf", "nan");
    // at most kMaxDoubleTextLength bytes, no NUL; returns the length.
    static std::size_t ConvertDoubleToString(double value, char* out);
    static std::size_t ConvertFloatToString(float value, char* out);

    static constexpr std::size_t kMaxDoubleTextLength = 32;
    // Whether a double rounds to a finite float: below 2^128 - 2^103, the midpoint between the
    // largest float and the next power of two (so 3.4028235E38, the shortest text of the largest
    // float, still fits).
    static bool FitsFloat(double d);
};

}  // namespace Support
}  // namespace Simba

using Simba::Support::NumberConverter;
