/*
 * Converts one application-supplied parameter value, described by its C type, buffer and length,
 * into an SqlData of the target SQL type. ConvertParameter resolves the C type, reduces it to a
 * CKind, asks Allowed whether the pair may be converted, and deals with NULL and missing buffers
 * before it reads any data. Character targets then take the text form of the value, while other
 * targets go through a parser for text or a Store function for typed values. The Store functions
 * are shared by both routes, so a date or number follows the same range and truncation rules
 * whether it arrived as text or as a struct.
 */
#include "conv/ParameterConverter.h"

#include <cstring>
#include <string>

#include "conv/ConvValues.h"
#include "base/TextCodec.h"
#include "types/TypeConverter.h"

namespace Simba {
namespace Support {

using namespace ConvValues;

namespace {

// Groups of C types that share a buffer layout or conversion path. cYM and cDS are the year-month
// and day-second intervals, which read different members of the same SQL_INTERVAL_STRUCT union.
enum CKind { cText, cWText, cBinary, cNumber, cNumeric, cDate, cTime, cTs, cYM, cDS, cGuid, cUnknown };

// Expects a code that ResolveCType has already processed. SQL_C_DEFAULT and unlisted codes such as
// SQL_C_LONG fall to cUnknown, which Allowed rejects for every target.
CKind KindOf(int16_t c) {
    switch (c) {
        case SQL_C_CHAR: return cText;
        case SQL_C_WCHAR: return cWText;
        case SQL_C_BINARY: return cBinary;
        case SQL_C_BIT:
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
        case SQL_C_FLOAT:
        case SQL_C_DOUBLE: return cNumber;
        case SQL_C_NUMERIC: return cNumeric;
        case SQL_C_TYPE_DATE: return cDate;
        case SQL_C_TYPE_TIME: return cTime;
        case SQL_C_TYPE_TIMESTAMP: return cTs;
        case SQL_C_INTERVAL_YEAR:
        case SQL_C_INTERVAL_MONTH:
        case SQL_C_INTERVAL_YEAR_TO_MONTH: return cYM;
        case SQL_C_INTERVAL_DAY:
        case SQL_C_INTERVAL_HOUR:
        case SQL_C_INTERVAL_MINUTE:
        case SQL_C_INTERVAL_SECOND:
        case SQL_C_INTERVAL_DAY_TO_HOUR:
        case SQL_C_INTERVAL_DAY_TO_MINUTE:
        case SQL_C_INTERVAL_DAY_TO_SECOND:
        case SQL_C_INTERVAL_HOUR_TO_MINUTE:
        case SQL_C_INTERVAL_HOUR_TO_SECOND:
        case SQL_C_INTERVAL_MINUTE_TO_SECOND: return cDS;
        case SQL_C_GUID: return cGuid;
        default: return cUnknown;
    }
}

// Takes ODBC SQL type codes, not TDWType values, so callers have to translate first. Ranges such
// as day to second return false because a single number could not say how to fill several fields.
bool IsSingleField(int16_t code) {
    return code == SQL_INTERVAL_YEAR || code == SQL_INTERVAL_MONTH || code == SQL_INTERVAL_DAY ||
           code == SQL_INTERVAL_HOUR || code == SQL_INTERVAL_MINUTE || code == SQL_INTERVAL_SECOND;
}

bool IsNumberTarget(TDWType t) {
    return t == TDW_SQL_BIT || IsExactNumericType(t) || IsApproximateNumericType(t);
}

// Decides on types alone, without looking at the value, so an allowed pair can still fail later on
// range or truncation. The switches in ConvertParameter and the Store functions rely on it: for
// example, a date never reaches StoreDateTime with a time target, because cDate is refused here.
bool Allowed(CKind k, int16_t cType, TDWType t) {
    if (IsCharacterType(t)) return k != cUnknown;
    switch (k) {
        // Text is accepted for any target at this point; TextToTarget is what returns
        // RestrictedType for a target it has no parser for.
        case cText:
        case cWText: return true;
        case cBinary: return IsBinaryType(t) || t == TDW_SQL_GUID;
        case cNumber:
        case cNumeric:
            if (IsNumberTarget(t)) return true;
            if (IsIntervalType(t)) {
                // Only integers and SQL_NUMERIC_STRUCT values may become intervals. The
                // approximate types and the bit type are refused, and the target must have exactly
                // one field.
                return cType != SQL_C_FLOAT && cType != SQL_C_DOUBLE && cType != SQL_C_BIT &&
                       IsSingleField(SqlTypeMetadataFactory::SqlTypeForTDWType(t));
            }
            return false;
        case cDate: return t == TDW_SQL_TYPE_DATE || t == TDW_SQL_TYPE_TIMESTAMP;
        case cTime: return t == TDW_SQL_TYPE_TIME || t == TDW_SQL_TYPE_TIMESTAMP;
        case cTs: return IsDateTimeType(t);
        case cYM: return IsYearMonthIntervalType(t);
        case cDS: return IsDaySecondIntervalType(t);
        case cGuid: return t == TDW_SQL_GUID;
        default: return false;
    }
}

// Application buffers may have any alignment, so the value is copied out bytewise rather than read
// through a cast pointer. T must be trivially copyable, and p must point to at least sizeof(T)
// readable bytes.
template <class T>
T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// The application's number.
Num LoadNumber(int16_t c, const void* p) {
    // The case picks how many bytes are read, so it must match the C type exactly. Only codes that
    // KindOf maps to cNumber may be passed, which leaves SQL_C_DOUBLE as the sole user of the
    // default branch.
    switch (c) {
        case SQL_C_BIT: return Num::FromInt(Load<uint8_t>(p));
        case SQL_C_STINYINT: return Num::FromInt(Load<int8_t>(p));
        case SQL_C_UTINYINT: return Num::FromInt(Load<uint8_t>(p));
        case SQL_C_SSHORT: return Num::FromInt(Load<int16_t>(p));
        case SQL_C_USHORT: return Num::FromInt(Load<uint16_t>(p));
        case SQL_C_SLONG: return Num::FromInt(Load<int32_t>(p));
        case SQL_C_ULONG: return Num::FromInt(Load<uint32_t>(p));
        case SQL_C_SBIGINT: return Num::FromInt(Load<int64_t>(p));
        // Kept unsigned because values above 9223372036854775807 do not fit a signed 64-bit
        // integer.
        case SQL_C_UBIGINT: return Num::FromUInt(Load<uint64_t>(p));
        // Widening a float to double is exact, so CValueText can later cast it back to the same
        // float.
        case SQL_C_FLOAT: return Num::FromDouble(Load<float>(p));
        default: return Num::FromDouble(Load<double>(p));
    }
}

// Character data as UTF-8 (application text in the narrow encoding, or UTF-16).
void TextOf(CKind k, const ParamSource& s, const ConvContext& ctx, std::string& out) {
    // Handles only cText and cWText: anything other than cText is read as UTF-16. The caller must
    // have ruled out a null data pointer, since the SQL_NTS paths scan the buffer for a
    // terminator.
    out.clear();
    if (k == cText) {
        const char* p = static_cast<const char*>(s.data);
        // SQL_NTS is itself negative, so it is tested first; any other negative length counts as
        // empty instead of turning into a huge size_t.
        const std::size_t n = s.length == SQL_NTS ? std::strlen(p) : static_cast<std::size_t>(s.length < 0 ? 0 : s.length);
        if (ctx.narrowEncoding == NarrowEncoding::CP1252) {
            // A lower bound only: the euro sign, byte 0x80 in CP1252, becomes the three bytes E2
            // 82 AC, and append grows the string as needed.
            out.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                unsigned char b[4];
                const int m = TextCodec::EncodeUtf8(TextCodec::DecodeCp1252(static_cast<unsigned char>(p[i])), b);
                out.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(m));
            }
        } else {
            // Invalid sequences become U+FFFD, so what goes on is always valid UTF-8.
            const auto* b = reinterpret_cast<const unsigned char*>(p);
            const auto* end = b + n;
            out.reserve(n);
            while (b != end) {
                // ASCII bytes are copied directly as a fast path. For the rest, NextUtf8 has to
                // move b forward, as nothing else in the loop does.
                if (*b < 0x80) {
                    out.push_back(static_cast<char>(*b++));
                    continue;
                }
                unsigned char e[4];
                const int m = TextCodec::EncodeUtf8(TextCodec::NextUtf8(b, end), e);
                out.append(reinterpret_cast<char*>(e), static_cast<std::size_t>(m));
            }
        }
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(s.data);
    std::size_t units = 0;
    if (s.length == SQL_NTS) {
        for (;; ++units) {
            char16_t u;
            // Reads each unit through memcpy because the buffer need not be aligned for char16_t.
            std::memcpy(&u, bytes + 2 * units, 2);
            if (u == 0) break;
        }
    } else {
        // The length is in bytes, so it is halved to get code units; an odd last byte is ignored,
        // and 7 bytes give 3 units.
        units = static_cast<std::size_t>(s.length < 0 ? 0 : s.length) / 2;
    }
    // The copy gives NextUtf16 properly aligned units to work on. The size check below avoids
    // taking the copy path for empty input.
    std::u16string tmp(units, u'\0');
    if (units) std::memcpy(&tmp[0], bytes, units * 2);
    const char16_t* p = tmp.data();
    const char16_t* end = p + units;
    out.reserve(units);
    while (p != end) {
        unsigned char e[4];
        const int m = TextCodec::EncodeUtf8(TextCodec::NextUtf16(p, end), e);
        out.append(reinterpret_cast<char*>(e), static_cast<std::size_t>(m));
    }
}

// In the parameter direction, lost fraction digits are an error (22001), not a warning.
ConvStatus Strict(ConvStatus st) { return st == ConvStatus::FractionTruncated ? ConvStatus::StringTruncated : st; }

// Stores a number in the variable type that matches the target, since out.Set is chosen by the
// argument type. Conversion statuses pass through Strict first, so a lost fraction is reported as
// StringTruncated. When an error is returned, out has not been set.
ConvStatus StoreNumber(const Num& n, const SqlTypeMetadata& target, SqlData& out) {
    ConvStatus st = ConvStatus::Ok;
    switch (target.GetTDWType()) {
        case TDW_SQL_BIT: { uint8_t v = 0; st = Strict(ToBit(n, v)); if (!IsConvError(st)) out.Set(v); break; }
        case TDW_SQL_STINYINT: { int8_t v = 0; st = Strict(ToInteger(n, v)); if (!IsConvError(st)) out.Set(v); break; }
        case TDW_SQL_UTINYINT: { uint8_t v = 0; st = Strict(ToInteger(n, v)); if (!IsConvError(st)) out.Set(v); break; }
        case TDW_SQL_SSMALLINT: { int16_t v = 0; st = Strict(ToInteger(n, v)); if (!IsConvError(st)) out.Set(v); break; }
        case TDW_SQL_USMALLINT: { uint16_t v = 0; st = Strict(ToInteger(n, v)); if (!IsConvError(st)) out.Set(v); break; }
        case TDW_SQL_SINTEGER: { int32_t v = 0; st = Strict(ToInteger(n, v)); if (!IsConvError(st)) out.Set(v); break; }
        case TDW_SQL_UINTEGER: { uint32_t v = 0; st = Strict(ToInteger(n, v)); if (!IsConvError(st)) out.Set(v); break; }
        case TDW_SQL_SBIGINT: { int64_t v = 0; st = Strict(ToInteger(n, v)); if (!IsConvError(st)) out.Set(v); break; }
        case TDW_SQL_UBIGINT: { uint64_t v = 0; st = Strict(ToInteger(n, v)); if (!IsConvError(st)) out.Set(v); break; }
        case TDW_SQL_REAL:
        case TDW_SQL_FLOAT:
        case TDW_SQL_DOUBLE: {
            // Every number is first viewed as a double so that non-finite values are refused
            // before either width is stored. REAL then goes through ToFloating, which can report
            // its own status for the narrower type.
            const double d = ToDouble(n);
            // SQL text has no literal for NaN or the infinities.
            if (!std::isfinite(d)) return ConvStatus::NumericOutOfRange;
            if (target.GetTDWType() == TDW_SQL_REAL) {
                float v = 0;
                st = ToFloating(n, v);
                if (!IsConvError(st)) out.Set(v);
            } else {
                out.Set(d);
            }
            break;
        }
        case TDW_SQL_DECIMAL:
        case TDW_SQL_NUMERIC: {
            TDWExactNumericType dec;
            if (!ToDec(n, dec)) return ConvStatus::NumericOutOfRange;
            int16_t precision = target.GetPrecision();
            // A missing or oversized precision falls back to 38 digits, the largest this code
            // passes on.
            if (precision <= 0 || precision > 38) precision = 38;
            bool dropped = false;
            // Two separate failures: a value that does not fit precision and scale is out of
            // range, while one that fits only by losing digits is reported as truncated. Nothing
            // is stored in either case.
            if (!dec.TryFit(precision, target.GetScale(), false, &dropped)) return ConvStatus::NumericOutOfRange;
            if (dropped) return ConvStatus::StringTruncated;
            out.Set(dec);
            break;
        }
        default: return ConvStatus::RestrictedType;
    }
    return st;
}

// The callers pass SQL_DATE_STRUCT fields, which are 16 bits wide already, so the narrowing casts
// do not change them.
bool ValidDate(int y, int m, int d) {
    TDWDate v(static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d));
    return v.IsValid();
}

// Date, time and timestamp values into the target type.
ConvStatus StoreDateTime(const TDWTimestamp& ts, bool hasDate, bool hasTime, const SqlTypeMetadata& target,
                         SqlData& out) {
    switch (target.GetTDWType()) {
        case TDW_SQL_TYPE_DATE:
            // Going to a date must not discard a time of day silently: 2024-05-01 10:00:00 fails,
            // while 2024-05-01 00:00:00 becomes 2024-05-01.
            if (hasTime && (ts.Hour || ts.Minute || ts.Second || ts.Fraction)) return ConvStatus::DatetimeOverflow;
            out.Set(ts.GetDate());
            return ConvStatus::Ok;
        case TDW_SQL_TYPE_TIME:
            out.Set(ts.GetTime());
            return ConvStatus::Ok;
        case TDW_SQL_TYPE_TIMESTAMP:
            // A time without a date takes the current date, as ODBC prescribes. The 1900-01-01
            // that callers put in ts is only a placeholder and gets overwritten here.
            if (!hasDate) {
                const TDWDate today = Today();
                TDWTimestamp v = ts;
                v.Year = today.Year;
                v.Month = today.Month;
                v.Day = today.Day;
                out.Set(v);
            } else {
                out.Set(ts);
            }
            return ConvStatus::Ok;
        default: return ConvStatus::RestrictedType;
    }
}

// Tries the possible literal forms in turn, so the text may be richer or poorer than the target. A
// date alone becomes midnight for a timestamp target, and a full timestamp given for a date target
// must have a zero time, which StoreDateTime checks.
ConvStatus TextToDateTime(const std::string& text, const SqlTypeMetadata& target, SqlData& out) {
    const TDWType t = target.GetTDWType();
    TDWTimestamp ts;
    TDWTime tm;
    TDWDate d;
    if (t == TDW_SQL_TYPE_TIME) {
        if (tm.Set(text.data(), text.size(), false)) {
            out.Set(tm);
            return ConvStatus::Ok;
        }
        // A full timestamp is also accepted for a time target, and its date part is dropped
        // without an error.
        if (!ts.Set(text.data(), text.size(), false)) return ConvStatus::InvalidCharValue;
        out.Set(ts.GetTime());
        return ConvStatus::Ok;
    }
    if (d.Set(text.data(), text.size(), false)) {
        return StoreDateTime(TDWTimestamp(d.Year, d.Month, d.Day, 0, 0, 0), true, false, target, out);
    }
    if (ts.Set(text.data(), text.size(), false)) return StoreDateTime(ts, true, true, target, out);
    // Time-only text is tried last and only for timestamps, so for a date target it ends as
    // InvalidCharValue.
    if (t == TDW_SQL_TYPE_TIMESTAMP && tm.Set(text.data(), text.size(), false)) {
        return StoreDateTime(TDWTimestamp(1900, 1, 1, tm.Hour, tm.Minute, tm.Second, tm.Fraction), false, true, target,
                             out);
    }
    return ConvStatus::InvalidCharValue;
}

// The parsers receive the target's kind and precisions and check the text against them, so no
// second digit count is needed here as it is in StoreMonths and StoreSeconds.
ConvStatus TextToInterval(const std::string& text, const SqlTypeMetadata& target, SqlData& out) {
    const TDWType t = target.GetTDWType();
    const uint32_t lead = target.GetIntervalLeadingPrecision();
    IntervalParse r;
    if (IsYearMonthIntervalType(t)) {
        TDWYearMonthInterval v;
        r = TryParseYearMonthInterval(text.data(), text.size(), t, lead, v);
        if (r == IntervalParse::Ok) out.Set(v);
    } else {
        TDWDaySecondInterval v;
        bool dropped = false;
        const int16_t frac = target.GetFractionalSecondsPrecision();
        // A negative fractional precision is passed as 0, because the cast to unsigned would
        // otherwise make it enormous.
        r = TryParseDaySecondInterval(text.data(), text.size(), t, lead, frac < 0 ? 0 : static_cast<uint32_t>(frac), v,
                                      &dropped);
        if (r == IntervalParse::Ok) {
            // The parse succeeded but lost fraction digits, which is an error for a parameter, so
            // out is left unset.
            if (dropped) return ConvStatus::StringTruncated;
            out.Set(v);
        }
    }
    if (r == IntervalParse::LeadingOverflow) return ConvStatus::IntervalOverflow;
    return r == IntervalParse::Ok ? ConvStatus::Ok : ConvStatus::InvalidCharValue;
}

// Zero counts as one digit, so a zero leading field fits any nonzero leading precision.
int CountDigits(uint64_t v) {
    int n = 1;
    while (v >= 10) { v /= 10; ++n; }
    return n;
}

// A month or second count into the target interval kind (fields of the kind, leading field
// checked against the target's leading precision).
ConvStatus StoreMonths(uint64_t months, bool negative, const SqlTypeMetadata& target, SqlData& out) {
    // Works from a total, so the same count can be spread over different kinds: 30 months is 2
    // years 6 months as year to month, 30 as month, and StringTruncated as year, because 6 months
    // would be lost.
    const TDWType t = target.GetTDWType();
    TDWYearMonthInterval v;
    uint64_t lead;
    if (t == TDW_SQL_INTERVAL_MONTH) {
        lead = months;
        v.Month = static_cast<uint32_t>(months);
    } else {
        lead = months / 12;
        v.Year = static_cast<uint32_t>(lead);
        if (t == TDW_SQL_INTERVAL_YEAR_TO_MONTH) v.Month = static_cast<uint32_t>(months % 12);
        else if (months % 12) return ConvStatus::StringTruncated;
    }
    const uint32_t p = target.GetIntervalLeadingPrecision();
    // lead is compared in 64 bits, which catches a count that the cast above has already cut down;
    // v is dropped in that case. A leading precision of 2 accepts 99 and refuses 100, and a
    // precision of 0 skips the digit check.
    if (lead > UINT32_MAX || (p > 0 && CountDigits(lead) > static_cast<int>(p))) return ConvStatus::IntervalOverflow;
    // Zero never carries a sign, so a negative zero is stored as plain zero.
    v.IsNegative = negative && months != 0;
    out.Set(v);
    return ConvStatus::Ok;
}

ConvStatus StoreSeconds(uint64_t seconds, uint32_t nanos, bool negative, const SqlTypeMetadata& target, SqlData& out) {
    // Spreads the total over the fields first to last, numbered 0 for day up to 3 for second. The
    // leading field takes everything above it: 93784 seconds is 26 hours 3 minutes 4 seconds as
    // hour to second, but 1 day 2 hours 3 minutes 4 seconds as day to second.
    const TDWType t = target.GetTDWType();
    int first = 0, last = 3;  // any other kind is held as day to second
    DaySecondFieldRange(t, first, last);
    static const uint64_t kUnit[] = {86400, 3600, 60, 1};
    TDWDaySecondInterval v;
    // The order must match kUnit and the field numbers, since one index selects both the unit and
    // the member.
    uint32_t* fields[] = {&v.Day, &v.Hour, &v.Minute, &v.Second};
    const uint64_t lead = seconds / kUnit[first];
    uint64_t rem = seconds % kUnit[first];
    *fields[first] = static_cast<uint32_t>(lead);
    for (int f = first + 1; f <= last; ++f) {
        *fields[f] = static_cast<uint32_t>(rem / kUnit[f]);
        rem %= kUnit[f];
    }
    // Whatever is left is smaller than the target's last field. With day to minute, 93784 seconds
    // leaves 4, so the value is refused rather than rounded.
    if (rem != 0 || (last != 3 && nanos != 0)) return ConvStatus::StringTruncated;
    if (last == 3) {
        const int16_t p = target.GetFractionalSecondsPrecision();
        // unit is the number of nanoseconds in the last digit the target keeps. Precision 3 gives
        // 1000000, so 120000000 ns passes and 120500000 ns is refused. Precision 0 gives
        // 1000000000, which still fits in 32 bits.
        uint32_t unit = 1;
        for (int i = p < 0 ? 0 : (p > 9 ? 9 : p); i < 9; ++i) unit *= 10;
        if (nanos % unit) return ConvStatus::StringTruncated;
        v.Fraction = nanos;
    }
    const uint32_t lp = target.GetIntervalLeadingPrecision();
    if (lead > UINT32_MAX || (lp > 0 && CountDigits(lead) > static_cast<int>(lp))) return ConvStatus::IntervalOverflow;
    v.IsNegative = negative && (seconds != 0 || nanos != 0);
    out.Set(v);
    return ConvStatus::Ok;
}

// An exact number into a single-field interval target.
ConvStatus NumberToInterval(const Num& n, const SqlTypeMetadata& target, SqlData& out) {
    // SplitForInterval separates the number into sign, whole part and nanoseconds. Only a second
    // target can use the fraction: 1.5 becomes 1 second and 500000000 ns, subject to the target's
    // fractional precision, while 1.5 days is refused as truncated.
    bool negative = false, lost = false, beyondNanos = false;
    uint64_t whole = 0;
    uint32_t nanos = 0;
    if (!SplitForInterval(n, negative, whole, lost, nanos, beyondNanos)) return ConvStatus::IntervalOverflow;
    if (beyondNanos) return ConvStatus::StringTruncated;
    const TDWType t = target.GetTDWType();
    if (t != TDW_SQL_INTERVAL_SECOND && lost) return ConvStatus::StringTruncated;
    // Besides matching the 32-bit interval fields, this keeps the multiplications below from
    // wrapping: 4294967295 days is about 3.7e14 seconds, far below the 64-bit limit.
    if (whole > UINT32_MAX) return ConvStatus::IntervalOverflow;
    switch (t) {
        case TDW_SQL_INTERVAL_YEAR: return StoreMonths(whole * 12, negative, target, out);
        case TDW_SQL_INTERVAL_MONTH: return StoreMonths(whole, negative, target, out);
        case TDW_SQL_INTERVAL_DAY: return StoreSeconds(whole * 86400, 0, negative, target, out);
        case TDW_SQL_INTERVAL_HOUR: return StoreSeconds(whole * 3600, 0, negative, target, out);
        case TDW_SQL_INTERVAL_MINUTE: return StoreSeconds(whole * 60, 0, negative, target, out);
        default: return StoreSeconds(whole, nanos, negative, target, out);
    }
}

// Accepts an optional 0x prefix after trimming, then needs an even number of digits: 0x0AFF gives
// the bytes 0A FF, 0xABC is refused, and empty text gives a zero-length value.
ConvStatus HexToBytes(const std::string& text, SqlData& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    TextScan::Trim(p, end);
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const std::size_t n = static_cast<std::size_t>(end - p);
    if (n % 2) return ConvStatus::InvalidCharValue;
    // The buffer must be reserved before GetBuffer is called, because the bytes are written
    // straight into it. Length and null flag are set only after all digits have proved valid.
    out.Reserve(n / 2);
    auto* dst = static_cast<unsigned char*>(out.GetBuffer());
    for (std::size_t i = 0; i < n; i += 2) {
        const int h = HexDigitValue(p[i]), l = HexDigitValue(p[i + 1]);
        if (h < 0 || l < 0) return ConvStatus::InvalidCharValue;
        dst[i / 2] = static_cast<unsigned char>(h * 16 + l);
    }
    out.SetLength(static_cast<int64_t>(n / 2));
    out.SetNull(false);
    return ConvStatus::Ok;
}

// Text into a target that is not character data.
ConvStatus TextToTarget(const std::string& text, const SqlTypeMetadata& target, SqlData& out) {
    const TDWType t = target.GetTDWType();
    if (IsBinaryType(t)) return HexToBytes(text, out);
    // Tested ahead of the other families; the text becomes a Num and then obeys the same limits as
    // a number bound directly.
    if (IsNumberTarget(t)) {
        Num n;
        const ConvStatus st = ParseNum(text.data(), text.size(), n);
        if (st != ConvStatus::Ok) return st;
        return StoreNumber(n, target, out);
    }
    if (IsDateTimeType(t)) return TextToDateTime(text, target, out);
    if (IsIntervalType(t)) return TextToInterval(text, target, out);
    if (t == TDW_SQL_GUID) {
        SQLGUID g;
        if (!ParseGuid(text.data(), text.size(), g)) return ConvStatus::InvalidCharValue;
        out.Set(g);
        return ConvStatus::Ok;
    }
    return ConvStatus::RestrictedType;
}

// The fraction of a C interval structure in nanoseconds: the structure counts units of the APD's
// fractional seconds precision (6 when not given). false when the field is out of its range.
bool IntervalFractionNanos(uint32_t fraction, int16_t precision, uint32_t& nanos) {
    // Only 1 to 9 count as given, so 0 also selects 6. With precision 6 a unit is 1000 ns, and a
    // fraction of 250000 gives 250000000 ns.
    const int p = precision > 0 && precision <= 9 ? precision : 6;
    uint32_t unit = 1;
    for (int i = p; i < 9; ++i) unit *= 10;
    // Checking before multiplying keeps the product under one second, so it cannot overflow: at
    // precision 6 the largest accepted fraction is 999999.
    if (fraction >= 1000000000u / unit) return false;
    nanos = fraction * unit;
    return true;
}

// The text of a non-character C value, for character targets.
ConvStatus CValueText(CKind k, int16_t c, const ParamSource& s, std::string& text) {
    // Date, time, timestamp and numeric structs are checked before formatting, and an invalid one
    // returns an error with text not assigned.
    char buf[64];
    switch (k) {
        case cBinary: {
            // The bytes become the text; like narrow text they must be valid UTF-8 to go on, so
            // invalid sequences become U+FFFD (valid UTF-8 passes unchanged).
            ParamSource asText = s;
            asText.cType = SQL_C_CHAR;
            // Binary data may contain zero bytes, so a terminator has no meaning for it; SQL_NTS
            // is taken as empty and TextOf never searches for one.
            if (asText.length == SQL_NTS) asText.length = 0;
            TextOf(cText, asText, ConvContext{}, text);
            return ConvStatus::Ok;
        }
        case cNumber: {
            const Num n = LoadNumber(c, s.data);
            std::size_t len;
            // The formatter follows the kind of number held. A float is cast back before printing,
            // because the double nearest to 0.1f would otherwise show digits such as
            // 0.10000000149.
            if (n.kind == Num::Int) len = NumberConverter::ConvertSInt64ToString(n.i, buf);
            else if (n.kind == Num::UInt) len = NumberConverter::ConvertUInt64ToString(n.u, buf);
            else if (c == SQL_C_FLOAT) len = NumberConverter::ConvertFloatToString(static_cast<float>(n.d), buf);
            else len = NumberConverter::ConvertDoubleToString(n.d, buf);
            text.assign(buf, len);
            return ConvStatus::Ok;
        }
        case cNumeric: {
            TDWExactNumericType dec;
            // The load copies the whole struct, and its contents decide whether it can be
            // represented as an exact numeric at all.
            if (!FromNumericStruct(Load<SQL_NUMERIC_STRUCT>(s.data), dec)) return ConvStatus::NumericOutOfRange;
            text = dec.ToString();
            return ConvStatus::Ok;
        }
        case cDate: {
            const auto d = Load<SQL_DATE_STRUCT>(s.data);
            if (!ValidDate(d.year, d.month, d.day)) return ConvStatus::InvalidDatetime;
            text = TDWDate(d.year, d.month, d.day).ToString();
            return ConvStatus::Ok;
        }
        case cTime: {
            const auto tm = Load<SQL_TIME_STRUCT>(s.data);
            const TDWTime v(tm.hour, tm.minute, tm.second);
            if (!v.IsValid()) return ConvStatus::InvalidDatetime;
            text = v.ToString(0);
            return ConvStatus::Ok;
        }
        case cTs: {
            const auto ts = Load<SQL_TIMESTAMP_STRUCT>(s.data);
            const TDWTimestamp v(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction);
            if (!v.IsValid()) return ConvStatus::InvalidDatetime;
            text = v.ToString(SignificantFractionDigits(v.Fraction));
            return ConvStatus::Ok;
        }
        case cGuid: {
            SqlData g(TDW_SQL_GUID);
            g.Set(Load<SQLGUID>(s.data));
            text = TypeConverter::ConvertToString(g);
            return ConvStatus::Ok;
        }
        case cYM:
        case cDS: {
            const auto iv = Load<SQL_INTERVAL_STRUCT>(s.data);
            // ODBC defines each C interval code with the same value as its SQL interval type, so
            // the C code can be looked up as an SQL type to choose the fields to print.
            const TDWType kind = SqlTypeMetadataFactory::TDWTypeForSqlType(c);
            if (k == cYM) {
                TDWYearMonthInterval v(iv.intval.year_month.year, iv.intval.year_month.month, iv.interval_sign == SQL_TRUE);
                text = v.ToString(kind);
            } else {
                const auto& f = iv.intval.day_second;
                uint32_t nanos = 0;
                if (!IntervalFractionNanos(f.fraction, s.precision, nanos)) return ConvStatus::InvalidCharValue;
                TDWDaySecondInterval v(f.day, f.hour, f.minute, f.second, nanos, iv.interval_sign == SQL_TRUE);
                text = v.ToString(SignificantFractionDigits(nanos), kind);
            }
            return ConvStatus::Ok;
        }
        default: return ConvStatus::RestrictedType;
    }
}

}  // namespace

