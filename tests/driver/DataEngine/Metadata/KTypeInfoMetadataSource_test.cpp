/*
 * Reads the rows that the type information source gives for a SQL dialect, an ODBC version and a
 * maximum character size, and compares names, type codes and column values. ReadAll steps through
 * the source with Move and copies the cells of each row into a ReadRow, using one helper per cell
 * type; the tests then search or reduce those copies. The source is a forward cursor: a cell can
 * be read after Move has returned true, and CloseCursor must be called before the rows can be read
 * a second time.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "DataEngine/Metadata/KTypeInfoMetadataSource.h"
#include "dsi/DSIStatementExceptions.h"
#include "types/SqlData.h"

using namespace Simba::DSI;
using Simba::Support::SqlData;
using KelvaneODBC::KTypeInfoMetadataSource;

namespace {

// Must differ from every real cell value, and 0 is one of those: the minimum scale is 0 for
// decimal but NULL for varchar.
constexpr int kNull = -999;

// One row of the source, read through GetMetadata the way the kit's filtered result reads it.
struct ReadRow {
    std::string typeName;
    // The tests look values up with operator[], which yields 0 for a tag that ReadAll did not
    // store. A newly checked tag must therefore be added to ReadAll first, or an expected 0 would
    // pass unnoticed.
    std::map<int, int> numbers;  // tag -> value, kNull for NULL
    std::map<int, std::string> texts;
};

int ReadShort(KTypeInfoMetadataSource& src, DSIOutputMetadataColumnTag tag) {
    SqlData d(Simba::Support::TDW_SQL_SSMALLINT);
    src.GetMetadata(tag, &d, 0, -1);
    return d.IsNull() ? kNull : d.Get<int16_t>();
}
int ReadInt(KTypeInfoMetadataSource& src, DSIOutputMetadataColumnTag tag) {
    SqlData d(Simba::Support::TDW_SQL_SINTEGER);
    src.GetMetadata(tag, &d, 0, -1);
    return d.IsNull() ? kNull : d.Get<int32_t>();
}
std::string ReadText(KTypeInfoMetadataSource& src, DSIOutputMetadataColumnTag tag) {
    SqlData d(Simba::Support::TDW_SQL_VARCHAR);
    src.GetMetadata(tag, &d, 0, -1);
    if (d.IsNull()) return "<null>";
    return std::string(static_cast<const char*>(d.GetBuffer()), static_cast<std::size_t>(d.GetLength()));
}

// Begins at the source's current position and leaves it at the end, so rows consumed earlier are
// absent and a second call gives nothing until CloseCursor.
std::vector<ReadRow> ReadAll(KTypeInfoMetadataSource& src) {
    std::vector<ReadRow> rows;
    while (src.Move(DSI_DIR_NEXT, 0)) {
        ReadRow r;
        r.typeName = ReadText(src, DSI_DATA_TYPE_NAME_COLUMN_TAG);
        for (auto tag : {DSI_DATA_TYPE_COLUMN_TAG, DSI_NULLABLE_COLUMN_TAG, DSI_SQL_DATA_TYPE_COLUMN_TAG,
                         DSI_SQL_DATETIME_SUB_COLUMN_TAG, DSI_CASE_SENSITIVE_COLUMN_TAG, DSI_SEARCHABLE_COLUMN_TAG,
                         DSI_UNSIGNED_ATTRIBUTE_COLUMN_TAG, DSI_FIXED_PREC_SCALE_COLUMN_TAG,
                         DSI_AUTO_UNIQUE_COLUMN_TAG, DSI_MINIMUM_SCALE_COLUMN_TAG, DSI_MAXIMUM_SCALE_COLUMN_TAG,
                         DSI_INTERVAL_PRECISION_COLUMN_TAG}) {
            r.numbers[tag] = ReadShort(src, tag);
        }
        // These two are read into 32-bit cells, unlike the 16-bit ones above; a column size of
        // 100000 would not fit into 16 bits.
        r.numbers[DSI_COLUMN_SIZE_COLUMN_TAG] = ReadInt(src, DSI_COLUMN_SIZE_COLUMN_TAG);
        r.numbers[DSI_NUM_PREC_RADIX_COLUMN_TAG] = ReadInt(src, DSI_NUM_PREC_RADIX_COLUMN_TAG);
        for (auto tag : {DSI_LITERAL_PREFIX_COLUMN_TAG, DSI_LITERAL_SUFFIX_COLUMN_TAG, DSI_CREATE_PARAM_COLUMN_TAG,
                         DSI_LOCAL_TYPE_NAME_COLUMN_TAG}) {
            r.texts[tag] = ReadText(src, tag);
        }
        rows.push_back(r);
    }
    return rows;
}

// A list of pairs keeps the row order and the repeated names: "string" or "varchar" occurs once
// with code -9 and once with 12, which a map keyed by name would merge.
std::vector<std::pair<std::string, int>> NamesAndTypes(const std::vector<ReadRow>& rows) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : rows) out.emplace_back(r.typeName, r.numbers.at(DSI_DATA_TYPE_COLUMN_TAG));
    return out;
}

}  // namespace

TEST(KTypeInfoMetadataSource, RowsPerDialectAndOdbcVersion) {
    DSIMetadataRestrictions none;
    using V = std::vector<std::pair<std::string, int>>;
    // The dialect decides names and rows: Hive and Spark share ten rows, while Presto and
    // SQLCOMMAND share fourteen, adding bigint, time and two intervals. The ODBC flag changes the
    // codes of date and timestamp, 91 and 93 when true and 9 and 11 when false.
    struct Case {
        KelvaneODBC::Dialect dialect;
        bool odbc3;
        V expected;
    } cases[] = {
        {KelvaneODBC::DIALECT_HIVE, true,
         V{{"string", -9}, {"boolean", -7}, {"date", 91}, {"int", 4}, {"float", 7}, {"decimal", 3},
           {"binary", -3}, {"double", 8}, {"string", 12}, {"timestamp", 93}}},
        {KelvaneODBC::DIALECT_SPARK, false,
         V{{"string", -9}, {"boolean", -7}, {"date", 9}, {"int", 4}, {"float", 7}, {"decimal", 3},
           {"binary", -3}, {"double", 8}, {"string", 12}, {"timestamp", 11}}},
        {KelvaneODBC::DIALECT_PRESTO, false,
         V{{"varchar", -9}, {"boolean", -7}, {"date", 9}, {"int", 4}, {"float", 7}, {"decimal", 3},
           {"bigint", -5}, {"time", 10}, {"interval year to month", 107}, {"interval day to second", 110},
           {"varbinary", -3}, {"double", 8}, {"varchar", 12}, {"timestamp", 11}}},
        {KelvaneODBC::DIALECT_SQLCOMMAND, true,
         V{{"varchar", -9}, {"boolean", -7}, {"date", 91}, {"int", 4}, {"float", 7}, {"decimal", 3},
           {"bigint", -5}, {"time", 10}, {"interval year to month", 107}, {"interval day to second", 110},
           {"varbinary", -3}, {"double", 8}, {"varchar", 12}, {"timestamp", 93}}},
    };
    for (const auto& c : cases) {
        KTypeInfoMetadataSource src(none, c.dialect, c.odbc3, 100000);
        EXPECT_EQ(NamesAndTypes(ReadAll(src)), c.expected) << "dialect " << c.dialect << " odbc3 " << c.odbc3;
    }
}

TEST(KTypeInfoMetadataSource, ColumnValuesOfCharacterDecimalTimestampAndIntervalRows) {
    KTypeInfoMetadataSource src({}, KelvaneODBC::DIALECT_PRESTO, true, 100000);
    auto rows = ReadAll(src);
    // Searches by type code, since the name "varchar" is not unique. A missing code records a
    // failure and returns an empty row, so the test carries on and later lookups in that row give
    // 0 or an empty text.
    auto find = [&rows](int type) {
        for (const auto& r : rows)
            if (r.numbers.at(DSI_DATA_TYPE_COLUMN_TAG) == type) return r;
        ADD_FAILURE() << "no row for " << type;
        return ReadRow{};
    };

    ReadRow varchar = find(12);
    // The maximum character size passed to the constructor comes back as the column size.
    EXPECT_EQ(varchar.numbers[DSI_COLUMN_SIZE_COLUMN_TAG], 100000);
    EXPECT_EQ(varchar.texts[DSI_LITERAL_PREFIX_COLUMN_TAG], "'");
    EXPECT_EQ(varchar.texts[DSI_LITERAL_SUFFIX_COLUMN_TAG], "'");
    EXPECT_EQ(varchar.texts[DSI_CREATE_PARAM_COLUMN_TAG], "max length");
    EXPECT_EQ(varchar.numbers[DSI_CASE_SENSITIVE_COLUMN_TAG], 1);
    EXPECT_EQ(varchar.numbers[DSI_SEARCHABLE_COLUMN_TAG], 3);
    // Numeric attributes are NULL on a character row, not 0; the decimal row below has a real 0
    // for the unsigned attribute and the minimum scale.
    EXPECT_EQ(varchar.numbers[DSI_UNSIGNED_ATTRIBUTE_COLUMN_TAG], kNull);
    EXPECT_EQ(varchar.numbers[DSI_MINIMUM_SCALE_COLUMN_TAG], kNull);
    EXPECT_EQ(varchar.numbers[DSI_NUM_PREC_RADIX_COLUMN_TAG], kNull);
    EXPECT_EQ(varchar.texts[DSI_LOCAL_TYPE_NAME_COLUMN_TAG], "varchar");

    ReadRow dec = find(3);
    EXPECT_EQ(dec.numbers[DSI_COLUMN_SIZE_COLUMN_TAG], 0);
    EXPECT_EQ(dec.numbers[DSI_NUM_PREC_RADIX_COLUMN_TAG], 10);
    EXPECT_EQ(dec.numbers[DSI_MINIMUM_SCALE_COLUMN_TAG], 0);
    EXPECT_EQ(dec.numbers[DSI_MAXIMUM_SCALE_COLUMN_TAG], 10);
    EXPECT_EQ(dec.numbers[DSI_UNSIGNED_ATTRIBUTE_COLUMN_TAG], 0);
    EXPECT_EQ(dec.numbers[DSI_AUTO_UNIQUE_COLUMN_TAG], kNull);
    EXPECT_EQ(dec.texts[DSI_LITERAL_PREFIX_COLUMN_TAG], "<null>");

    ReadRow ts = find(93);
    EXPECT_EQ(ts.numbers[DSI_COLUMN_SIZE_COLUMN_TAG], 29);
    EXPECT_EQ(ts.numbers[DSI_MINIMUM_SCALE_COLUMN_TAG], 9);
    EXPECT_EQ(ts.numbers[DSI_MAXIMUM_SCALE_COLUMN_TAG], 9);
    // In ODBC the concise code 93 splits into the general datetime type 9 and the subcode 3; date,
    // 91, has subcode 1 in the same way.
    EXPECT_EQ(ts.numbers[DSI_SQL_DATA_TYPE_COLUMN_TAG], 9);
    EXPECT_EQ(ts.numbers[DSI_SQL_DATETIME_SUB_COLUMN_TAG], 3);

    ReadRow ym = find(107);
    // Intervals split likewise, into the general type 10 and a subcode that is the concise code
    // less 100: 107 gives 7 and 110 gives 10.
    EXPECT_EQ(ym.numbers[DSI_SQL_DATA_TYPE_COLUMN_TAG], 10);
    EXPECT_EQ(ym.numbers[DSI_SQL_DATETIME_SUB_COLUMN_TAG], 7);
    EXPECT_EQ(ym.numbers[DSI_COLUMN_SIZE_COLUMN_TAG], 5);
    EXPECT_EQ(find(110).numbers[DSI_SQL_DATETIME_SUB_COLUMN_TAG], 10);
    EXPECT_EQ(find(7).numbers[DSI_NUM_PREC_RADIX_COLUMN_TAG], 2);
    EXPECT_EQ(find(7).numbers[DSI_COLUMN_SIZE_COLUMN_TAG], 24);
    EXPECT_EQ(find(8).numbers[DSI_COLUMN_SIZE_COLUMN_TAG], 53);
    EXPECT_EQ(find(-5).numbers[DSI_COLUMN_SIZE_COLUMN_TAG], 19);
    EXPECT_EQ(find(91).numbers[DSI_SQL_DATETIME_SUB_COLUMN_TAG], 1);
    EXPECT_EQ(find(91).numbers[DSI_INTERVAL_PRECISION_COLUMN_TAG], kNull);
}

TEST(KTypeInfoMetadataSource, HugeMaxCharSizeIsCappedAndCloseCursorRewinds) {
    // 2 to the power 40 does not fit a 32-bit column size, and keeping its low 32 bits would give
    // 0; the expected result is the largest signed 32-bit value. The ULL suffix is needed because
    // shifting a 32-bit int by 40 is undefined.
    KTypeInfoMetadataSource src({}, KelvaneODBC::DIALECT_HIVE, true, 1ULL << 40);
    ASSERT_TRUE(src.Move(DSI_DIR_NEXT, 0));
    EXPECT_EQ(ReadInt(src, DSI_COLUMN_SIZE_COLUMN_TAG), 2147483647);
    auto first = ReadAll(src);
    EXPECT_EQ(first.size(), 9u);  // the first row was consumed above
    EXPECT_FALSE(src.Move(DSI_DIR_NEXT, 0));
    src.CloseCursor();
    EXPECT_EQ(ReadAll(src).size(), 10u);
    src.CloseCursor();
    // Makes a row current, so the exception below is about the unsupported column and not about a
    // missing row.
    ASSERT_TRUE(src.Move(DSI_DIR_NEXT, 0));
    EXPECT_THROW(ReadShort(src, DSI_TABLE_NAME_COLUMN_TAG), BadColumnException);
}
