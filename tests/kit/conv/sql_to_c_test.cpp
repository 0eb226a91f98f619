// Conversions of the kit's values into application buffers: tables of (value, C type, buffer
// length) against the bytes written, the indicator and the SQLSTATE.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conv/SqlToCConverter.h"
#include "types/SqlData.h"
#include "types/TDWDateTime.h"
#include "types/TDWExactNumericType.h"
#include "types/TDWInterval.h"

using namespace Simba::Support;

namespace {

// A value to convert: its kit type and a function that fills a SqlData of that type.
struct Value {
    TDWType type;
    // Run by Convert on a fresh SqlData, so one Value can be converted many times without sharing
    // state between runs.
    std::function<void(SqlData&)> fill;
    std::string label;
};

// The lambda captures the string by value, because the Value outlives the argument it was made
// from.
Value Text(const std::string& s) {
    return {TDW_SQL_VARCHAR, [s](SqlData& d) { d.SetData(s.data(), s.size()); }, "'" + s + "'"};
}
Value WText(const std::u16string& s) {
    // SetData takes a byte count, hence two per UTF-16 unit.
    return {TDW_SQL_WVARCHAR, [s](SqlData& d) { d.SetData(s.data(), s.size() * 2); }, "wide"};
}
Value Bytes(const std::string& s) {
    return {TDW_SQL_VARBINARY, [s](SqlData& d) { d.SetData(s.data(), s.size()); }, "bytes"};
}
// T has to be the type that SqlData stores for t: int32_t for TDW_SQL_SINTEGER, for example, or
// TDWExactNumericType for TDW_SQL_DECIMAL.
template <class T>
Value Typed(TDWType t, T v, const std::string& label) {
    return {t, [v](SqlData& d) { d.Set<T>(v); }, label};
}
Value Int(int32_t v) { return Typed(TDW_SQL_SINTEGER, v, "int " + std::to_string(v)); }
Value Big(int64_t v) { return Typed(TDW_SQL_SBIGINT, v, "bigint " + std::to_string(v)); }
Value Dbl(double v) { return Typed(TDW_SQL_DOUBLE, v, "double " + std::to_string(v)); }
Value Bit(uint8_t v) { return Typed(TDW_SQL_BIT, v, "bit"); }
// Parsing from text keeps the scale as written, so "-0.50" later prints with both decimals.
Value Dec(const char* text) {
    TDWExactNumericType n;
    n.Set(text, std::strlen(text));
    return Typed(TDW_SQL_DECIMAL, n, std::string("decimal ") + text);
}
Value Null(TDWType t) {
    return {t, [](SqlData& d) { d.SetNull(true); }, "NULL"};
}

// What one conversion produced.
struct Out {
    std::string state;  // "" for success
    std::vector<unsigned char> buffer;
    // An unlikely starting value, so an indicator that was never written cannot pass for a real
    // length.
    SQLLEN indicator = -12345;
    CellResult result;
};

// Converts one value the way a fetch of a single cell would: find the converter for the pair of
// types, call it on a pre-filled buffer, and turn its status into an SQLSTATE. offset selects
// where a later part starts, as repeated SQLGetData calls need. Without an indicator both length
// pointers are null.
Out Convert(const Value& v, int16_t cType, SQLLEN bufferLength, int64_t offset = 0, ConvContext ctx = {},
            bool withIndicator = true, int16_t precision = 0, int16_t scale = 0) {
    SqlData d(v.type);
    v.fill(d);
    const ColumnConverter* conv = FindColumnConverter(v.type, cType);
    Out out;
    // A pair of types without a converter has no status to translate, so the state is set here and
    // the buffer stays empty. Such a result must not be passed to As, which would read past its
    // end.
    if (conv == nullptr) {
        out.state = "07006";
        return out;
    }
    // A length of 0 is used for fixed-size C types and still gets 64 bytes of room, while the
    // converter is told the 0. The 0xEE filling makes untouched bytes visible.
    out.buffer.assign(bufferLength > 0 ? static_cast<std::size_t>(bufferLength) : 64, 0xEE);
    CellTarget t;
    t.data = out.buffer.data();
    t.bufferLength = bufferLength;
    // Indicator and octet length share one variable, as when an application binds a single pointer
    // for both.
    t.indicator = withIndicator ? &out.indicator : nullptr;
    t.octetLength = withIndicator ? &out.indicator : nullptr;
    t.precision = precision;
    t.scale = scale;
    out.result = conv->ConvertCell(d, t, offset, ctx);
    out.state = SqlStateForConvStatus(out.result.status);
    return out;
}

// Reads up to the first zero byte, so it relies on the conversion having terminated the text; the
// filling itself contains no zero.
std::string Narrow(const Out& o) { return std::string(reinterpret_cast<const char*>(o.buffer.data())); }
std::u16string Wide(const Out& o) {
    std::u16string s;
    // The condition leaves out a last odd byte, and memcpy avoids reading a char16_t through a
    // pointer that may not be aligned for it.
    for (std::size_t i = 0; i + 1 < o.buffer.size(); i += 2) {
        char16_t u;
        std::memcpy(&u, &o.buffer[i], 2);
        if (u == 0) break;
        s.push_back(u);
    }
    return s;
}
template <class T>
T As(const Out& o) {
    // Copying the bytes into a local avoids alignment and aliasing trouble with the byte buffer.
    T v;
    std::memcpy(&v, o.buffer.data(), sizeof(T));
    return v;
}

struct CharCase {
    Value value;
    int16_t cType;
    SQLLEN bufferLength;
    std::string text;  // expected text (UTF-8 for C_CHAR)
    // Length in bytes of the whole text without its terminator, even when the buffer held less.
    SQLLEN indicator;
    std::string state;
};

// What may be cut depends on the value. Plain text can be cut anywhere with 01004, but a number
// keeps its whole integer part or fails with 22003. So 123.45 gives "123." in 5 bytes and fails in
// 3, and -123456 needs 7 characters plus the terminator, 8 bytes. A timestamp may lose its
// fraction: 20 bytes hold the 19 characters up to the seconds, 19 bytes do not.
TEST(SqlToCTest, CharacterOutputTruncatesAndReportsTheFullLength) {
    const CharCase cases[] = {
        {Text("hello"), SQL_C_CHAR, 10, "hello", 5, ""},
        {Text("hello"), SQL_C_CHAR, 6, "hello", 5, ""},
        {Text("hello"), SQL_C_CHAR, 5, "hell", 5, "01004"},
        {Text("hello"), SQL_C_CHAR, 1, "", 5, "01004"},
        {Text("  padded  "), SQL_C_CHAR, 20, "  padded  ", 10, ""},
        {Text(""), SQL_C_CHAR, 4, "", 0, ""},
        {Int(-123456), SQL_C_CHAR, 8, "-123456", 7, ""},
        {Int(-123456), SQL_C_CHAR, 7, "", 0, "22003"},
        {Big(INT64_MIN), SQL_C_CHAR, 21, "-9223372036854775808", 20, ""},
        {Dbl(3.75), SQL_C_CHAR, 10, "3.75", 4, ""},
        {Dbl(3.75), SQL_C_CHAR, 3, "3.", 4, "01004"},
        {Dbl(1e20), SQL_C_CHAR, 5, "", 0, "22003"},
        {Dec("123.45"), SQL_C_CHAR, 10, "123.45", 6, ""},
        {Dec("123.45"), SQL_C_CHAR, 5, "123.", 6, "01004"},
        {Dec("123.45"), SQL_C_CHAR, 3, "", 0, "22003"},
        {Dec("-0.50"), SQL_C_CHAR, 10, "-0.50", 5, ""},
        {Bit(1), SQL_C_CHAR, 2, "1", 1, ""},
        {Typed(TDW_SQL_TYPE_DATE, TDWDate(2020, 1, 31), "date"), SQL_C_CHAR, 11, "2020-01-31", 10, ""},
        {Typed(TDW_SQL_TYPE_DATE, TDWDate(2020, 1, 31), "date"), SQL_C_CHAR, 10, "", 0, "22003"},
        {Typed(TDW_SQL_TYPE_TIME, TDWTime(7, 8, 9), "time"), SQL_C_CHAR, 9, "07:08:09", 8, ""},
        {Typed(TDW_SQL_TYPE_TIMESTAMP, TDWTimestamp(2020, 1, 31, 12, 34, 56, 500000000), "ts"), SQL_C_CHAR, 30,
         "2020-01-31 12:34:56.5", 21, ""},
        {Typed(TDW_SQL_TYPE_TIMESTAMP, TDWTimestamp(2020, 1, 31, 12, 34, 56, 500000000), "ts"), SQL_C_CHAR, 20,
         "2020-01-31 12:34:56", 21, "01004"},
        {Typed(TDW_SQL_TYPE_TIMESTAMP, TDWTimestamp(2020, 1, 31, 12, 34, 56), "ts"), SQL_C_CHAR, 19, "", 0, "22003"},
        {Typed(TDW_SQL_INTERVAL_DAY_TO_SECOND, TDWDaySecondInterval(3, 4, 5, 6, 500000000, true), "ds"), SQL_C_CHAR,
         20, "-3 04:05:06.5", 13, ""},
        {Typed(TDW_SQL_INTERVAL_YEAR_TO_MONTH, TDWYearMonthInterval(1, 2), "ym"), SQL_C_CHAR, 10, "1-2", 3, ""},
        {Bytes(std::string("\xDE\xAD\x00", 3)), SQL_C_CHAR, 10, "DEAD00", 6, ""},
        {Bytes(std::string("\xDE\xAD\x00", 3)), SQL_C_CHAR, 5, "DEAD", 6, "01004"},
        {WText(u"abc\u00e9"), SQL_C_CHAR, 10, "abc\xc3\xa9", 5, ""},
    };
    for (const auto& c : cases) {
        Out o = Convert(c.value, c.cType, c.bufferLength);
        SCOPED_TRACE(c.value.label + " buffer " + std::to_string(c.bufferLength));
        EXPECT_EQ(o.state, c.state);
        // In this table a state starting with 0 is the truncation warning, where the buffer does
        // hold a result. The errors start with 2 and leave nothing to compare.
        if (c.state.empty() || c.state[0] == '0') {
            EXPECT_EQ(Narrow(o), c.text);
            EXPECT_EQ(o.indicator, c.indicator);
        }
    }
}

TEST(SqlToCTest, NarrowEncodingAndWideOutput) {
    ConvContext cp1252;
    cp1252.narrowEncoding = NarrowEncoding::CP1252;
    // The result is nine single bytes: é becomes E9, the euro sign 80, and the Chinese character,
    // which CP1252 lacks, a question mark.
    Out o = Convert(Text("h\xc3\xa9llo \xe2\x82\xac \xe4\xb8\xad"), SQL_C_CHAR, 20, 0, cp1252);
    EXPECT_EQ(o.state, "");
    EXPECT_EQ(Narrow(o), "h\xe9llo \x80 ?");
    EXPECT_EQ(o.indicator, 9);

    // Buffer sizes and indicators count bytes here, not characters. "héllo" needs 10 bytes plus 2
    // for the terminator; with 8 bytes, three units and the terminator fit and the indicator still
    // says 10.
    struct Case {
        Value value;
        SQLLEN bufferLength;
        std::u16string text;
        SQLLEN indicator;
        std::string state;
    } cases[] = {
        {Text("h\xc3\xa9llo"), 12, u"h\u00e9llo", 10, ""},
        {Text("h\xc3\xa9llo"), 8, u"h\u00e9l", 10, "01004"},
        {Text("h\xc3\xa9llo"), 9, u"h\u00e9l", 10, "01004"},  // an odd byte is never half filled
        {Text("\xf0\x9f\x98\x80"), 6, u"\U0001F600", 4, ""},
        {Text("bad \xff byte"), 40, u"bad \uFFFD byte", 20, ""},
        {WText(u"wide"), 10, u"wide", 8, ""},
        {Int(42), 6, u"42", 4, ""},
        {Int(42), 4, u"", 0, "22003"},
        {Bytes("\x01\xff"), 10, u"01FF", 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.label + " buffer " + std::to_string(c.bufferLength));
        Out w = Convert(c.value, SQL_C_WCHAR, c.bufferLength);
        EXPECT_EQ(w.state, c.state);
        if (c.state.empty() || c.state[0] == '0') {
            EXPECT_EQ(Wide(w), c.text);
            EXPECT_EQ(w.indicator, c.indicator);
        }
    }
}

TEST(SqlToCTest, GetDataInPartsReturnsEveryByteOnce) {
    std::string big;
    // A repeating alphabet makes a part that starts at the wrong offset show up in the joined
    // text, which a single repeated letter would not.
    for (int i = 0; i < 300; ++i) big.push_back(static_cast<char>('a' + i % 26));
    struct Part {
        int64_t offset;
        SQLLEN indicator;
        bool more;
    } parts[] = {{0, 300, true}, {100, 200, true}, {200, 100, false}};
    std::string joined;
    for (const auto& p : parts) {
        Out o = Convert(Text(big), SQL_C_CHAR, 101, p.offset);
        EXPECT_EQ(o.indicator, p.indicator);
        EXPECT_EQ(o.result.moreData, p.more);
        EXPECT_EQ(o.state, p.more ? "01004" : "");
        EXPECT_EQ(o.result.written, static_cast<int64_t>(Narrow(o).size()));  // where the next part starts
        joined += Narrow(o);
    }
    EXPECT_EQ(joined, big);

    // Wide parts of text with characters outside the BMP come back whole when joined.
    const std::string text = "a\xf0\x9f\x98\x80" "b\xc3\xa9\xf0\x9f\x98\x80";
    // The text has 7 UTF-16 units, and 6 bytes hold at most two of them plus the terminator, so a
    // pair can meet the end of a part.
    std::u16string wide;
    int64_t offset = 0;
    // The bound keeps a conversion that makes no progress from looping for good; 7 units need at
    // most 7 parts if each one delivers something.
    for (int i = 0; i < 10; ++i) {
        Out o = Convert(Text(text), SQL_C_WCHAR, 6, offset);
        const std::u16string part = Wide(o);
        wide += part;
        EXPECT_EQ(o.result.written, static_cast<int64_t>(part.size() * 2));
        // The offset counts bytes of converted UTF-16 output, not bytes of the UTF-8 source, so it
        // must advance by what was written.
        offset += o.result.written;
        if (!o.result.moreData) break;
    }
    EXPECT_EQ(wide, u"a\U0001F600b\u00e9\U0001F600");

    // Binary parts are not terminated and not altered.
    const std::string bin("\x00\x20\x20\xff\x20", 5);
    // With no terminator all 3 bytes carry data, leaving 5 - 3 = 2 for the second call. The zero
    // byte at the front and the space at the end must survive.
    Out b1 = Convert(Bytes(bin), SQL_C_BINARY, 3, 0);
    EXPECT_EQ(b1.state, "01004");
    EXPECT_EQ(b1.indicator, 5);
    EXPECT_EQ(b1.result.written, 3);
    Out b2 = Convert(Bytes(bin), SQL_C_BINARY, 3, 3);
    EXPECT_EQ(b2.state, "");
    EXPECT_EQ(b2.indicator, 2);
    EXPECT_EQ(std::string(b1.buffer.begin(), b1.buffer.begin() + 3) + std::string(b2.buffer.begin(), b2.buffer.begin() + 2),
              bin);
}

struct NumCase {
    Value value;
    int16_t cType;
    int64_t expected;  // read back as the C type's integer
    std::string state;
};

// cType must already be resolved: SQL_C_DEFAULT or SQL_C_LONG would land in the default branch and
// read eight bytes, taking in filling after a four-byte value. An unsigned 64-bit value is
// reinterpreted, so 18446744073709551615 reads back as -1.
int64_t ReadInt(const Out& o, int16_t cType) {
    switch (cType) {
        case SQL_C_STINYINT: return As<int8_t>(o);
        case SQL_C_UTINYINT: return As<uint8_t>(o);
        case SQL_C_BIT: return As<uint8_t>(o);
        case SQL_C_SSHORT: return As<int16_t>(o);
        case SQL_C_USHORT: return As<uint16_t>(o);
        case SQL_C_SLONG: return As<int32_t>(o);
        case SQL_C_ULONG: return As<uint32_t>(o);
        case SQL_C_UBIGINT: return static_cast<int64_t>(As<uint64_t>(o));
        default: return As<int64_t>(o);
    }
}

// Fractions are cut toward zero with the warning 01S07, so -3.75 gives -3, while a value outside
// the range of the target fails with 22003. The two are told apart for decimals too: 127.01 still
// fits a signed byte as 127, but -129 does not. A bit accepts 1.5 as 1 and 0.25 as 0, yet refuses
// 2 and -0.5.
TEST(SqlToCTest, IntegersAndBitsCheckRangeAndFraction) {
    const NumCase cases[] = {
        {Int(42), SQL_C_SLONG, 42, ""},
        {Int(42), SQL_C_DEFAULT, 42, ""},
        {Int(42), SQL_C_LONG, 42, ""},
        {Int(300), SQL_C_STINYINT, 0, "22003"},
        {Int(-1), SQL_C_UTINYINT, 0, "22003"},
        {Int(-1), SQL_C_ULONG, 0, "22003"},
        {Int(-32768), SQL_C_SSHORT, -32768, ""},
        {Big(INT64_MAX), SQL_C_SLONG, 0, "22003"},
        {Big(INT64_MAX), SQL_C_UBIGINT, INT64_MAX, ""},
        {Dbl(3.75), SQL_C_SLONG, 3, "01S07"},
        {Dbl(-3.75), SQL_C_SBIGINT, -3, "01S07"},
        {Dbl(9.3e18), SQL_C_SBIGINT, 0, "22003"},
        {Dbl(NAN), SQL_C_SLONG, 0, "22003"},
        {Dec("-129"), SQL_C_STINYINT, 0, "22003"},
        {Dec("127.0"), SQL_C_STINYINT, 127, ""},
        {Dec("127.01"), SQL_C_STINYINT, 127, "01S07"},
        {Text(" 42 "), SQL_C_SLONG, 42, ""},
        {Text("4.5"), SQL_C_SLONG, 4, "01S07"},
        {Text("1e3"), SQL_C_SSHORT, 1000, ""},
        {Text("1 OR 1=1"), SQL_C_SLONG, 0, "22018"},
        {Text(""), SQL_C_SLONG, 0, "22018"},
        {Text("99999999999"), SQL_C_SLONG, 0, "22003"},
        {Text("18446744073709551615"), SQL_C_UBIGINT, -1, ""},
        {Bit(1), SQL_C_SLONG, 1, ""},
        {Int(1), SQL_C_BIT, 1, ""},
        {Int(2), SQL_C_BIT, 0, "22003"},
        {Dbl(1.5), SQL_C_BIT, 1, "01S07"},
        {Dbl(0.25), SQL_C_BIT, 0, "01S07"},
        {Dbl(-0.5), SQL_C_BIT, 0, "22003"},
        {Text("0"), SQL_C_BIT, 0, ""},
        {Text("true"), SQL_C_BIT, 0, "22018"},
        {Typed(TDW_SQL_INTERVAL_DAY, TDWDaySecondInterval(5, 0, 0, 0, 0, true), "day"), SQL_C_SLONG, -5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.label + " -> " + std::to_string(c.cType));
        // Fixed-size targets do not depend on the buffer length, so 0 is passed on purpose.
        Out o = Convert(c.value, c.cType, 0);
        EXPECT_EQ(o.state, c.state);
        if (c.state.empty() || c.state[0] == '0') {
            // Turns SQL_C_DEFAULT and SQL_C_LONG into the concrete C type, which decides both how
            // to read the buffer and which size the indicator must show.
            const int16_t resolved = ResolveCType(c.value.type, c.cType);
            EXPECT_EQ(ReadInt(o, resolved), c.expected);
            EXPECT_EQ(o.indicator, static_cast<SQLLEN>(CTypeSize(resolved)));
        }
    }
}

TEST(SqlToCTest, FloatsAndNumericStructs) {
    EXPECT_EQ(As<double>(Convert(Int(123456), SQL_C_DOUBLE, 0)), 123456.0);
    EXPECT_EQ(As<float>(Convert(Text("0.5"), SQL_C_FLOAT, 0)), 0.5f);
    // 1e300 is far above the largest float, about 3.4e38, and must be an error, not infinity.
    EXPECT_EQ(Convert(Dbl(1e300), SQL_C_FLOAT, 0).state, "22003");
    EXPECT_EQ(As<double>(Convert(Dec("-12.25"), SQL_C_DOUBLE, 0)), -12.25);

    // The unscaled value is cut, not rounded: 123.45 at scale 1 gives 1234. Precision 3 with scale
    // 1 leaves two digits before the point, so 123 does not fit. Precision 0 stands for no
    // explicit limit, and -123.45 then gives 123 with sign 0, which means negative.
    struct Case {
        Value value;
        int16_t precision, scale;
        uint64_t unscaled;
        int sign;
        std::string state;
    } cases[] = {
        {Dec("123.45"), 10, 2, 12345, 1, ""},
        {Dec("123.45"), 5, 1, 1234, 1, "01S07"},
        {Dec("-123.45"), 0, 0, 123, 0, "01S07"},
        {Dec("123.45"), 3, 1, 0, 0, "22003"},
        {Int(-7), 10, 0, 7, 0, ""},
        {Dbl(0.125), 10, 3, 125, 1, ""},
        {Dbl(INFINITY), 10, 3, 0, 0, "22003"},
        {Text("99.5"), 4, 2, 9950, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.label);
        Out o = Convert(c.value, SQL_C_NUMERIC, 0, 0, {}, true, c.precision, c.scale);
        EXPECT_EQ(o.state, c.state);
        // After an error the structure still holds filling bytes, so there is nothing to read;
        // after 01S07 it is valid.
        if (!c.state.empty() && c.state[0] == '2') continue;
        const auto ns = As<SQL_NUMERIC_STRUCT>(o);
        uint64_t v = 0;
        // val is stored lowest byte first, so the loop runs down from byte 7: for 12345 it ends
        // with 0x30 shifted left by eight and 0x39 added. Eight bytes are enough for the values in
        // this table.
        for (int i = 7; i >= 0; --i) v = (v << 8) | ns.val[i];
        EXPECT_EQ(v, c.unscaled);
        EXPECT_EQ(ns.sign, c.sign);
        EXPECT_EQ(ns.scale, c.scale);
    }
}

TEST(SqlToCTest, DatesTimesAndTimestamps) {
    const Value ts = Typed(TDW_SQL_TYPE_TIMESTAMP, TDWTimestamp(2020, 1, 31, 12, 34, 56, 500000000), "ts");
    // Dropping a time that is not midnight is a warning when fetching, and the date itself is
    // still delivered.
    Out d = Convert(ts, SQL_C_TYPE_DATE, 0);
    EXPECT_EQ(d.state, "01S07");
    EXPECT_EQ(As<SQL_DATE_STRUCT>(d).day, 31);
    // Here the lost part is the half second, since a time structure has no field for a fraction.
    Out t = Convert(ts, SQL_C_TYPE_TIME, 0);
    EXPECT_EQ(t.state, "01S07");
    EXPECT_EQ(As<SQL_TIME_STRUCT>(t).second, 56);
    Out full = Convert(ts, SQL_C_TIMESTAMP, 0);
    EXPECT_EQ(full.state, "");
    EXPECT_EQ(As<SQL_TIMESTAMP_STRUCT>(full).fraction, 500000000u);
    EXPECT_EQ(full.indicator, static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT)));

    const Value date = Typed(TDW_SQL_TYPE_DATE, TDWDate(1999, 12, 31), "date");
    EXPECT_EQ(Convert(date, SQL_C_TYPE_TIME, 0).state, "07006");
    // A date widened to a timestamp gets midnight and no warning, because nothing is lost.
    Out midnight = Convert(date, SQL_C_TYPE_TIMESTAMP, 0);
    EXPECT_EQ(As<SQL_TIMESTAMP_STRUCT>(midnight).hour, 0);
    EXPECT_EQ(As<SQL_TIMESTAMP_STRUCT>(midnight).year, 1999);
    EXPECT_EQ(Convert(date, SQL_C_SLONG, 0).state, "07006");

    // For text, 22018 covers both words that are no date and dates that do not exist, such as
    // February 30. A time part of 00:00:00 can be dropped without the warning that 10:00:00
    // causes.
    struct Case {
        const char* text;
        int16_t cType;
        std::string state;
    } texts[] = {
        {"2020-01-31", SQL_C_TYPE_DATE, ""},
        {"2020-01-31 10:00:00", SQL_C_TYPE_DATE, "01S07"},
        {"2020-01-31 00:00:00", SQL_C_TYPE_DATE, ""},
        {"2020-02-30", SQL_C_TYPE_DATE, "22018"},
        {"10:11:12", SQL_C_TYPE_TIME, ""},
        {"10:11:12.5", SQL_C_TYPE_TIME, "01S07"},
        {"{ts '2020-01-31 10:11:12'}", SQL_C_TYPE_TIMESTAMP, ""},
        {"10:11:12", SQL_C_TYPE_TIMESTAMP, ""},
        {"yesterday", SQL_C_TYPE_TIMESTAMP, "22018"},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(Convert(Text(c.text), c.cType, 0).state, c.state) << c.text;
    }
}