// Resolves the C type exactly as ConvertParameter does, so the two agree on which pairs are
// allowed. A true result says nothing about whether a particular value will convert.
bool IsParameterConversionAllowed(int16_t cType, const SqlTypeMetadata& target) {
    const int16_t c = ResolveCType(target.GetTDWType(), cType == SQL_C_DEFAULT ? target.GetDefaultCType() : cType);
    return c != 0 && Allowed(KindOf(c), c, target.GetTDWType());
}

ConvStatus ConvertParameter(const ParamSource& source, const SqlTypeMetadata& target, SqlData& out,
                            const ConvContext& ctx) {
    const TDWType t = target.GetTDWType();
    const int16_t c = ResolveCType(t, source.cType == SQL_C_DEFAULT ? target.GetDefaultCType() : source.cType);
    if (c == 0) return ConvStatus::UnknownCType;
    const CKind k = KindOf(c);
    if (!Allowed(k, c, t)) return ConvStatus::RestrictedType;
    // Must come before the data check: a NULL parameter is allowed to have no buffer. The type
    // checks come earlier still, so an unsupported pair fails even for NULL.
    if (source.length == SQL_NULL_DATA) {
        out.SetNull(true);
        return ConvStatus::Ok;
    }
    if (source.data == nullptr) {
        // Without a buffer only empty character or binary data can be meant.
        if (k != cText && k != cWText && k != cBinary) return ConvStatus::InvalidCharValue;
        // A char16_t zero serves as both a narrow and a wide empty buffer. The call below recurses
        // once at most, since data is no longer null, and the empty value then follows the normal
        // rules for its target.
        static const char16_t kEmpty[1] = {0};
        ParamSource empty = source;
        empty.data = kEmpty;
        empty.length = 0;
        return ConvertParameter(empty, target, out, ctx);
    }

    // Character targets take the text of any value.
    if (IsCharacterType(t)) {
        std::string text;
        if (k == cText || k == cWText) {
            TextOf(k, source, ctx, text);
        } else {
            const ConvStatus st = CValueText(k, c, source, text);
            if (st != ConvStatus::Ok) return st;
        }
        // text is UTF-8 at this point whatever the source was. Wide targets get UTF-16, and
        // SetData takes its size in bytes, hence the multiplication.
        if (IsWideCharacterType(t)) {
            const std::u16string w = Utf8ToUtf16(text.data(), text.size());
            out.SetData(w.data(), w.size() * sizeof(char16_t));
        } else {
            out.SetData(text.data(), text.size());
        }
        return ConvStatus::Ok;
    }

    switch (k) {
        case cText:
        case cWText: {
            std::string text;
            TextOf(k, source, ctx, text);
            // Some applications pass a length that counts the terminator or the zero padding of
            // their buffer; trailing NULs are never part of a literal.
            while (!text.empty() && text.back() == '\0') text.pop_back();
            return TextToTarget(text, target, out);
        }
        case cBinary: {
            const std::size_t n = static_cast<std::size_t>(source.length < 0 ? 0 : source.length);
            if (t == TDW_SQL_GUID) {
                // A GUID needs exactly 16 bytes; a shorter buffer is refused as well as a longer
                // one, so Load never reads past the given length.
                if (n != sizeof(SQLGUID)) return ConvStatus::StringTruncated;
                out.Set(Load<SQLGUID>(source.data));
                return ConvStatus::Ok;
            }
            out.SetData(source.data, n);
            return ConvStatus::Ok;
        }
        case cNumber:
        case cNumeric: {
            Num n;
            if (k == cNumeric) {
                TDWExactNumericType dec;
                if (!FromNumericStruct(Load<SQL_NUMERIC_STRUCT>(source.data), dec)) {
                    return ConvStatus::NumericOutOfRange;
                }
                n = Num::FromDec(dec);
            } else {
                n = LoadNumber(c, source.data);
                // Any nonzero byte counts as true, so 7 is stored as 1 instead of failing the
                // range check of a bit target.
                if (c == SQL_C_BIT && n.i > 1) n.i = 1;
            }
            // Allowed has already limited interval targets to single-field kinds, which is what
            // NumberToInterval expects.
            if (IsIntervalType(t)) return NumberToInterval(n, target, out);
            return StoreNumber(n, target, out);
        }
        case cDate: {
            const auto d = Load<SQL_DATE_STRUCT>(source.data);
            if (!ValidDate(d.year, d.month, d.day)) return ConvStatus::InvalidDatetime;
            return StoreDateTime(TDWTimestamp(d.year, d.month, d.day, 0, 0, 0), true, false, target, out);
        }
        case cTime: {
            const auto tm = Load<SQL_TIME_STRUCT>(source.data);
            if (!TDWTime(tm.hour, tm.minute, tm.second).IsValid()) return ConvStatus::InvalidDatetime;
            // The struct has no date, so a fixed valid one fills the timestamp, and hasDate is
            // false to have StoreDateTime replace it.
            return StoreDateTime(TDWTimestamp(1900, 1, 1, tm.hour, tm.minute, tm.second), false, true, target, out);
        }
        case cTs: {
            const auto ts = Load<SQL_TIMESTAMP_STRUCT>(source.data);
            const TDWTimestamp v(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction);
            if (!v.IsValid()) return ConvStatus::InvalidDatetime;
            if (t == TDW_SQL_TYPE_TIME) {
                out.Set(v.GetTime());
                return ConvStatus::Ok;
            }
            return StoreDateTime(v, true, true, target, out);
        }
        case cYM: {
            const auto iv = Load<SQL_INTERVAL_STRUCT>(source.data);
            const auto& f = iv.intval.year_month;
            // Months are not carried into years for this type: 1 year 12 months is refused rather
            // than read as 2 years.
            if (f.month >= 12 && c == SQL_C_INTERVAL_YEAR_TO_MONTH) return ConvStatus::InvalidCharValue;
            // Reads only the fields that belong to the C type, since the application need not fill
            // the others. The cast to 64 bits comes before the multiplication, so a large year
            // cannot wrap; 2 years 6 months gives 30.
            const uint64_t months = c == SQL_C_INTERVAL_YEAR ? static_cast<uint64_t>(f.year) * 12
                                    : c == SQL_C_INTERVAL_MONTH ? f.month
                                    : static_cast<uint64_t>(f.year) * 12 + f.month;
            return StoreMonths(months, iv.interval_sign == SQL_TRUE, target, out);
        }
        case cDS: {
            const auto iv = Load<SQL_INTERVAL_STRUCT>(source.data);
            const auto& f = iv.intval.day_second;
            uint32_t nanos = 0;
            if (!IntervalFractionNanos(f.fraction, source.precision, nanos)) return ConvStatus::InvalidCharValue;
            // Computed in 64 bits from the first step, so even the largest day count cannot
            // overflow. Oversized fields carry upward: 1 day 26 hours is 180000 seconds, which
            // StoreSeconds lays out as 2 days 2 hours for a day to second target.
            const uint64_t seconds = ((static_cast<uint64_t>(f.day) * 24 + f.hour) * 60 + f.minute) * 60 + f.second;
            return StoreSeconds(seconds, nanos, iv.interval_sign == SQL_TRUE, target, out);
        }
        // Only a GUID target gets here, because character targets were served above and Allowed
        // refuses the rest.
        case cGuid:
            out.Set(Load<SQLGUID>(source.data));
            return ConvStatus::Ok;
        default: return ConvStatus::RestrictedType;
    }
}

}  // namespace Support
}  // namespace Simba
