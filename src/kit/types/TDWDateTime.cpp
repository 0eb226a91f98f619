/*
 * Reads and writes dates, times and timestamps as text. Each Set strips an optional ODBC escape
 * and quotes with Unwrap, then runs the part parsers, which advance a shared cursor p through the
 * text. It succeeds only if the cursor ends exactly at the end, and assigns the object only then,
 * so a failed Set leaves the old value in place whether it throws or returns false. The ToChars
 * methods write into the caller's buffer without a NUL and return the length.
 */
#include "types/TDWDateTime.h"

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "types/TextScan.h"

namespace Simba {
namespace Support {

using namespace TextScan;

namespace {
// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as it indexes the table; ValidDate checks the month before calling.
int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

bool ValidDate(int y, int m, int d) { return y >= 0 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m); }
// Seconds stop at 59, so a leap second (23:59:60) is rejected. f counts nanoseconds.
bool ValidTime(unsigned h, unsigned mi, unsigned s, uint32_t f) { return h <= 23 && mi <= 59 && s <= 59 && f <= 999999999u; }

// Leaves p after the day and does not demand the end of the text, so that a timestamp can go on
// from there. out is written only for a real calendar date: 2023-02-29 fails.
bool ParseDatePart(const char*& p, const char* end, TDWDate& out) {
    uint64_t y = 0, m = 0, d = 0;
    if (!Digits(p, end, 4, 4, y) || !Char(p, end, '-') || !Digits(p, end, 1, 2, m) || !Char(p, end, '-') ||
        !Digits(p, end, 1, 2, d)) {
        return false;
    }
    if (!ValidDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d))) return false;
    out = TDWDate(static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d));
    return true;
}

bool ParseTimePart(const char*& p, const char* end, TDWTime& out) {
    uint64_t h = 0, mi = 0, s = 0;
    uint32_t f = 0;
    if (!Digits(p, end, 1, 2, h) || !Char(p, end, ':') || !Digits(p, end, 1, 2, mi) || !Char(p, end, ':') ||
        !Digits(p, end, 1, 2, s)) {
        return false;
    }
    // The fraction is optional and f stays 0 without a point, but after a point a failing Fraction
    // fails the whole time.
    if (Char(p, end, '.') && !Fraction(p, end, f)) return false;
    if (!ValidTime(static_cast<unsigned>(h), static_cast<unsigned>(mi), static_cast<unsigned>(s), f)) return false;
    out = TDWTime(static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), f);
    return true;
}

// Strips {d '...'}-style escapes and quotes; false when the text is malformed around the value.
bool Unwrap(const char*& p, const char*& end, const char* keyword) {
    const char* const kws[] = {keyword, nullptr};
    const char* b = p;
    if (!StripEscape(p, end, kws)) return false;
    if (p != b && *b == '{') {
        // Inside an escape the value must be quoted.
        if (!(end - p >= 2 && *p == '\'' && end[-1] == '\'')) return false;
    }
    StripQuotes(p, end);
    return true;
}

[[noreturn]] void RaiseBadDateTime(const char* what) {
    ThrowKit(KitError::InvalidDateTimeValue, {simba_wstring(what)});
}

// Writes exactly two digits with a leading zero, 7 as "07"; anything above 99 loses its higher
// digits.
void Put2(char* out, unsigned v) {
    out[0] = static_cast<char>('0' + (v / 10) % 10);
    out[1] = static_cast<char>('0' + v % 10);
}

// Cuts off, never rounds: 123456789 with 3 digits gives ".123". All nine digits are produced
// first, right to left, so leading zeros survive and 5000000 gives ".005". At most 10 bytes are
// written.
std::size_t PutFraction(char* out, uint32_t nanos, int digits) {
    if (digits <= 0) return 0;
    if (digits > 9) digits = 9;
    out[0] = '.';
    uint32_t v = nanos;
    char buf[9];
    for (int i = 8; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    for (int i = 0; i < digits; ++i) out[1 + i] = buf[i];
    return static_cast<std::size_t>(digits) + 1;
}
}  // namespace

