// Parameter values: application C data into the parameter's SQL type, checked, then written as the
// canonical text the statement text is built from. A value that is not valid for its SQL type never
// gets that far.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conv/ParameterConverter.h"
#include "types/BadDefaultParamException.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"
#include "types/TypeConverter.h"

using namespace Simba::Support;

namespace {

// A C value owned by the test case.
struct CValue {
    int16_t cType;
    std::vector<unsigned char> bytes;
    // Byte count of the value without its terminator, or one of the ODBC markers SQL_NTS and
    // SQL_NULL_DATA.
    SQLLEN length;
    std::string label;
};

// The explicit length lets zero bytes inside the text reach the converter, which the cases with
// "42\0\0" and "4\0 OR 1=1" depend on.
CValue Chars(const std::string& s) {
    std::vector<unsigned char> b(s.begin(), s.end());
    b.push_back(0);  // never an empty buffer: an empty value still has a pointer
    return {SQL_C_CHAR, b, static_cast<SQLLEN>(s.size()), "'" + s + "'"};
}
// Passes SQL_NTS in place of a length, so the converter has to find the end from the zero byte
// appended here.
CValue CharsNts(const std::string& s) {
    std::vector<unsigned char> b(s.begin(), s.end());
    b.push_back(0);
    return {SQL_C_CHAR, b, SQL_NTS, "nts '" + s + "'"};
}
// The length counts bytes, two per UTF-16 unit. The two extra zero bytes form the terminator that
// the SQL_NTS form needs.
CValue WChars(const std::u16string& s, bool nts = false) {
    std::vector<unsigned char> b(s.size() * 2 + 2, 0);
    for (std::size_t i = 0; i < s.size(); ++i) std::memcpy(&b[2 * i], &s[i], 2);
    return {SQL_C_WCHAR, b, nts ? SQL_NTS : static_cast<SQLLEN>(s.size() * 2), "wide"};
}
// Copies the object representation of v, so T must be the exact C type that cType names; the
// converter sees nothing but the bytes.
template <class T>
CValue Fixed(int16_t cType, const T& v, const std::string& label) {
    std::vector<unsigned char> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return {cType, b, static_cast<SQLLEN>(sizeof(T)), label};
}
CValue Raw(const std::string& s) {
    return {SQL_C_BINARY, std::vector<unsigned char>(s.begin(), s.end()), static_cast<SQLLEN>(s.size()), "binary"};
}

// Zero in precision, scale or leading means "keep what the metadata factory chose", because Bind
// skips the setter for it.
struct Target {
    int16_t sqlType;
    int16_t precision = 0;
    int16_t scale = 0;
    uint32_t leading = 0;
};

// state is empty on success. text and isNull are filled in only then and keep their defaults after
// a failure.
struct Result {
    std::string state;
    std::string text;
    bool isNull = false;
};

// Runs one value through the whole path: metadata for the SQL type, conversion into a SqlData,
// then the canonical text. meta is declared before out, so it is still alive when out is
// destroyed.
Result Bind(const CValue& v, const Target& tg, ConvContext ctx = {}, int16_t cPrecision = 0) {
    auto meta = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(tg.sqlType);
    if (tg.precision) meta->SetPrecision(tg.precision);
    if (tg.scale) meta->SetScale(tg.scale);
    if (tg.leading) meta->SetIntervalLeadingPrecision(tg.leading);
    SqlData out(meta.get());
    ParamSource src;
    src.cType = v.cType;
    src.data = v.bytes.data();
    src.length = v.length;
    src.precision = cPrecision;
    Result r;
    const ConvStatus st = ConvertParameter(src, *meta, out, ctx);
    r.state = SqlStateForConvStatus(st);
    // The output is read after a full success only, so a rejected value never yields text here.
    if (st == ConvStatus::Ok) {
        r.isNull = out.IsNull();
        r.text = TypeConverter::ConvertToString(out);
    }
    return r;
}

struct Case {
    CValue value;
    Target target;
    std::string state;
    std::string text;
};

void RunTable(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.label + " as SQL type " + std::to_string(c.target.sqlType));
        const Result r = Bind(c.value, c.target);
        EXPECT_EQ(r.state, c.state);
        // Rows that expect an error carry an empty text as a placeholder, which is not compared.
        if (c.state.empty()) {
            EXPECT_EQ(r.text, c.text);
        }
    }
}

