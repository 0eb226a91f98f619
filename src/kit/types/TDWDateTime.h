// Date, time and timestamp values. Their layouts are fixed (6, 12 and 16 bytes) so that a column of
// them is a plain array. The text parsers accept what the engines write and what ODBC calls a
// date, time or timestamp literal, with or without the escape braces:
//   date       yyyy-mm-dd                        {d 'yyyy-mm-dd'}
//   time       hh:mm:ss[.fffffffff]              {t 'hh:mm:ss'}
//   timestamp  yyyy-mm-dd[( |T)hh:mm:ss[.f...]]  {ts 'yyyy-mm-dd hh:mm:ss[.f...]'}
// Surrounding blanks are ignored. A rejected text raises ErrorException 22018 when throwOnError is
// set; otherwise Set returns false and leaves the value unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Simba {
namespace Support {

struct TDWDate {
    int16_t Year = 1900;
    uint16_t Month = 1;
    uint16_t Day = 1;

    TDWDate() = default;
    TDWDate(int16_t y, uint16_t m, uint16_t d) : Year(y), Month(m), Day(d) {}

    bool Set(const char* text, std::size_t length, bool throwOnError = true);
    bool IsValid() const;
    // "yyyy-mm-dd"; writes 10 bytes, no NUL; returns the length.
    std::size_t ToChars(char* out) const;
    std::string ToString() const;
    bool operator==(const TDWDate& o) const { return Year == o.Year && Month == o.Month && Day == o.Day; }
};

struct TDWTime {
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint32_t Fraction = 0;  // nanoseconds

    TDWTime() = default;
    TDWTime(uint16_t h, uint16_t m, uint16_t s, uint32_t fraction = 0)
        : Hour(h), Minute(m), Second(s), Fraction(fraction) {}

    bool Set(const char* text, std::size_t length, bool throwOnError = true);
    bool IsValid() const;
    // "hh:mm:ss" followed by '.' and exactly fractionDigits digits (0..9; 0 writes no point).
    std::size_t ToChars(char* out, int fractionDigits) const;
    std::string ToString(int fractionDigits = 0) const;
    bool operator==(const TDWTime& o) const {
        return Hour == o.Hour && Minute == o.Minute && Second == o.Second && Fraction == o.Fraction;
    }
};

struct TDWTimestamp {
    int16_t Year = 1900;
    uint16_t Month = 1;
    uint16_t Day = 1;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint32_t Fraction = 0;  // nanoseconds

    TDWTimestamp() = default;
    TDWTimestamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint32_t fraction = 0)
        : Year(y), Month(mo), Day(d), Hour(h), Minute(mi), Second(s), Fraction(fraction) {}

    bool Set(const char* text, std::size_t length, bool throwOnError = true);
    bool IsValid() const;
    TDWDate GetDate() const { return TDWDate(Year, Month, Day); }
    TDWTime GetTime() const { return TDWTime(Hour, Minute, Second, Fraction); }
    // "yyyy-mm-dd hh:mm:ss" followed by '.' and fractionDigits digits (0..9).
    std::size_t ToChars(char* out, int fractionDigits) const;
    std::string ToString(int fractionDigits) const;
    bool operator==(const TDWTimestamp& o) const {
        return Year == o.Year && Month == o.Month && Day == o.Day && Hour == o.Hour && Minute == o.Minute &&
               Second == o.Second && Fraction == o.Fraction;
    }
};

static_assert(sizeof(TDWDate) == 6, "TDWDate layout");
static_assert(sizeof(TDWTime) == 12, "TDWTime layout");
static_assert(sizeof(TDWTimestamp) == 16, "TDWTimestamp layout");

// The number of significant fraction digits of a nanosecond fraction (0 for 0, 1 for 500000000,
// 9 for 123456789): the fewest digits that show it exactly.
int SignificantFractionDigits(uint32_t nanoseconds);

}  // namespace Support
}  // namespace Simba

using Simba::Support::TDWDate;
using Simba::Support::TDWTime;
using Simba::Support::TDWTimestamp;