int SignificantFractionDigits(uint32_t nanoseconds) {
    // Zero must leave here, because it is divisible by 10 forever and the loop would not end. For
    // 120000000 the loop drops seven zeros and returns 2.
    if (nanoseconds == 0) return 0;
    int digits = 9;
    while (nanoseconds % 10 == 0) {
        nanoseconds /= 10;
        --digits;
    }
    return digits;
}

bool TDWDate::IsValid() const { return ValidDate(Year, Month, Day); }

bool TDWDate::Set(const char* text, std::size_t length, bool throwOnError) {
    const char* p = text;
    const char* end = text + length;
    TDWDate v;
    if (Unwrap(p, end, "d") && ParseDatePart(p, end, v) && p == end) {
        *this = v;
        return true;
    }
    if (throwOnError) RaiseBadDateTime("DATE");
    return false;
}

std::size_t TDWDate::ToChars(char* out) const {
    // A negative year is written as 0000, since the format has no place for a sign.
    const unsigned y = static_cast<unsigned>(Year < 0 ? 0 : Year);
    Put2(out, y / 100);
    Put2(out + 2, y % 100);
    out[4] = '-';
    Put2(out + 5, Month);
    out[7] = '-';
    Put2(out + 8, Day);
    return 10;
}

std::string TDWDate::ToString() const {
    char buf[16];
    return std::string(buf, ToChars(buf));
}

bool TDWTime::IsValid() const { return ValidTime(Hour, Minute, Second, Fraction); }

bool TDWTime::Set(const char* text, std::size_t length, bool throwOnError) {
    const char* p = text;
    const char* end = text + length;
    TDWTime v;
    if (Unwrap(p, end, "t") && ParseTimePart(p, end, v) && p == end) {
        *this = v;
        return true;
    }
    if (throwOnError) RaiseBadDateTime("TIME");
    return false;
}

std::size_t TDWTime::ToChars(char* out, int fractionDigits) const {
    Put2(out, Hour);
    out[2] = ':';
    Put2(out + 3, Minute);
    out[5] = ':';
    Put2(out + 6, Second);
    return 8 + PutFraction(out + 8, Fraction, fractionDigits);
}

std::string TDWTime::ToString(int fractionDigits) const {
    char buf[24];
    // At most 8 + 10 = 18 bytes, within the 24.
    return std::string(buf, ToChars(buf, fractionDigits));
}

bool TDWTimestamp::IsValid() const {
    return ValidDate(Year, Month, Day) && ValidTime(Hour, Minute, Second, Fraction);
}

bool TDWTimestamp::Set(const char* text, std::size_t length, bool throwOnError) {
    const char* p = text;
    const char* end = text + length;
    TDWDate d;
    TDWTime t;
    if (Unwrap(p, end, "ts") && ParseDatePart(p, end, d)) {
        bool ok = true;
        // A date alone is accepted and leaves t at its default. Any further text must start with a
        // blank or T, and then a time has to parse.
        if (p != end) {
            ok = (*p == ' ' || *p == 'T');
            if (ok) {
                ++p;
                while (p != end && *p == ' ') ++p;
                ok = ParseTimePart(p, end, t);
            }
        }
        if (ok && p == end) {
            *this = TDWTimestamp(d.Year, d.Month, d.Day, t.Hour, t.Minute, t.Second, t.Fraction);
            return true;
        }
    }
    if (throwOnError) RaiseBadDateTime("TIMESTAMP");
    return false;
}

std::size_t TDWTimestamp::ToChars(char* out, int fractionDigits) const {
    std::size_t n = GetDate().ToChars(out);
    out[n++] = ' ';
    return n + GetTime().ToChars(out + n, fractionDigits);
}

std::string TDWTimestamp::ToString(int fractionDigits) const {
    char buf[40];
    // The longest text is 10 + 1 + 18 = 29 bytes, within the 40.
    return std::string(buf, ToChars(buf, fractionDigits));
}

}  // namespace Support
}  // namespace Simba
