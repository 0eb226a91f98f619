// Text parsers and printers of the kit's typed values.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/ErrorException.h"
#include "types/DSITypeUtilities.h"
#include "types/NumberConverter.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"
#include "types/TDWDateTime.h"
#include "types/TDWExactNumericType.h"
#include "types/TDWInterval.h"

using namespace Simba::Support;

namespace {

// Runs the callable and hands back the SQLSTATE of the ErrorException it throws. A call that
// throws nothing gives "", so a comparison with an expected state also fails when the error is
// missing. An exception of another type is not caught here and fails the test itself.
std::string SqlStateOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ErrorException& e) {
        return e.GetSqlState();
    }
    return "";
}

// Integer text must match as a whole: blanks, a decimal point or trailing characters make it
// Invalid, and a well-formed number that does not fit is OutOfRange.
TEST(NumberConverterTest, IntegersAreStrict) {
    // The limits are asymmetric: 9223372036854775808 is one above INT64_MAX and so out of range,
    // yet with a minus sign it is exactly INT64_MIN. Leading zeros must not count towards the
    // range, which the row with three of them checks.
    struct Case {
        const char* text;
        NumberParse result;
        int64_t value;
    } cases[] = {
        {"0", NumberParse::Ok, 0},
        {"-42", NumberParse::Ok, -42},
        {"+7", NumberParse::Ok, 7},
        {"9223372036854775807", NumberParse::Ok, INT64_MAX},
        {"-9223372036854775808", NumberParse::Ok, INT64_MIN},
        {"9223372036854775808", NumberParse::OutOfRange, 0},
        {"9999999999999999999", NumberParse::OutOfRange, 0},
        {"-0009223372036854775807", NumberParse::Ok, -INT64_MAX},
        {"", NumberParse::Invalid, 0},
        {"-", NumberParse::Invalid, 0},
        {" 1", NumberParse::Invalid, 0},
        {"1.0", NumberParse::Invalid, 0},
        {"1 OR 1=1", NumberParse::Invalid, 0},
        {"12abc", NumberParse::Invalid, 0},
    };
    for (const auto& c : cases) {
        int64_t v = -1;
        EXPECT_EQ(NumberConverter::TryParseSInt64(c.text, std::strlen(c.text), v), c.result) << c.text;
        // The value is compared for Ok rows alone, so the 0 in the failing rows is only a filler
        // and says nothing about what a failed parse leaves in v.
        if (c.result == NumberParse::Ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // 2147483648 is INT32_MAX + 1. The TryParse calls report this as a result, while the Convert
    // calls throw: 22018 for text that is no number, 22003 for a number that is too large.
    int32_t i = 0;
    EXPECT_EQ(NumberConverter::TryParseSInt32("2147483648", 10, i), NumberParse::OutOfRange);
    EXPECT_EQ(SqlStateOf([] { NumberConverter::ConvertStringToSInt32("x", 1); }), "22018");
    EXPECT_EQ(SqlStateOf([] { NumberConverter::ConvertStringToSInt64("99999999999999999999", 20); }), "22003");
}

// Underflow and overflow are treated differently: 1e-400 is accepted and becomes 0.0, whereas
// 1e400 is OutOfRange. Hexadecimal text is refused.
TEST(NumberConverterTest, DoublesReadEngineTextAndPrintShortest) {
    struct Case {
        const char* text;
        NumberParse result;
        double value;
    } cases[] = {
        {"1.5", NumberParse::Ok, 1.5},
        {"-1.0E10", NumberParse::Ok, -1e10},
        {"1e-400", NumberParse::Ok, 0.0},
        {"1e400", NumberParse::OutOfRange, 0},
        {"abc", NumberParse::Invalid, 0},
        {"0x10", NumberParse::Invalid, 0},
        {"1.5.", NumberParse::Invalid, 0},
    };
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_EQ(NumberConverter::TryParseDouble(c.text, std::strlen(c.text), v), c.result) << c.text;
        if (c.result == NumberParse::Ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    double inf = 0;
    EXPECT_EQ(NumberConverter::TryParseDouble("-Infinity", 9, inf), NumberParse::Ok);
    EXPECT_TRUE(std::isinf(inf) && inf < 0);
    char buf[NumberConverter::kMaxDoubleTextLength];
    // The string is built from the buffer and the returned value, so the check does not depend on
    // a terminator. 0.1 must print as "0.1" and not with the 17 digits that a fixed precision
    // would give.
    EXPECT_EQ(std::string(buf, NumberConverter::ConvertDoubleToString(0.1, buf)), "0.1");
    float f = 0;
    EXPECT_EQ(NumberConverter::TryParseFloat("1e39", 4, f), NumberParse::OutOfRange);
    // The largest float as engines print it reads back as itself.
    ASSERT_EQ(NumberConverter::TryParseFloat("3.4028235E38", 12, f), NumberParse::Ok);
    // 3.4028235E38 lies slightly above the exact largest float but rounds to it, so a range check
    // made on the unrounded value would wrongly refuse it. 3.4028236E38, in the next line, is past
    // the halfway point to 2^128 and has to be refused.
    EXPECT_EQ(f, std::numeric_limits<float>::max());
    EXPECT_EQ(NumberConverter::TryParseFloat("-3.4028236E38", 13, f), NumberParse::OutOfRange);
}

// Plain decimals take a shorter way than other numbers: every one must read as the general parse
// reads it, to the last bit.
TEST(NumberConverterTest, PlainDecimalsReadExactlyAsTheGeneralParse) {
    // Hand-picked edges: a point at either end, a negative zero, and ties. 9007199254740993 is
    // 2^53 + 1, halfway between two doubles, and 4503599627370497.5 is halfway between ...497 and
    // ...498; both must round to the even neighbour.
    std::vector<std::string> texts = {"5.", ".5", "0", "-0", "000.000123", "0.1", "0.3", "9007199254740993",
                                      "123456789012345", "1234567890.12345", "999999999999999.", "-.000000000000001",
                                      "0.000000000000001", "1.7976931348623157", "4503599627370497.5"};
    // A fixed seed gives the same 20000 texts on every run, so a failure can be repeated. The
    // multiplication relies on unsigned arithmetic wrapping modulo 2^64.
    uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // The shift runs from 11 to 42, which leaves numbers of at most 53 down to at most 22 bits
        // and so varies the count of digits.
        std::string t = std::to_string(seed >> (11 + (seed & 31)));
        // The modulus is size + 1 so that the point can also land before the first digit or after
        // the last one, as in ".123" and "123.".
        const std::size_t point = (seed >> 5) % (t.size() + 1);
        t.insert(point, ".");
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        // The reference value is parsed without its sign and negated afterwards, so "-0" yields
        // -0.0.
        const std::string body = t[0] == '-' ? t.substr(1) : t;
        double general = 0;
        const auto r = std::from_chars(body.data(), body.data() + body.size(), general);
        // The reference parse must have consumed the whole text; otherwise the comparison below
        // would be made against the value of a mere prefix.
        ASSERT_EQ(r.ptr, body.data() + body.size()) << t;
        if (t[0] == '-') general = -general;
        double v = 1;
        ASSERT_EQ(NumberConverter::TryParseDouble(t.data(), t.size(), v), NumberParse::Ok) << t;
        // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
        EXPECT_EQ(std::memcmp(&v, &general, sizeof v), 0) << t;
    }
    // The same 19 nines are OutOfRange for the signed parser above, but they stay below the
    // unsigned limit 18446744073709551615.
    uint64_t u = 0;
    EXPECT_EQ(NumberConverter::TryParseUInt64("9999999999999999999", 19, u), NumberParse::Ok);
    EXPECT_EQ(u, 9999999999999999999u);
}

// A date alone means midnight, and the fraction is held in nanoseconds, so .123 becomes 123000000.
// Day 29 of February depends on the year: 2020 has it, 2019 does not. Hour 24 and a time without
// seconds are refused.
TEST(DateTimeTest, ParsesLiteralsAndRejectsBadText) {
    struct Case {
        const char* text;
        bool ok;
        TDWTimestamp value;
    } cases[] = {
        {"2020-01-31 12:34:56.123", true, TDWTimestamp(2020, 1, 31, 12, 34, 56, 123000000)},
        {"2020-01-31", true, TDWTimestamp(2020, 1, 31, 0, 0, 0)},
        {"2020-01-31T01:02:03", true, TDWTimestamp(2020, 1, 31, 1, 2, 3)},
        {"{ts '2020-02-29 23:59:59.999999999'}", true, TDWTimestamp(2020, 2, 29, 23, 59, 59, 999999999)},
        {"  2020-01-31 00:00:00  ", true, TDWTimestamp(2020, 1, 31, 0, 0, 0)},
        {"2019-02-29 00:00:00", false, {}},
        {"2020-13-01", false, {}},
        {"2020-01-31 24:00:00", false, {}},
        {"2020-01-31 12:34", false, {}},
        {"abc", false, {}},
        {"{ts 2020-01-31}", false, {}},
        {"2020-01-31'; DROP TABLE t; --", false, {}},
    };
    for (const auto& c : cases) {
        TDWTimestamp ts;
        // With false as the last argument, bad text comes back as a false result that can be
        // compared with c.ok. The date check further down leaves the argument out and expects
        // 22018 to be thrown.
        EXPECT_EQ(ts.Set(c.text, std::strlen(c.text), false), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ts, c.value) << c.text;
        }
    }
    TDWDate d;
    EXPECT_TRUE(d.Set("{d '1999-12-31'}", 16));
    EXPECT_EQ(d.ToString(), "1999-12-31");
    EXPECT_EQ(SqlStateOf([] { TDWDate x; x.Set("letters", 7); }), "22018");
    TDWTime t;
    EXPECT_TRUE(t.Set("07:08:09.5", 10));
    // The argument of ToString is the count of fraction digits, so .5 is padded to .500.
    // SignificantFractionDigits drops trailing zeros instead: 120000000 must print as .12.
    EXPECT_EQ(t.ToString(3), "07:08:09.500");
    EXPECT_EQ(TDWTimestamp(2020, 1, 2, 3, 4, 5, 120000000).ToString(SignificantFractionDigits(120000000)),
              "2020-01-02 03:04:05.12");
}

TEST(IntervalTest, ParsesEveryFormWithPrecisionChecks) {
    TDWDaySecondInterval ds;
    // The last two arguments are the precision of the leading field and of the fraction. The minus
    // sign stands for the whole interval, and is kept as a flag next to unsigned-looking fields.
    ASSERT_TRUE(ds.Set("-3 04:05:06.5", 13, 9, 9));
    EXPECT_EQ(ds, TDWDaySecondInterval(3, 4, 5, 6, 500000000, true));
    EXPECT_EQ(ds.ToString(6), "-3 04:05:06.500000");
    // 100 days need three digits, so a leading precision of 2 gives 22015 and a precision of 9
    // accepts the same text.
    EXPECT_EQ(SqlStateOf([] { TDWDaySecondInterval x; x.Set("100 00:00:00", 12, 2, 6); }), "22015");
    EXPECT_TRUE(ds.Set("100 00:00:00", 12, 9, 6));
    // Hours are limited to a day only when a day field precedes them. In the HOUR TO MINUTE
    // literal the hour leads, so 26 is valid and stays 26 hours instead of becoming 1 day and 2
    // hours.
    EXPECT_EQ(SqlStateOf([] { TDWDaySecondInterval x; x.Set("1 25:00:00", 10, 9, 6); }), "22018");
    EXPECT_TRUE(ds.Set("INTERVAL '26:03' HOUR TO MINUTE", 31, 9, 0, true, TDW_SQL_INTERVAL_HOUR_TO_MINUTE));
    EXPECT_EQ(ds, TDWDaySecondInterval(0, 26, 3, 0));
    bool dropped = false;
    TDWDaySecondInterval s;
    // A fraction precision of 3 keeps .123 of .123456789, stored as 123000000 nanoseconds. The
    // parse still returns Ok, so dropped is the only sign that digits were lost.
    EXPECT_EQ(TryParseDaySecondInterval("1.123456789", 11, TDW_SQL_INTERVAL_SECOND, 9, 3, s, &dropped),
              IntervalParse::Ok);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(s.Fraction, 123000000u);

    TDWYearMonthInterval ym;
    ASSERT_TRUE(ym.Set("-1-02", 5, 9));
    EXPECT_EQ(ym, TDWYearMonthInterval(1, 2, true));
    // The sign covers both fields: -(1 * 12 + 2) = -14. Printing does not pad the month, so
    // "-1-02" comes back as "-1-2".
    EXPECT_EQ(ym.TotalMonths(), -14);
    EXPECT_EQ(ym.ToString(), "-1-2");
    // Months after a year run from 0 to 11; 12 is refused and not carried over into the year.
    EXPECT_EQ(SqlStateOf([] { TDWYearMonthInterval x; x.Set("1-12", 4, 9); }), "22018");
    EXPECT_EQ(SqlStateOf([] { TDWYearMonthInterval x; x.Set("1 OR 1=1", 8, 9); }), "22018");
}

// The scale of the text is part of the value, so trailing zeros survive printing, and an exponent
// is worked in: 1.5e3 prints as 1500. 38 digits are the limit. Zero loses its minus sign but keeps
// its scale.
TEST(ExactNumericTest, ParsesFitsAndPrints) {
    struct Case {
        const char* text;
        bool ok;
        const char* printed;
    } cases[] = {
        {"123.45", true, "123.45"},
        {"-0.050", true, "-0.050"},
        {"  +7 ", true, "7"},
        {"1.5e3", true, "1500"},
        {"12.50", true, "12.50"},
        {"0.00", true, "0.00"},
        {"12345678901234567890123456789012345678", true, "12345678901234567890123456789012345678"},
        {"123456789012345678901234567890123456789", false, nullptr},
        {"-0", true, "0"},
        {"-0.0", true, "0.0"},
        {".5", true, "0.5"},
        {"1,5", false, nullptr},
        {"", false, nullptr},
        {"1e", false, nullptr},
    };
    for (const auto& c : cases) {
        TDWExactNumericType n;
        EXPECT_EQ(n.Set(c.text, std::strlen(c.text), false), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n.ToString(), c.printed) << c.text;
        }
    }
    TDWExactNumericType n;
    n.Set("12.345", 6);
    // Fit returns true when digits were lost. 12.345 at scale 2 rounds the half up to 12.35, while
    // -12.5 at scale 3 is only padded and returns false. Six integer digits do not fit a precision
    // of 5, which throws 22003.
    EXPECT_TRUE(n.Fit(10, 2));
    EXPECT_EQ(n.ToString(), "12.35");
    n.Set("-12.5", 5);
    EXPECT_FALSE(n.Fit(10, 3));
    EXPECT_EQ(n.ToString(), "-12.500");
    n.Set("123456", 6);
    EXPECT_EQ(SqlStateOf([&] { n.Fit(5, 0); }), "22003");
    int64_t i = 0;
    bool lost = false;
    n.Set("-9.99", 5);
    // Unlike Fit, ToInt64 cuts towards zero: -9.99 becomes -9, not -10. The call still succeeds,
    // and lost reports the dropped fraction.
    EXPECT_TRUE(n.ToInt64(i, lost));
    EXPECT_EQ(i, -9);
    EXPECT_TRUE(lost);
}