TEST(SqlToCTest, IntervalsIntoIntervalStructures) {
    const Value ds = Typed(TDW_SQL_INTERVAL_DAY_TO_SECOND, TDWDaySecondInterval(3, 4, 5, 6, 500000000, true), "ds");
    // Precision 6 asks for microseconds, so the stored 500000000 nanoseconds become 500000. The
    // sign goes into interval_sign, and the fields themselves are unsigned.
    Out o = Convert(ds, SQL_C_INTERVAL_DAY_TO_SECOND, 0, 0, {}, true, 6);
    EXPECT_EQ(o.state, "");
    auto iv = As<SQL_INTERVAL_STRUCT>(o);
    EXPECT_EQ(iv.interval_type, SQL_IS_DAY_TO_SECOND);
    EXPECT_EQ(iv.interval_sign, SQL_TRUE);
    EXPECT_EQ(iv.intval.day_second.day, 3u);
    EXPECT_EQ(iv.intval.day_second.second, 6u);
    EXPECT_EQ(iv.intval.day_second.fraction, 500000u);

    // Without a precision the fraction counts microseconds, the default for interval seconds.
    Out defaultPrecision = Convert(ds, SQL_C_INTERVAL_DAY_TO_SECOND, 0);
    EXPECT_EQ(defaultPrecision.state, "");
    EXPECT_EQ(As<SQL_INTERVAL_STRUCT>(defaultPrecision).intval.day_second.fraction, 500000u);
    Out milli = Convert(ds, SQL_C_INTERVAL_MINUTE_TO_SECOND, 0, 0, {}, true, 3);
    // Units above the leading field of the target fold into it: 3 days, 4 hours and 5 minutes are
    // 4320 + 240 + 5 = 4565 minutes.
    EXPECT_EQ(As<SQL_INTERVAL_STRUCT>(milli).intval.day_second.minute, 4 * 60 + 5 + 3 * 24 * 60u);
    EXPECT_EQ(As<SQL_INTERVAL_STRUCT>(milli).intval.day_second.fraction, 500u);

    Out hours = Convert(ds, SQL_C_INTERVAL_HOUR, 0);
    EXPECT_EQ(hours.state, "01S07");
    // 3 * 24 + 4 = 76 hours; the remaining 5 minutes and 6.5 seconds are lost, which is why the
    // state above is 01S07.
    EXPECT_EQ(As<SQL_INTERVAL_STRUCT>(hours).intval.day_second.hour, 76u);
    EXPECT_EQ(Convert(ds, SQL_C_INTERVAL_YEAR, 0).state, "07006");
    EXPECT_EQ(Convert(ds, SQL_C_SLONG, 0).state, "07006");

    const Value ym = Typed(TDW_SQL_INTERVAL_YEAR_TO_MONTH, TDWYearMonthInterval(1, 2), "ym");
    // One year and two months are 12 + 2 = 14 months. Into years alone the two months are lost,
    // hence the warning below.
    EXPECT_EQ(As<SQL_INTERVAL_STRUCT>(Convert(ym, SQL_C_INTERVAL_MONTH, 0)).intval.year_month.month, 14u);
    EXPECT_EQ(Convert(ym, SQL_C_INTERVAL_YEAR, 0).state, "01S07");

    // Leading precision of the target.
    CellTarget t;
    SQL_INTERVAL_STRUCT s;
    // The target is built by hand because Convert has no argument for the leading precision. Both
    // length pointers stay at their defaults.
    t.data = &s;
    t.leadingPrecision = 2;
    SqlData big(TDW_SQL_INTERVAL_DAY_TO_SECOND);
    // 100 days need three digits and the target allows two. This must fail with an overflow, since
    // cutting the leading field would change the value.
    big.Set(TDWDaySecondInterval(100, 0, 0, 0));
    EXPECT_EQ(FindColumnConverter(TDW_SQL_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_DAY)->ConvertCell(big, t, 0, {}).status,
              ConvStatus::IntervalOverflow);

    EXPECT_EQ(As<SQL_INTERVAL_STRUCT>(Convert(Text("-1-02"), SQL_C_INTERVAL_YEAR_TO_MONTH, 0)).intval.year_month.month,
              2u);
    // Months after a year field run from 0 to 11, so 13 makes the text invalid.
    EXPECT_EQ(Convert(Text("1-13"), SQL_C_INTERVAL_YEAR_TO_MONTH, 0).state, "22018");
    EXPECT_EQ(As<SQL_INTERVAL_STRUCT>(Convert(Int(90), SQL_C_INTERVAL_MINUTE, 0)).intval.day_second.minute, 90u);
    EXPECT_EQ(Convert(Dec("1.5"), SQL_C_INTERVAL_DAY, 0).state, "01S07");
}

