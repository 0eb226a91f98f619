/*
 * Parses interval text into year-month or day-second fields and writes the fields back as text.
 * Both parsers take the same path: Unwrap cuts a literal down to its body, BodySign takes an inner
 * sign, Leading reads the first field under the leading precision, and Trailing reads each later
 * field under its natural limit. DaySecondFieldRange turns a kind into a span of field indexes,
 * which the day-second parser and ToChars both walk. Results are built in a local and copied out
 * only on success, so a failed Set leaves the object as it was.
 */
#include "types/TDWInterval.h"

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "types/TextScan.h"

namespace Simba {
namespace Support {

using namespace TextScan;

namespace {
// Reads the leading field: any number of digits, checked against the leading precision.
IntervalParse Leading(const char*& p, const char* end, uint32_t leadingPrecision, uint32_t& out) {
    // Zeros are skipped up to the last digit, so the precision counts significant digits: 007
    // passes a precision of 1, and a lone 0 still counts as a digit.
    const char* start = p;
    while (start != end && *start == '0' && start + 1 != end && IsDigit(start[1])) ++start;  // leading zeros
    p = start;
    uint64_t v = 0;
    int n = 0;
    while (p != end && IsDigit(*p)) {
        // Adding stops after 12 digits so that v cannot overflow, while n keeps counting and
        // exposes the excess below.
        if (n < 12) v = v * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
        ++n;
    }
    if (n == 0) return IntervalParse::Invalid;
    const uint32_t maxDigits = leadingPrecision == 0 ? 10 : leadingPrecision;
    // Precision 0 allows ten digits, so the last test is what refuses 4294967296, one more than
    // the field can hold.
    if (static_cast<uint32_t>(n) > maxDigits || n > 10 || v > UINT32_MAX) return IntervalParse::LeadingOverflow;
    out = static_cast<uint32_t>(v);
    return IntervalParse::Ok;
}

// p may already have moved when this returns false; the parsers return at once and do not use it
// again.
bool Trailing(const char*& p, const char* end, char sep, uint32_t limit, uint32_t& out) {
    uint64_t v = 0;
    if (!Char(p, end, sep) || !Digits(p, end, 1, 2, v) || v >= limit) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Strips braces, the INTERVAL keyword, quotes and the trailing qualifier words; returns the sign
// found outside the quotes and leaves p/end on the quoted body (or the whole text when unquoted).
bool Unwrap(const char*& p, const char*& end, bool& negative) {
    Trim(p, end);
    if (p != end && *p == '{') {
        // The text is not empty here, so end[-1] is within it; a lone { fails because it is its
        // own last character.
        if (end[-1] != '}') return false;
        ++p;
        --end;
        Trim(p, end);
    }
    // Word works on the copy q, so p stays put unless the keyword and a blank after it are both
    // present.
    const char* q = p;
    if (Word(q, end, "interval") && q != end && IsBlank(*q)) {
        p = q;
        Trim(p, end);
    }
    negative = false;
    // r looks ahead alone, because a sign counts as outside only when a quote follows it.
    // Otherwise p must still stand on the sign.
    const char* r = p;
    if (r != end && (*r == '-' || *r == '+')) {
        negative = (*r == '-');
        ++r;
        while (r != end && IsBlank(*r)) ++r;
    }
    if (r != end && *r == '\'') {
        const char* close = r + 1;
        while (close != end && *close != '\'') ++close;
        if (close == end) return false;
        for (const char* t = close + 1; t != end; ++t) {
            const char c = Lower(*t);
            // Lets through qualifiers such as DAY(3) TO SECOND(2). The words are not interpreted:
            // the caller's kind decides how the body is read.
            if (!(IsBlank(c) || (c >= 'a' && c <= 'z') || c == '(' || c == ')' || c == ',' || IsDigit(c))) return false;
        }
        p = r + 1;
        end = close;
        Trim(p, end);
    } else {
        negative = false;  // an unquoted text keeps its sign for the body parser
    }
    return true;
}

bool BodySign(const char*& p, const char* end) {
    if (p != end && (*p == '-' || *p == '+')) return *p++ == '-';
    return false;
}

[[noreturn]] void Raise(IntervalParse r) {
    if (r == IntervalParse::LeadingOverflow) {
        ThrowKit(KitError::IntervalFieldOverflow);
    }
    ThrowKit(KitError::InvalidIntervalValue);
}

std::size_t PutUInt(char* out, uint32_t v) {
    char buf[12];
    int n = 0;
    // Digits come out lowest first and are reversed below; testing at the end makes 0 print as one
    // digit.
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i) out[i] = buf[n - 1 - i];
    return static_cast<std::size_t>(n);
}

// Writes exactly two bytes, the last two decimal digits of v, so 7 becomes 07.
std::size_t Put2(char* out, uint32_t v) {
    out[0] = static_cast<char>('0' + (v / 10) % 10);
    out[1] = static_cast<char>('0' + v % 10);
    return 2;
}
}  // namespace

// Units run from largest to smallest, so each kind is one unbroken span: HOUR TO SECOND is 1 to 3.
// ToChars relies on the default case leaving first and last alone.
bool DaySecondFieldRange(TDWType kind, int& first, int& last) {
    switch (kind) {
        case TDW_SQL_INTERVAL_DAY: first = 0; last = 0; return true;
        case TDW_SQL_INTERVAL_DAY_TO_HOUR: first = 0; last = 1; return true;
        case TDW_SQL_INTERVAL_DAY_TO_MINUTE: first = 0; last = 2; return true;
        case TDW_SQL_INTERVAL_DAY_TO_SECOND: first = 0; last = 3; return true;
        case TDW_SQL_INTERVAL_HOUR: first = 1; last = 1; return true;
        case TDW_SQL_INTERVAL_HOUR_TO_MINUTE: first = 1; last = 2; return true;
        case TDW_SQL_INTERVAL_HOUR_TO_SECOND: first = 1; last = 3; return true;
        case TDW_SQL_INTERVAL_MINUTE: first = 2; last = 2; return true;
        case TDW_SQL_INTERVAL_MINUTE_TO_SECOND: first = 2; last = 3; return true;
        case TDW_SQL_INTERVAL_SECOND: first = 3; last = 3; return true;
        default: return false;
    }
}

IntervalParse TryParseYearMonthInterval(const char* text, std::size_t length, TDWType kind, uint32_t leadingPrecision,
                                        TDWYearMonthInterval& out) {
    const char* p = text;
    const char* end = text + length;
    bool negative = false;
    if (!Unwrap(p, end, negative)) return IntervalParse::Invalid;
    // The outer and inner signs combine: -'1-2' and '-1-2' are negative, while -'-1-2' is
    // positive.
    negative = BodySign(p, end) != negative;
    TDWYearMonthInterval v;
    // Starting as Invalid rejects a kind that matches none of the branches.
    IntervalParse r = IntervalParse::Invalid;
    if (kind == TDW_SQL_INTERVAL_YEAR) {
        r = Leading(p, end, leadingPrecision, v.Year);
    } else if (kind == TDW_SQL_INTERVAL_MONTH) {
        r = Leading(p, end, leadingPrecision, v.Month);
    } else if (kind == TDW_SQL_INTERVAL_YEAR_TO_MONTH) {
        r = Leading(p, end, leadingPrecision, v.Year);
        // Months do not carry into years: 1-11 passes and 1-12 is Invalid.
        if (r == IntervalParse::Ok && !Trailing(p, end, '-', 12, v.Month)) r = IntervalParse::Invalid;
    }
    if (r != IntervalParse::Ok) return r;
    if (p != end) return IntervalParse::Invalid;
    // A zero interval drops its minus, so that it compares equal to a default one.
    v.IsNegative = negative && (v.Year != 0 || v.Month != 0);
    out = v;
    return IntervalParse::Ok;
}

IntervalParse TryParseDaySecondInterval(const char* text, std::size_t length, TDWType kind, uint32_t leadingPrecision,
                                        uint32_t fractionalPrecision, TDWDaySecondInterval& out,
                                        bool* fractionDropped) {
    const char* p = text;
    const char* end = text + length;
    bool negative = false;
    if (!Unwrap(p, end, negative)) return IntervalParse::Invalid;
    negative = BodySign(p, end) != negative;
    TDWDaySecondInterval v;
    // Fields of the kind, first to last: 0 day, 1 hour, 2 minute, 3 second.
    int first = 0, last = 0;
    if (!DaySecondFieldRange(kind, first, last)) return IntervalParse::Invalid;
    // Pointers into v let one loop fill whichever fields the kind covers; the others stay 0. The
    // loop starts after first, so entry 0 of kSep and kLimit is not used.
    uint32_t* fields[] = {&v.Day, &v.Hour, &v.Minute, &v.Second};
    static const char kSep[] = {0, ' ', ':', ':'};
    static const uint32_t kLimit[] = {0, 24, 60, 60};
    IntervalParse r = Leading(p, end, leadingPrecision, *fields[first]);
    if (r != IntervalParse::Ok) return r;
    for (int f = first + 1; f <= last; ++f) {
        if (!Trailing(p, end, kSep[f], kLimit[f], *fields[f])) return IntervalParse::Invalid;
    }
    bool dropped = false;
    // For a kind that ends before seconds, a point is left unread and fails the end test below.
    if (last == 3 && Char(p, end, '.')) {
        uint32_t nanos = 0;
        bool beyondNine = false;
        if (!Fraction(p, end, nanos, &beyondNine)) return IntervalParse::Invalid;
        uint32_t prec = fractionalPrecision > 9 ? 9 : fractionalPrecision;
        uint32_t unit = 1;
        for (uint32_t i = prec; i < 9; ++i) unit *= 10;
        // With precision 2 unit is 10^7, so 123456789 keeps 120000000 and sets dropped. Cutting
        // instead of rounding means no carry can reach the seconds. Precision 0 makes unit 10^9,
        // which clears the fraction.
        dropped = beyondNine || (nanos % unit) != 0;
        v.Fraction = nanos - nanos % unit;
    }
    if (p != end) return IntervalParse::Invalid;
    v.IsNegative = negative && (v.Day || v.Hour || v.Minute || v.Second || v.Fraction);
    if (fractionDropped) *fractionDropped = dropped;
    out = v;
    return IntervalParse::Ok;
}

bool TDWYearMonthInterval::Set(const char* text, std::size_t length, uint32_t leadingPrecision, bool throwOnError,
                               TDWType kind) {
    IntervalParse r = TryParseYearMonthInterval(text, length, kind, leadingPrecision, *this);
    if (r == IntervalParse::Ok) return true;
    if (throwOnError) Raise(r);
    return false;
}

int64_t TDWYearMonthInterval::TotalMonths() const {
    // Widened before multiplying, since the largest Year times 12 does not fit in 32 bits.
    const int64_t m = static_cast<int64_t>(Year) * 12 + Month;
    return IsNegative ? -m : m;
}

std::size_t TDWYearMonthInterval::ToChars(char* out, TDWType kind) const {
    std::size_t n = 0;
    if (IsNegative) out[n++] = '-';
    if (kind == TDW_SQL_INTERVAL_YEAR) {
        n += PutUInt(out + n, Year);
    } else if (kind == TDW_SQL_INTERVAL_MONTH) {
        // Writes the Month field as it stands, without adding Year * 12; TotalMonths gives the
        // combined count.
        n += PutUInt(out + n, Month);
    } else {
        n += PutUInt(out + n, Year);
        out[n++] = '-';
        n += PutUInt(out + n, Month);
    }
    return n;
}

std::string TDWYearMonthInterval::ToString(TDWType kind) const {
    char buf[kMaxIntervalTextLength];
    return std::string(buf, ToChars(buf, kind));
}

bool TDWDaySecondInterval::Set(const char* text, std::size_t length, uint32_t leadingPrecision,
                               uint32_t fractionalPrecision, bool throwOnError, TDWType kind) {
    // Dropped fraction digits go unreported here; a caller that needs to know passes
    // fractionDropped to TryParseDaySecondInterval.
    IntervalParse r = TryParseDaySecondInterval(text, length, kind, leadingPrecision, fractionalPrecision, *this);
    if (r == IntervalParse::Ok) return true;
    if (throwOnError) Raise(r);
    return false;
}

uint64_t TDWDaySecondInterval::TotalSeconds() const {
    // 1 day 02:03:04 gives 93784. The arithmetic is 64-bit from the first product on, which leaves
    // room for the largest Day.
    return ((static_cast<uint64_t>(Day) * 24 + Hour) * 60 + Minute) * 60 + Second;
}

std::size_t TDWDaySecondInterval::ToChars(char* out, int fractionDigits, TDWType kind) const {
    int first = 0, last = 3;  // any other kind is written as day to second
    DaySecondFieldRange(kind, first, last);
    const uint32_t fields[] = {Day, Hour, Minute, Second};
    static const char kSep[] = {0, ' ', ':', ':'};
    std::size_t n = 0;
    if (IsNegative) out[n++] = '-';
    // The leading field is written without padding and later ones with two digits, so MINUTE TO
    // SECOND gives 5:07.
    n += PutUInt(out + n, fields[first]);
    for (int f = first + 1; f <= last; ++f) {
        out[n++] = kSep[f];
        n += Put2(out + n, fields[f]);
    }
    if (last == 3 && fractionDigits > 0) {
        if (fractionDigits > 9) fractionDigits = 9;
        out[n++] = '.';
        char buf[9];
        uint32_t v = Fraction;
        // All nine digits are produced, right to left, so that leading zeros survive: 5000000
        // becomes 005000000, and three digits show .005. Digits past fractionDigits are cut, not
        // rounded.
        for (int i = 8; i >= 0; --i) {
            buf[i] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        for (int i = 0; i < fractionDigits; ++i) out[n++] = buf[i];
    }
    return n;
}

std::string TDWDaySecondInterval::ToString(int fractionDigits, TDWType kind) const {
    // The longest text takes 30 bytes: sign, 10-digit day, 9 for the hour, minute and second with
    // their separators, then the point and 9 digits.
    char buf[kMaxIntervalTextLength];
    return std::string(buf, ToChars(buf, fractionDigits, kind));
}

}  // namespace Support
}  // namespace Simba