// Three kinds of refusal are kept apart: 22018 for text that is not a number, 22001 for a fraction
// that would be lost, 22003 for a value out of range. So 4.5 fails for an integer while 4.0 gives
// 4. 123.4 does not fit NUMERIC(4,2), which leaves two digits before the point. Zero bytes at the
// end are tolerated, but text after a zero byte is not.
TEST(ParameterTest, TextBoundToNumbersMustBeANumber) {
    RunTable({
        {Chars("42"), {SQL_INTEGER}, "", "42"},
        {Chars(" -42 "), {SQL_INTEGER}, "", "-42"},
        {Chars("1 OR 1=1"), {SQL_INTEGER}, "22018", ""},
        {Chars("1; DROP TABLE t"), {SQL_BIGINT}, "22018", ""},
        {Chars("0x41"), {SQL_INTEGER}, "22018", ""},
        {Chars(""), {SQL_INTEGER}, "22018", ""},
        {Chars("4.5"), {SQL_INTEGER}, "22001", ""},
        {Chars("4.0"), {SQL_INTEGER}, "", "4"},
        {Chars(std::string("42\0\0", 4)), {SQL_INTEGER}, "", "42"},
        {Chars(std::string("4\0 OR 1=1", 9)), {SQL_INTEGER}, "22018", ""},
        {Chars("99999999999"), {SQL_INTEGER}, "22003", ""},
        {Chars("1e2"), {SQL_BIGINT}, "", "100"},
        {Chars("300"), {SQL_TINYINT}, "22003", ""},
        {Chars("12.345"), {SQL_DECIMAL, 10, 3}, "", "12.345"},
        {Chars("12.345"), {SQL_DECIMAL, 10, 2}, "22001", ""},
        {Chars("123.4"), {SQL_NUMERIC, 4, 2}, "22003", ""},
        {Chars("1.5"), {SQL_DOUBLE}, "", "1.5"},
        {Chars("abc"), {SQL_DOUBLE}, "22018", ""},
        {Chars("NaN"), {SQL_DOUBLE}, "22003", ""},
        {Chars("1e39"), {SQL_REAL}, "22003", ""},
        {Chars("0.1"), {SQL_REAL}, "", "0.1"},
        {Chars("1"), {SQL_BIT}, "", "1"},
        {Chars("2"), {SQL_BIT}, "22003", ""},
        {Chars("0.5"), {SQL_BIT}, "22001", ""},
        {Chars("true"), {SQL_BIT}, "22018", ""},
        {WChars(u"123"), {SQL_INTEGER}, "", "123"},
        {WChars(u"1\u00a0OR 1=1"), {SQL_INTEGER}, "22018", ""},
    });
}