TEST(SqlToCTest, BinaryAndGuid) {
    // Binary output of an integer is its four bytes in the machine's own order, so reading them
    // back as int32_t gives the same number.
    EXPECT_EQ(As<int32_t>(Convert(Int(0x01020304), SQL_C_BINARY, 4)), 0x01020304);
    // A number cannot be delivered in part, so a buffer one byte short is an error here, not a
    // truncation.
    EXPECT_EQ(Convert(Int(1), SQL_C_BINARY, 3).state, "22003");
    EXPECT_EQ(Convert(Text("abc"), SQL_C_BINARY, 10).indicator, 3);
    EXPECT_EQ(Convert(Bytes("x"), SQL_C_SLONG, 0).state, "07006");
    Out g = Convert(Text("6f9619ff-8b86-d011-b42d-00cf4fc964ff"), SQL_C_GUID, 0);
    EXPECT_EQ(g.state, "");
    EXPECT_EQ(As<SQLGUID>(g).Data1, 0x6f9619ffu);
    EXPECT_EQ(As<SQLGUID>(g).Data4[7], 0xff);
    // The last group has 11 hex digits where a GUID needs 12.
    EXPECT_EQ(Convert(Text("6f9619ff-8b86-d011-b42d-00cf4fc964f"), SQL_C_GUID, 0).state, "22018");
}