// The sizes follow from each other: an integer displays in 10 digits plus a sign, a timestamp in
// 19 characters plus a point and 9 digits, a wide string takes two bytes per character, and a
// binary byte shows as two hex digits. The older SQL_DATE code must map to the same type as
// SQL_TYPE_DATE.
TEST(SqlTypeMetadataTest, DerivedSizesFollowTheType) {
    struct Case {
        int16_t sqlType;
        TDWType tdw;
        uint64_t columnSize;
        int64_t octetLength;
        uint64_t displaySize;
    } cases[] = {
        {SQL_INTEGER, TDW_SQL_SINTEGER, 10, 4, 11},
        {SQL_BIGINT, TDW_SQL_SBIGINT, 19, 8, 20},
        {SQL_DOUBLE, TDW_SQL_DOUBLE, 15, 8, 24},
        {SQL_BIT, TDW_SQL_BIT, 1, 1, 1},
        {SQL_TYPE_DATE, TDW_SQL_TYPE_DATE, 10, 6, 10},
        {SQL_DATE, TDW_SQL_TYPE_DATE, 10, 6, 10},
        {SQL_TYPE_TIMESTAMP, TDW_SQL_TYPE_TIMESTAMP, 29, 16, 29},
        {SQL_WVARCHAR, TDW_SQL_WVARCHAR, 255, 510, 255},
        {SQL_VARBINARY, TDW_SQL_VARBINARY, 255, 255, 510},
        {SQL_INTERVAL_DAY_TO_SECOND, TDW_SQL_INTERVAL_DAY_TO_SECOND, 19, sizeof(SQL_INTERVAL_STRUCT), 19},
    };
    for (const auto& c : cases) {
        auto m = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(c.sqlType);
        EXPECT_EQ(m->GetTDWType(), c.tdw) << c.sqlType;
        EXPECT_EQ(m->GetColumnSize(), c.columnSize) << c.sqlType;
        EXPECT_EQ(m->GetOctetLength(), c.octetLength) << c.sqlType;
        EXPECT_EQ(m->GetDisplaySize(), c.displaySize) << c.sqlType;
    }
    auto dec = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(SQL_DECIMAL);
    dec->SetPrecision(12);
    dec->SetScale(2);
    // For a decimal the column size is the precision set here, not a default of the type.
    EXPECT_EQ(dec->GetColumnSize(), 12u);
    EXPECT_EQ(dec->GetDecimalDigits(), 2);
    auto u = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(SQL_INTEGER, false);
    EXPECT_EQ(u->GetTDWType(), TDW_SQL_UINTEGER);
    EXPECT_EQ(SqlStateOf([] { SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(12345); }), "HY004");
}