// A date target accepts a time part only if it is midnight: 00:00:00 passes and 10:00:00 gives
// 22008. With a leading precision of 2, an interval of 100 days has one digit too many and gives
// 22015. Accepted values come out normalized, such as -1-02 as -1-2 and the GUID in lower case.
TEST(ParameterTest, TextBoundToOtherTypesMustBeALiteralOfThatType) {
    RunTable({
        {Chars("2020-01-31"), {SQL_TYPE_DATE}, "", "2020-01-31"},
        {Chars("{d '2020-01-31'}"), {SQL_TYPE_DATE}, "", "2020-01-31"},
        {Chars("2020-01-31'; DROP TABLE t; --"), {SQL_TYPE_DATE}, "22018", ""},
        {Chars("2020-01-31 10:00:00"), {SQL_TYPE_DATE}, "22008", ""},
        {Chars("2020-01-31 00:00:00"), {SQL_TYPE_DATE}, "", "2020-01-31"},
        {Chars("2020-01-31 10:00:00.5"), {SQL_TYPE_TIMESTAMP}, "", "2020-01-31 10:00:00.5"},
        {Chars("2020-01-31"), {SQL_TYPE_TIMESTAMP}, "", "2020-01-31 00:00:00"},
        {Chars("{d '2020-01-31'}"), {SQL_TYPE_TIMESTAMP}, "", "2020-01-31 00:00:00"},
        {Chars("10:11:12"), {SQL_TYPE_TIME}, "", "10:11:12"},
        {Chars("25:00:00"), {SQL_TYPE_TIME}, "22018", ""},
        {Chars("DEADBEEF"), {SQL_VARBINARY}, "", "DEADBEEF"},
        {Chars("deadbee"), {SQL_VARBINARY}, "22018", ""},
        {Chars("' OR 1=1 --"), {SQL_VARBINARY}, "22018", ""},
        {Chars("-1-02"), {SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, 9}, "", "-1-2"},
        {Chars("3 04:05:06.5"), {SQL_INTERVAL_DAY_TO_SECOND, 6, 0, 9}, "", "3 04:05:06.5"},
        {Chars("100 00:00:00"), {SQL_INTERVAL_DAY_TO_SECOND, 6, 0, 2}, "22015", ""},
        {Chars("5 OR 1=1"), {SQL_INTERVAL_DAY, 0, 0, 9}, "22018", ""},
        {Chars("6F9619FF-8B86-D011-B42D-00CF4FC964FF"), {SQL_GUID}, "", "6f9619ff-8b86-d011-b42d-00cf4fc964ff"},
        {Chars("not a guid"), {SQL_GUID}, "22018", ""},
    });
}

// Quotes, backslashes and parameter marks must come through unchanged, since nothing is escaped at
// this stage. An invalid UTF-8 byte is replaced by U+FFFD, not refused.
TEST(ParameterTest, TextIntoCharacterTypesKeepsEveryCharacter) {
    RunTable({
        {Chars("O'Brien \\ ? $1"), {SQL_VARCHAR}, "", "O'Brien \\ ? $1"},
        {CharsNts("nts text"), {SQL_VARCHAR}, "", "nts text"},
        {Chars("h\xc3\xa9"), {SQL_WVARCHAR}, "", "h\xc3\xa9"},
        {WChars(u"h\u00e9 \U0001F600"), {SQL_VARCHAR}, "", "h\xc3\xa9 \xf0\x9f\x98\x80"},
        {WChars(u"nts", true), {SQL_WLONGVARCHAR}, "", "nts"},
        {Chars("bad \xff"), {SQL_VARCHAR}, "", "bad \xef\xbf\xbd"},
    });
    // The same kind of narrow input is now read as CP1252, where E9 is é and 80 is the euro sign;
    // neither would be valid UTF-8 on its own.
    ConvContext cp1252;
    cp1252.narrowEncoding = NarrowEncoding::CP1252;
    EXPECT_EQ(Bind(Chars("caf\xe9 \x80"), {SQL_VARCHAR}, cp1252).text, "caf\xc3\xa9 \xe2\x82\xac");
}