TEST(SqlToCTest, NullNeedsAnIndicator) {
    for (TDWType t : {TDW_SQL_VARCHAR, TDW_SQL_SINTEGER, TDW_SQL_TYPE_TIMESTAMP, TDW_SQL_DECIMAL}) {
        Out with = Convert(Null(t), SQL_C_CHAR, 10);
        EXPECT_EQ(with.state, "");
        EXPECT_EQ(with.indicator, SQL_NULL_DATA);
        EXPECT_EQ(with.buffer[0], 0xEE);  // the buffer is not touched
        Out without = Convert(Null(t), SQL_C_CHAR, 10, 0, {}, false);
        // With no indicator there is no way to tell the application about the NULL, so the call
        // has to fail.
        EXPECT_EQ(without.state, "22002");
    }
    // A separate indicator gets 0 and the octet length pointer the length.
    SqlData d(TDW_SQL_VARCHAR);
    d.SetData("abc", 3);
    char buf[8];
    // Both start at -1, so the 0 and the 3 checked below must have been written by the conversion.
    SQLLEN ind = -1, oct = -1;
    CellTarget t;
    t.data = buf;
    t.bufferLength = sizeof(buf);
    t.indicator = &ind;
    t.octetLength = &oct;
    FindColumnConverter(TDW_SQL_VARCHAR, SQL_C_CHAR)->ConvertCell(d, t, 0, {});
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(oct, 3);
}