TEST(SqlDataTest, CharacterBufferGrowsAndIsReused) {
    SqlData d(TDW_SQL_VARCHAR);
    d.SetData("hello", 5);
    EXPECT_EQ(d.GetLength(), 5);
    // The address is kept to show that the shorter value is written into the same buffer.
    const void* buf = d.GetBuffer();
    d.SetData("hi", 2);
    EXPECT_EQ(d.GetBuffer(), buf);  // no new allocation for a shorter value
    d.AppendData(" there", 6);
    // The length bounds the string, so no terminator is assumed. Appending continues after the
    // current value "hi", not after the five bytes of the earlier "hello".
    EXPECT_EQ(std::string(static_cast<const char*>(d.GetBuffer()), d.GetLength()), "hi there");
    SqlData i(TDW_SQL_SINTEGER);
    i.Set<int32_t>(42);
    EXPECT_EQ(i.GetLength(), 4);
    EXPECT_EQ(i.Get<int32_t>(), 42);
    // SetData is for types of variable length; on an integer holder it must throw.
    EXPECT_EQ(SqlStateOf([&] { i.SetData("x", 1); }), "HY000");
}

}  // namespace

namespace {

// The Output functions copy one part of a value, starting at an offset and limited to a size, and
// return true while more remains. A size of -1 means no limit.
TEST(DSITypeUtilitiesTest, OutputInPartsInTheHoldersEncoding) {
    std::string text(300, 'x');
    text[0] = 'a';
    text[299] = 'z';
    SqlData narrow(TDW_SQL_VARCHAR);
    struct Part {
        int64_t offset, maxSize;
        bool more;
        int64_t length;
    } parts[] = {{0, 100, true, 100}, {100, 100, true, 100}, {200, 100, false, 100}, {0, -1, false, 300}, {300, 10, false, 0}};
    // The offset at the very end, 300, must give an empty value that is not NULL, since a NULL
    // there would change the meaning of the data.
    for (const auto& p : parts) {
        EXPECT_EQ(DSITypeUtilities::OutputVarCharStringData(text, &narrow, p.offset, p.maxSize), p.more) << p.offset;
        EXPECT_EQ(narrow.GetLength(), p.length) << p.offset;
        EXPECT_FALSE(narrow.IsNull());
    }

    // Wide output: UTF-16 bytes, offsets count bytes of UTF-16.
    SqlData wide(TDW_SQL_WVARCHAR);
    // The six UTF-8 bytes are five characters, or ten bytes in UTF-16. A limit of 4 bytes takes
    // the first two characters, and reading on from byte 4 leaves "llo", 6 bytes.
    EXPECT_TRUE(DSITypeUtilities::OutputVarCharStringData("h\xc3\xa9llo", 6, &wide, 0, 4));
    EXPECT_EQ(wide.GetLength(), 4);
    EXPECT_EQ(std::memcmp(wide.GetBuffer(), u"h\u00e9", 4), 0);
    EXPECT_FALSE(DSITypeUtilities::OutputWVarCharStringData(simba_wstring(u"h\u00e9llo"), &wide, 4, -1));
    EXPECT_EQ(wide.GetLength(), 6);
    // A narrow holder gets UTF-8 from wide text.
    EXPECT_FALSE(DSITypeUtilities::OutputWVarCharStringData(simba_wstring(u"\u00e9"), &narrow, 0, -1));
    EXPECT_EQ(std::string(static_cast<const char*>(narrow.GetBuffer()), narrow.GetLength()), "\xc3\xa9");

    // Binary bytes pass unchanged, trailing blanks included.
    SqlData bin(TDW_SQL_VARBINARY);
    // The leading zero byte would end a C string at once, so this also shows that the length
    // argument decides.
    const char bytes[] = {'\0', ' ', ' '};
    EXPECT_FALSE(DSITypeUtilities::OutputVarBinaryData(bytes, 3, &bin, 0, -1));
    EXPECT_EQ(bin.GetLength(), 3);
    EXPECT_EQ(std::memcmp(bin.GetBuffer(), bytes, 3), 0);
}

}  // namespace