TEST(ParameterTest, CNumbersDatesAndStructures) {
    SQL_NUMERIC_STRUCT num{};
    num.precision = 5;
    num.scale = 2;
    // Sign 0 means negative in SQL_NUMERIC_STRUCT, so the value is -12345 with scale 2, or
    // -123.45.
    num.sign = 0;
    // val holds the unscaled integer with its lowest byte first: 12345 is 0x3039, stored as 39
    // then 30.
    num.val[0] = 12345 & 0xFF;
    num.val[1] = 12345 >> 8;
    // The timestamp fraction counts nanoseconds, so 500000000 is half a second and prints as .5.
    SQL_TIMESTAMP_STRUCT ts{2020, 1, 31, 12, 0, 0, 500000000};
    // Invalid fields in a structure give 22007, unlike unparsable text, which gives 22018.
    SQL_TIMESTAMP_STRUCT badTs{2020, 2, 30, 0, 0, 0, 0};
    SQL_DATE_STRUCT date{1999, 12, 31};
    SQL_TIME_STRUCT badTime{25, 0, 0};
    SQL_INTERVAL_STRUCT ds{};
    ds.interval_type = SQL_IS_DAY_TO_SECOND;
    // The interval fraction counts microseconds at precision 6, so 500000 is .5. As HOUR TO SECOND
    // the three days fold into the hours, 3 * 24 + 4 = 76; as plain DAY the time part would be
    // lost, hence 22001.
    ds.intval.day_second = {3, 4, 5, 6, 500000};
    SQLGUID guid{0x6f9619ff, 0x8b86, 0xd011, {0xb4, 0x2d, 0x00, 0xcf, 0x4f, 0xc9, 0x64, 0xff}};
    // 07006 marks pairs of types with no conversion at all, such as an integer into a date,
    // whatever the value is. The other error states depend on the value.
    RunTable({
        {Fixed<int32_t>(SQL_C_SLONG, 42, "slong"), {SQL_INTEGER}, "", "42"},
        {Fixed<int32_t>(SQL_C_DEFAULT, 42, "default"), {SQL_INTEGER}, "", "42"},
        {Fixed<int32_t>(SQL_C_LONG, 70000, "long"), {SQL_SMALLINT}, "22003", ""},
        {Fixed<int32_t>(SQL_C_SLONG, 42, "slong"), {SQL_VARCHAR}, "", "42"},
        {Fixed<int32_t>(SQL_C_SLONG, 42, "slong"), {SQL_TYPE_DATE}, "07006", ""},
        {Fixed<int64_t>(SQL_C_SBIGINT, INT64_MAX, "max"), {SQL_INTEGER}, "22003", ""},
        {Fixed<int64_t>(SQL_C_SBIGINT, INT64_MAX, "max"), {SQL_DECIMAL, 19, 0}, "", "9223372036854775807"},
        {Fixed<uint64_t>(SQL_C_UBIGINT, UINT64_MAX, "umax"), {SQL_BIGINT}, "22003", ""},
        {Fixed<double>(SQL_C_DOUBLE, 1.5, "1.5"), {SQL_DOUBLE}, "", "1.5"},
        {Fixed<double>(SQL_C_DOUBLE, 0.1, "0.1"), {SQL_VARCHAR}, "", "0.1"},
        {Fixed<double>(SQL_C_DOUBLE, 1.5, "1.5"), {SQL_INTEGER}, "22001", ""},
        {Fixed<double>(SQL_C_DOUBLE, NAN, "nan"), {SQL_DOUBLE}, "22003", ""},
        {Fixed<double>(SQL_C_DOUBLE, INFINITY, "inf"), {SQL_FLOAT}, "22003", ""},
        {Fixed<double>(SQL_C_DOUBLE, 1e300, "1e300"), {SQL_REAL}, "22003", ""},
        {Fixed<uint8_t>(SQL_C_BIT, 1, "bit"), {SQL_BIT}, "", "1"},
        {Fixed(SQL_C_NUMERIC, num, "numeric"), {SQL_DECIMAL, 10, 2}, "", "-123.45"},
        {Fixed(SQL_C_NUMERIC, num, "numeric"), {SQL_DECIMAL, 10, 1}, "22001", ""},
        {Fixed(SQL_C_TYPE_TIMESTAMP, ts, "ts"), {SQL_TYPE_TIMESTAMP}, "", "2020-01-31 12:00:00.5"},
        {Fixed(SQL_C_TIMESTAMP, ts, "ts"), {SQL_VARCHAR}, "", "2020-01-31 12:00:00.5"},
        {Fixed(SQL_C_TYPE_TIMESTAMP, ts, "ts"), {SQL_TYPE_DATE}, "22008", ""},
        {Fixed(SQL_C_TYPE_TIMESTAMP, badTs, "bad ts"), {SQL_TYPE_TIMESTAMP}, "22007", ""},
        {Fixed(SQL_C_TYPE_DATE, date, "date"), {SQL_TYPE_TIMESTAMP}, "", "1999-12-31 00:00:00"},
        {Fixed(SQL_C_TYPE_DATE, date, "date"), {SQL_TYPE_TIME}, "07006", ""},
        {Fixed(SQL_C_TYPE_TIME, badTime, "bad time"), {SQL_TYPE_TIME}, "22007", ""},
        {Fixed(SQL_C_INTERVAL_DAY_TO_SECOND, ds, "ds"), {SQL_INTERVAL_DAY_TO_SECOND, 6, 0, 9}, "", "3 04:05:06.5"},
        {Fixed(SQL_C_INTERVAL_DAY_TO_SECOND, ds, "ds"), {SQL_INTERVAL_HOUR_TO_SECOND, 6, 0, 9}, "", "76:05:06.5"},
        {Fixed(SQL_C_INTERVAL_DAY_TO_SECOND, ds, "ds"), {SQL_INTERVAL_DAY, 0, 0, 9}, "22001", ""},
        {Fixed<int32_t>(SQL_C_SLONG, 90, "90"), {SQL_INTERVAL_MINUTE, 0, 0, 9}, "", "90"},
        {Fixed(SQL_C_GUID, guid, "guid"), {SQL_GUID}, "", "6f9619ff-8b86-d011-b42d-00cf4fc964ff"},
        {Raw(std::string("\x00\xff", 2)), {SQL_VARBINARY}, "", "00FF"},
        {Raw("bytes \xc3\xa9"), {SQL_VARCHAR}, "", "bytes \xc3\xa9"},
        {Raw("bad \xff"), {SQL_VARCHAR}, "", "bad \xef\xbf\xbd"},
        {Raw("x"), {SQL_INTEGER}, "07006", ""},
    });
}