TEST(SqlToCTest, EveryProducedTypeReachesItsDefaultAndTextTypes) {
    const TDWType produced[] = {TDW_SQL_VARCHAR, TDW_SQL_WVARCHAR, TDW_SQL_BIT, TDW_SQL_BINARY, TDW_SQL_VARBINARY,
                                TDW_SQL_DECIMAL, TDW_SQL_SINTEGER, TDW_SQL_SBIGINT, TDW_SQL_REAL, TDW_SQL_DOUBLE,
                                TDW_SQL_TYPE_DATE, TDW_SQL_TYPE_TIME, TDW_SQL_TYPE_TIMESTAMP,
                                TDW_SQL_INTERVAL_DAY_TO_SECOND, TDW_SQL_INTERVAL_YEAR_TO_MONTH};
    for (TDWType t : produced) {
        // A null converter for one of these pairs would make the driver refuse a column it
        // produces itself, whatever the data.
        for (int16_t c : {SQL_C_DEFAULT, SQL_C_CHAR, SQL_C_WCHAR}) {
            EXPECT_NE(FindColumnConverter(t, c), nullptr) << t << " " << c;
        }
    }
    EXPECT_EQ(FindColumnConverter(TDW_SQL_VARCHAR, 1234), nullptr);
    // 0 is the answer for a C type that is not known.
    EXPECT_EQ(ResolveCType(TDW_SQL_VARCHAR, 1234), 0);
    EXPECT_EQ(ResolveCType(TDW_SQL_SBIGINT, SQL_C_DEFAULT), SQL_C_SBIGINT);
    // A decimal has text as its default C type, so an application that asks for SQL_C_DEFAULT
    // needs a buffer for characters.
    EXPECT_EQ(ResolveCType(TDW_SQL_DECIMAL, SQL_C_DEFAULT), SQL_C_CHAR);
}

