// Interval values. A year-month interval holds years and months; a day-second interval holds
// days, hours, minutes, seconds and a nanosecond fraction. Which fields are in use follows the
// interval's kind (a TDW_SQL_INTERVAL_* code): the leading field may be any size up to its leading
// precision, the others stay within their natural range (months < 12, hours < 24, minutes and
// seconds < 60).
//
// Text forms (an optional sign first, surrounding blanks ignored, the value may stand in single
// quotes and may be written as an ODBC interval literal such as INTERVAL '1-2' YEAR TO MONTH):
//   YEAR TO MONTH   y-m           DAY TO SECOND   d hh:mm:ss[.f]     HOUR TO SECOND   h:mm:ss[.f]
//   YEAR, MONTH...  n             DAY TO HOUR     d hh               MINUTE TO SECOND m:ss[.f]
//   SECOND          s[.f]         DAY TO MINUTE   d hh:mm            HOUR TO MINUTE   h:mm
// A leading field with more digits than the leading precision raises 22015; any other bad text
// raises 22018 (or Set returns false when throwOnError is not set).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "types/TDWType.h"

namespace Simba {
namespace Support {

struct TDWYearMonthInterval {
    uint32_t Year = 0;
    uint32_t Month = 0;
    bool IsNegative = false;

    TDWYearMonthInterval() = default;
    TDWYearMonthInterval(uint32_t y, uint32_t m, bool negative = false) : Year(y), Month(m), IsNegative(negative) {}

    // Parses text of the given kind (TDW_SQL_INTERVAL_YEAR, _MONTH or _YEAR_TO_MONTH).
    bool Set(const char* text, std::size_t length, uint32_t leadingPrecision, bool throwOnError = true,
             TDWType kind = TDW_SQL_INTERVAL_YEAR_TO_MONTH);
    // Total months, signed.
    int64_t TotalMonths() const;
    // The text form of the kind, e.g. "-1-02" for YEAR TO MONTH, "14" for MONTH.
    std::size_t ToChars(char* out, TDWType kind = TDW_SQL_INTERVAL_YEAR_TO_MONTH) const;
    std::string ToString(TDWType kind = TDW_SQL_INTERVAL_YEAR_TO_MONTH) const;
    bool operator==(const TDWYearMonthInterval& o) const {
        return Year == o.Year && Month == o.Month && IsNegative == o.IsNegative;
    }
};

struct TDWDaySecondInterval {
    uint32_t Day = 0;
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
    uint32_t Fraction = 0;  // nanoseconds
    bool IsNegative = false;

    TDWDaySecondInterval() = default;
    TDWDaySecondInterval(uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t fraction = 0,
                         bool negative = false)
        : Day(d), Hour(h), Minute(mi), Second(s), Fraction(fraction), IsNegative(negative) {}

    // Parses text of the given kind (any day-to-second family kind). Fraction digits beyond
    // fractionalPrecision (0..9) are dropped.
    bool Set(const char* text, std::size_t length, uint32_t leadingPrecision, uint32_t fractionalPrecision,
             bool throwOnError = true, TDWType kind = TDW_SQL_INTERVAL_DAY_TO_SECOND);
    // Whole seconds, unsigned (the sign is IsNegative); the fraction is separate.
    uint64_t TotalSeconds() const;
    // The text form of the kind, e.g. "3 04:05:06.500000" (fractionDigits fraction digits when the
    // kind has seconds; 0 writes no point).
    std::size_t ToChars(char* out, int fractionDigits, TDWType kind = TDW_SQL_INTERVAL_DAY_TO_SECOND) const;
    std::string ToString(int fractionDigits, TDWType kind = TDW_SQL_INTERVAL_DAY_TO_SECOND) const;
    bool operator==(const TDWDaySecondInterval& o) const {
        return Day == o.Day && Hour == o.Hour && Minute == o.Minute && Second == o.Second &&
               Fraction == o.Fraction && IsNegative == o.IsNegative;
    }
};

static_assert(sizeof(TDWYearMonthInterval) == 12, "TDWYearMonthInterval layout");
static_assert(sizeof(TDWDaySecondInterval) == 24, "TDWDaySecondInterval layout");

// Parsing without exceptions, for the conversions. leadingPrecision 0 allows any leading value
// that fits the field. fractionDropped (optional) reports non-zero fraction digits beyond the
// fractional precision.
enum class IntervalParse { Ok, Invalid, LeadingOverflow };
IntervalParse TryParseYearMonthInterval(const char* text, std::size_t length, TDWType kind, uint32_t leadingPrecision,
                                        TDWYearMonthInterval& out);
IntervalParse TryParseDaySecondInterval(const char* text, std::size_t length, TDWType kind, uint32_t leadingPrecision,
                                        uint32_t fractionalPrecision, TDWDaySecondInterval& out,
                                        bool* fractionDropped = nullptr);

// The fields a day-second interval kind holds, as indexes first..last into day, hour, minute,
// second (0 to 3). False, with first and last untouched, for a kind that is not a day-second
// interval.
bool DaySecondFieldRange(TDWType kind, int& first, int& last);

// Room ToChars needs at most (sign, 10-digit leading field, the other fields, 9 fraction digits).
constexpr std::size_t kMaxIntervalTextLength = 40;

}  // namespace Support
}  // namespace Simba

using Simba::Support::TDWDaySecondInterval;
using Simba::Support::TDWYearMonthInterval;
