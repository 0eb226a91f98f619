#include "kelvane/ResultSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ErrorException.h"

using kelvane::ResultSet;
using Rows = std::vector<std::vector<std::string>>;

namespace {

void AddColumns(ResultSet& rs, size_t columns, char delimiter = '\t') {
    for (size_t i = 0; i < columns; ++i) rs.AddColumn("c" + std::to_string(i), "string");
    rs.SetDelimiter(delimiter);
}

Rows Cells(const ResultSet& rs) {
    Rows rows;
    for (size_t r = 0; r < rs.GetRowCount(); ++r) {
        std::vector<std::string> row;
        for (size_t c = 0; c < rs.GetColumnCount(); ++c) row.emplace_back(rs.GetFieldText(r, c));
        rows.push_back(row);
    }
    return rows;
}

struct SplitCase {
    const char* name;
    size_t columns;
    char delimiter;
    std::string text;
    bool final;
    int64_t consumed;
    Rows rows;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ResultSetSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ResultSetSplit, RowsAndConsumedBytes) {
    const SplitCase& c = GetParam();
    ResultSet rs;
    AddColumns(rs, c.columns, c.delimiter);
    std::string text = c.text;
    EXPECT_EQ(rs.AddRows(text, c.final, nullptr), c.consumed);
    EXPECT_EQ(Cells(rs), c.rows);
    EXPECT_EQ(rs.GetBuffer(), c.text);
}

// The same text inside a larger buffer (rows within a reply body) splits the same: bytes around
// the range, line feeds and delimiters among them, take no part, and the buffer is taken whole.
TEST_P(ResultSetSplit, RangeInsideLargerBufferSplitsTheSame) {
    const SplitCase& c = GetParam();
    ResultSet rs;
    AddColumns(rs, c.columns, c.delimiter);
    const std::string before = "{\"x\":\"a\tb\x01\n\",\"results\":\"";
    const std::string after = "\x01\t\n\"}\n";
    std::string buffer = before + c.text + after;
    const std::string whole = buffer;
    EXPECT_EQ(rs.AddRows(buffer, before.size(), c.text.size(), c.final, nullptr), c.consumed);
    EXPECT_EQ(Cells(rs), c.rows);
    EXPECT_EQ(rs.GetBuffer(), whole);
}

const std::string kSoh(1, '\x01');

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultSetSplit,
    ::testing::Values(
        SplitCase{"CrBeforeLfIsLineEnd", 2, '\t', "a\tb\r\nc\td\n", true, 9, {{"a", "b"}, {"c", "d"}}},
        SplitCase{"IncompleteLastLineNotFinal", 2, '\t', "a\tb\r\nc\td", false, 5, {{"a", "b"}}},
        SplitCase{"IncompleteLastLineFinal", 2, '\t', "a\tb\r\nc\td", true, 8, {{"a", "b"}, {"c", "d"}}},
        SplitCase{"NoLineFeedNotFinal", 2, '\t', "a\tb", false, 0, {}},
        SplitCase{"NullMarkerAndEmptyFieldsKept", 3, '\t', "\\N\t\t\n\t\\N\tx\n", true, 11,
                  {{"\\N", "", ""}, {"", "\\N", "x"}}},
        SplitCase{"SohDelimiterTabIsData", 2, '\x01', "a\tb" + kSoh + "c\n", true, 6, {{"a\tb", "c"}}},
        SplitCase{"CrInsideFieldKept", 2, '\t', "a\rb\tc\n", true, 6, {{"a\rb", "c"}}},
        SplitCase{"CrLfEndsAnEmptyLine", 1, '\t', "x\r\n\r\n", true, 5, {{"x"}, {""}}},
        SplitCase{"NoColumnsNoRows", 0, '\t', "a\tb\n", true, 4, {}},
        SplitCase{"SingleColumnManyRows", 1, '\t', "1\n2\n3\n", false, 6, {{"1"}, {"2"}, {"3"}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

struct BadCountCase {
    const char* name;
    std::string text;
    bool final;
};

void PrintTo(const BadCountCase& c, std::ostream* os) { *os << c.name; }

class ResultSetFieldCount : public ::testing::TestWithParam<BadCountCase> {};

// A terminated line with the wrong number of fields must not shift cells, keep cells of the line
// before, or write past the row: the piece is refused and the earlier rows stay intact.
TEST_P(ResultSetFieldCount, WrongCountIsAnErrorAndKeepsEarlierRows) {
    const BadCountCase& c = GetParam();
    ResultSet rs;
    AddColumns(rs, 3);
    std::string first = "a\tb\tc\n";
    rs.AddRows(first, false, nullptr);
    std::string text = c.text;
    try {
        rs.AddRows(text, c.final, nullptr);
        FAIL() << "expected KResultFieldCount";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey(), simba_wstring("KResultFieldCount"));
        EXPECT_STREQ(e.GetSqlState(), "HY000");
    }
    EXPECT_EQ(Cells(rs), (Rows{{"a", "b", "c"}}));
    EXPECT_EQ(rs.GetBuffer(), "a\tb\tc\n");
    EXPECT_EQ(text, c.text);
}

// A bad row inside a larger buffer is refused the same way; the buffer stays with the caller.
TEST_P(ResultSetFieldCount, WrongCountInRangeIsAnErrorAndKeepsEarlierRows) {
    const BadCountCase& c = GetParam();
    ResultSet rs;
    AddColumns(rs, 3);
    std::string first = "a\tb\tc\n";
    rs.AddRows(first, false, nullptr);
    const std::string before = "p\tq\tr\n{";
    std::string buffer = before + c.text + "}";
    const std::string whole = buffer;
    EXPECT_THROW(rs.AddRows(buffer, before.size(), c.text.size(), c.final, nullptr), ErrorException);
    EXPECT_EQ(Cells(rs), (Rows{{"a", "b", "c"}}));
    EXPECT_EQ(buffer, whole);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultSetFieldCount,
                         ::testing::Values(BadCountCase{"Fewer", "x\ty\tz\n1\t2\n", false},
                                           BadCountCase{"More", "1\t2\t3\t4\t5\n", true},
                                           BadCountCase{"EmptyLine", "\n", true},
                                           BadCountCase{"MoreWithCr", "1\t2\t3\t4\r\n", false},
                                           // The unterminated end of the result follows the same rule.
                                           BadCountCase{"FinalShortLastLine", "1\t2\t3\n4", true},
                                           BadCountCase{"FinalLongLastLine", "1\t2\t3\n4\t5\t6\t7", true},
                                           // Past the first 16 bytes, where the split runs on wider loads.
                                           BadCountCase{"LongLineFewer", "aaaaaaaaaaaaaaaaaaaa\tb\n", false}),
                         [](const ::testing::TestParamInfo<BadCountCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ResultSetTest, EmptyTextKeepsBufferAndRows) {
    ResultSet rs;
    AddColumns(rs, 1);
    std::string t = "x\n";
    rs.AddRows(t, true, nullptr);
    std::string empty;
    EXPECT_EQ(rs.AddRows(empty, true, nullptr), 0);
    EXPECT_EQ(rs.GetBuffer(), "x\n");
    EXPECT_EQ(Cells(rs), (Rows{{"x"}}));
}

// The buffer is exchanged, not copied: the caller gets the previous buffer back.
TEST(ResultSetTest, PiecesExchangeBuffersAndContinueAfterIncompleteLine) {
    ResultSet rs;
    AddColumns(rs, 2);
    std::string data = "a\tb\nc\td\ne\tf\n";
    std::string piece = data.substr(0, 7);  // "a\tb\nc\td"
    int64_t used = rs.AddRows(piece, false, nullptr);
    ASSERT_EQ(used, 4);
    EXPECT_TRUE(piece.empty());
    EXPECT_EQ(Cells(rs), (Rows{{"a", "b"}}));
    rs.ClearRows();
    std::string next = data.substr(static_cast<size_t>(used));
    EXPECT_EQ(rs.AddRows(next, false, nullptr), 8);
    EXPECT_EQ(next, "a\tb\nc\td");
    EXPECT_EQ(Cells(rs), (Rows{{"c", "d"}, {"e", "f"}}));
}

TEST(ResultSetTest, RowsAreContiguousFieldReferences) {
    ResultSet rs;
    AddColumns(rs, 2);
    std::string t = "ab\tc\nd\tef\n";
    rs.AddRows(t, true, nullptr);
    ASSERT_EQ(rs.GetRowCount(), 2u);
    const kelvane::FieldRef* row0 = rs.GetRow(0);
    EXPECT_EQ(rs.GetRow(1), row0 + 2);
    EXPECT_EQ(row0[0].offset, 0u);
    EXPECT_EQ(row0[0].length, 2u);
    EXPECT_EQ(row0[3].offset, 7u);
    EXPECT_EQ(row0[3].length, 2u);
}

// A storage range is read into the memory of the previous one: no second buffer beside it.
TEST(ResultSetTest, TakeBufferHandsOverTheCapacityAndClearsTheRows) {
    ResultSet rs;
    AddColumns(rs, 2);
    std::string piece;
    for (int i = 0; i < 1000; ++i) piece += std::to_string(i) + "\tvalue\n";
    const size_t size = piece.size();
    rs.AddRows(piece, true, nullptr);
    std::string next = rs.TakeBuffer();
    EXPECT_TRUE(next.empty());
    EXPECT_GE(next.capacity(), size);
    EXPECT_EQ(rs.GetRowCount(), 0u);
    const char* memory = next.data();
    next = "x\ty\n";
    EXPECT_EQ(next.data(), memory);
    rs.AddRows(next, true, nullptr);
    EXPECT_EQ(rs.GetBuffer().data(), memory);
    EXPECT_EQ(Cells(rs), (Rows{{"x", "y"}}));
}

// Rows of many lengths, so delimiters, CR LF pairs and line ends fall on every position of the
// wide loads and across their edges; the split must equal a plain line-by-line split.
TEST(ResultSetTest, SplitEqualsLineByLineSplitAtEveryAlignment) {
    for (size_t columns : {1u, 3u}) {
        std::string text;
        Rows expected;
        for (size_t r = 0; r < 70; ++r) {
            std::vector<std::string> row;
            for (size_t c = 0; c < columns; ++c) {
                std::string cell((r * 7 + c * 5) % 37, static_cast<char>('a' + (r + c) % 26));
                if (r % 11 == 3 && c == 0) cell = "\r" + cell;  // a CR inside a field is data
                row.push_back(cell);
                text += cell;
                text += c + 1 < columns ? "\t" : "";
            }
            text += r % 4 == 1 ? "\r\n" : "\n";
            expected.push_back(row);
        }
        for (size_t lead = 0; lead < 17; ++lead) {
            SCOPED_TRACE("columns " + std::to_string(columns) + " lead " + std::to_string(lead));
            ResultSet rs;
            AddColumns(rs, columns);
            // A first line of 'lead' bytes shifts everything after it against the loads.
            std::string first(lead, 'x');
            for (size_t c = 1; c < columns; ++c) first += '\t';
            std::string piece = first + "\n" + text;
            ASSERT_EQ(rs.AddRows(piece, true, nullptr), static_cast<int64_t>(first.size() + 1 + text.size()));
            Rows got = Cells(rs);
            ASSERT_EQ(got.size(), expected.size() + 1);
            got.erase(got.begin());
            EXPECT_EQ(got, expected);
        }
    }
}

}  // namespace