// ---- column blocks ----

TEST(SqlToCBlockTest, ColumnWiseAndRowWiseGiveTheSameValues) {
    const int32_t values[] = {7, 0, -9};
    // The NULL cell still points at a value; kNullCellLength alone marks it as NULL.
    const Simba::DSI::BulkCell cells[] = {{&values[0], 4}, {&values[1], kNullCellLength}, {&values[2], 4}};
    const ColumnConverter* conv = FindColumnConverter(TDW_SQL_SINTEGER, SQL_C_SBIGINT);
    ASSERT_NE(conv, nullptr);

    // Column-wise.
    int64_t data[3] = {0, 0, 0};
    SQLLEN ind[3] = {-1, -1, -1};
    BlockTarget col;
    col.data = reinterpret_cast<char*>(data);
    col.dataStride = ColumnElementSize(SQL_C_SBIGINT, 0);
    // Both pointers share one array. lengthStride keeps its default, and the checks below show
    // that the entries then lie next to each other.
    col.indicator = col.octetLength = ind;
    ConvStatus st[3];
    conv->ConvertBlock(cells, 3, col, {}, st);
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(data[2], -9);
    EXPECT_EQ(ind[0], 8);
    EXPECT_EQ(ind[1], SQL_NULL_DATA);

    // Row-wise: a struct per row with the value and its indicator.
    struct Row {
        char pad;
        int64_t value;
        SQLLEN ind;
    } rows[3] = {};
    BlockTarget row;
    row.data = reinterpret_cast<char*>(&rows[0].value);
    row.dataStride = sizeof(Row);
    row.indicator = row.octetLength = &rows[0].ind;
    row.lengthStride = sizeof(Row);
    conv->ConvertBlock(cells, 3, row, {}, st);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].ind, ind[i]);
        // The value of a NULL row is not compared, as only the indicator carries meaning there.
        if (ind[i] != SQL_NULL_DATA) {
            EXPECT_EQ(rows[i].value, data[i]);
        }
    }
}