TEST(ParameterTest, NullAndUnknownTypes) {
    CValue null = Chars("ignored");
    // The data pointer still leads to real text; the length marker alone has to make the value
    // NULL.
    null.length = SQL_NULL_DATA;
    for (int16_t t : {SQL_VARCHAR, SQL_INTEGER, SQL_TYPE_DATE, SQL_DECIMAL}) {
        const Result r = Bind(null, {t});
        EXPECT_EQ(r.state, "");
        EXPECT_TRUE(r.isNull);
        EXPECT_EQ(r.text, "");
    }
    CValue unknown = Chars("1");
    // A C type code that does not exist gives HY003, not the 07006 of a known but unsupported
    // pair.
    unknown.cType = 1234;
    EXPECT_EQ(Bind(unknown, {SQL_INTEGER}).state, "HY003");
    // The predicate decides from the types alone, before there is any value to look at.
    auto meta = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(SQL_INTEGER);
    EXPECT_TRUE(IsParameterConversionAllowed(SQL_C_CHAR, *meta));
    EXPECT_FALSE(IsParameterConversionAllowed(SQL_C_TYPE_DATE, *meta));
}

TEST(ParameterTest, DefaultParameterErrorNamesTheSetAndParameter) {
    try {
        // Set number 2 and parameter number 3 must arrive in that order as message parameters, in
        // decimal text.
        throw Simba::DSI::BadDefaultParamException(101, "DefaultParamNotAllowed", 2, 3);
    } catch (const ErrorException& e) {
        EXPECT_STREQ(e.GetSqlState(), "07S01");
        ASSERT_EQ(e.GetParameters().size(), 2u);
        EXPECT_EQ(e.GetParameters()[0].GetAsUTF8(), "2");
        EXPECT_EQ(e.GetParameters()[1].GetAsUTF8(), "3");
    }
}

}  // namespace