TEST(SqlToCBlockTest, EachRowGetsItsOwnStatus) {
    // Text cells point into one buffer, as result text does.
    const std::string text = "shortmuch too longNULL";
    // The cells are cut from the text without terminators: 5 characters, then 13, then 4 from
    // position 5 + 13 = 18. A converter that read past a cell's length would run into its
    // neighbour.
    const Simba::DSI::BulkCell cells[] = {
        {text.data(), 5}, {text.data() + 5, 13}, {nullptr, kNullCellLength}, {text.data() + 18, 4}};
    char data[4][8];
    SQLLEN ind[4];
    BlockTarget t;
    t.data = &data[0][0];
    t.bufferLength = 8;
    // The stride must equal the row width of data, 8 bytes, or later rows would land in the wrong
    // place.
    t.dataStride = ColumnElementSize(SQL_C_CHAR, 8);
    t.indicator = t.octetLength = ind;
    ConvStatus st[4];
    FindColumnConverter(TDW_SQL_VARCHAR, SQL_C_CHAR)->ConvertBlock(cells, 4, t, {}, st);
    EXPECT_EQ(st[0], ConvStatus::Ok);
    EXPECT_EQ(st[1], ConvStatus::Truncated);
    EXPECT_EQ(st[2], ConvStatus::Ok);
    EXPECT_EQ(st[3], ConvStatus::Ok);
    // Seven characters and the terminator fill the 8 bytes, while the indicator below still gives
    // the full 13.
    EXPECT_STREQ(data[1], "much to");
    EXPECT_EQ(ind[1], 13);
    EXPECT_EQ(ind[2], SQL_NULL_DATA);
    EXPECT_STREQ(data[3], "NULL");  // the text NULL is a value

    // Without indicators only the NULL row fails; a bad cell fails only its row.
    const Simba::DSI::BulkCell nums[] = {{"12", 2}, {"x", 1}, {nullptr, kNullCellLength}, {"3", 1}};
    int32_t out[4] = {0, 0, 0, 0};
    BlockTarget n;
    n.data = reinterpret_cast<char*>(out);
    n.dataStride = sizeof(int32_t);
    // st is used again, and all four entries are overwritten by this call.
    FindColumnConverter(TDW_SQL_VARCHAR, SQL_C_SLONG)->ConvertBlock(nums, 4, n, {}, st);
    EXPECT_EQ(st[0], ConvStatus::Ok);
    EXPECT_EQ(st[1], ConvStatus::InvalidCharValue);
    EXPECT_EQ(st[2], ConvStatus::IndicatorRequired);
    EXPECT_EQ(st[3], ConvStatus::Ok);
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[3], 3);
}

}  // namespace

namespace {

// The block form must give exactly what the cell form gives, cell by cell, for every kind of
// value the driver produces (including NULL), into every C type those values commonly reach.
TEST(SqlToCBlockTest, BlockEqualsCellForEveryProducedType) {
    std::vector<Value> values = {
        Text("12.5"), Text(""), Text("h\xc3\xa9llo w\xc3\xb6rld, a longer text"), WText(u"wide \u00e9"),
        Bit(1), Bytes(std::string("\x00\x01\xfe", 3)), Dec("-1234.5678"), Int(-77), Big(1234567890123LL),
        Typed(TDW_SQL_REAL, 2.5f, "real"), Dbl(-0.125),
        Typed(TDW_SQL_TYPE_DATE, TDWDate(2021, 6, 30), "date"),
        Typed(TDW_SQL_TYPE_TIME, TDWTime(23, 59, 58, 250000000), "time"),
        Typed(TDW_SQL_TYPE_TIMESTAMP, TDWTimestamp(2021, 6, 30, 23, 59, 58, 123456789), "ts"),
        Typed(TDW_SQL_INTERVAL_DAY_TO_SECOND, TDWDaySecondInterval(1, 2, 3, 4, 5000000, true), "ds"),
        Typed(TDW_SQL_INTERVAL_YEAR_TO_MONTH, TDWYearMonthInterval(3, 11), "ym"),
    };
    const int16_t cTypes[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_DEFAULT, SQL_C_SLONG, SQL_C_DOUBLE,
                              SQL_C_NUMERIC, SQL_C_TYPE_TIMESTAMP, SQL_C_BIT};
    // 8 bytes force truncation or errors for the longer values, and 64 bytes hold all of them, so
    // both paths are compared.
    const SQLLEN lengths[] = {8, 64};
    for (const auto& v : values) {
        SqlData a(v.type), b(v.type), n(v.type);
        v.fill(a);
        v.fill(b);
        n.SetNull(true);
        // The outer cells point into a and b, which therefore have to live until the conversions
        // of this round are done. The NULL between them checks that the row after it is still
        // placed correctly.
        const Simba::DSI::BulkCell cells[] = {
            {a.AsCellRef().data, a.AsCellRef().length}, {nullptr, kNullCellLength}, {b.AsCellRef().data, b.AsCellRef().length}};
        for (int16_t c : cTypes) {
            const ColumnConverter* conv = FindColumnConverter(v.type, c);
            // Not every pair of types has a conversion, and for those there are no two forms to
            // compare.
            if (!conv) continue;
            for (SQLLEN len : lengths) {
                SCOPED_TRACE(v.label + " -> C type " + std::to_string(c) + " buffer " + std::to_string(len));
                // The size comes from the converter's own C type, because c may be SQL_C_DEFAULT,
                // which has no size of its own.
                const std::size_t elem = ColumnElementSize(conv->GetCType(), len);
                // Both buffers start with the same filling, so the byte comparison also catches a
                // form that writes beyond what the other one writes.
                std::vector<char> blockData(elem * 3, 0x55), cellData(elem, 0x55);
                SQLLEN blockInd[3] = {0, 0, 0};
                BlockTarget bt;
                bt.data = blockData.data();
                bt.bufferLength = len;
                bt.dataStride = elem;
                bt.indicator = bt.octetLength = blockInd;
                bt.precision = 10;
                bt.scale = 2;
                ConvStatus st[3];
                conv->ConvertBlock(cells, 3, bt, {}, st);
                for (int row = 0; row < 3; ++row) {
                    // Each row of the block has its own element, but the cell buffer is shared by
                    // all three rows. Without the reset, bytes left from the row before would look
                    // like a difference.
                    std::fill(cellData.begin(), cellData.end(), 0x55);
                    SQLLEN ind = 0;
                    CellTarget ct;
                    ct.data = cellData.data();
                    ct.bufferLength = len;
                    ct.indicator = ct.octetLength = &ind;
                    ct.precision = 10;
                    ct.scale = 2;
                    const CellResult r = conv->ConvertCell(CellRef{cells[row].data, cells[row].length}, ct, 0, {});
                    EXPECT_EQ(st[row], r.status) << "row " << row;
                    // After an error the contents of buffer and indicator are not part of the
                    // agreement; the equal status is enough. Warnings such as truncation go on to
                    // the full comparison.
                    if (IsConvError(r.status)) continue;
                    EXPECT_EQ(blockInd[row], ind) << "row " << row;
                    EXPECT_EQ(std::memcmp(blockData.data() + row * elem, cellData.data(), elem), 0) << "row " << row;
                }
            }
        }
    }
}

}  // namespace
