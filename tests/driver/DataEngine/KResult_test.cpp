#include "DataEngine/KResult.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "conv/SqlToCConverter.h"
#include "base/ErrorException.h"
#include "common/HttpTransfer.h"
#include "dsi/DSIColumn.h"
#include "kelvane/ResultSet.h"
#include "support/InMemoryStorageClient.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"
#include "types/TDWDateTime.h"
#include "types/TDWExactNumericType.h"
#include "types/TDWInterval.h"
#include "win32/DriverComponent.h"

using namespace KelvaneODBC;
using namespace Simba::Support;
using Simba::DSI::BULK_NULL_LENGTH;
using Simba::DSI::BulkCell;
using Simba::DSI::BulkColumnBlock;

namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

std::unique_ptr<KResult> MakeResult(const Columns& columns) {
    auto rs = std::make_unique<kelvane::ResultSet>();
    for (const auto& c : columns) rs->AddColumn(c.first, c.second);
    return std::make_unique<KResult>(std::move(rs), nullptr, true, nullptr, false);
}

std::unique_ptr<KResult> InlineResult(const Columns& columns, std::string text) {
    auto r = MakeResult(columns);
    r->AddRows(text);
    return r;
}

// Reads a whole cell; "<NULL>" for NULL. Character and binary values as their bytes, typed values
// through their text form.
std::string Cell(KResult& r, uint16_t column) {
    SqlData data(r.GetSelectColumns()->GetColumn(column)->GetMetadata());
    r.RetrieveData(column, &data, 0, -1);
    if (data.IsNull()) return "<NULL>";
    switch (data.GetType()) {
        case TDW_SQL_VARCHAR:
        case TDW_SQL_VARBINARY:
            return std::string(static_cast<const char*>(data.GetBuffer()), static_cast<size_t>(data.GetLength()));
        case TDW_SQL_SINTEGER: return std::to_string(data.Get<int32_t>());
        case TDW_SQL_SBIGINT: return std::to_string(data.Get<int64_t>());
        case TDW_SQL_DOUBLE: return std::to_string(data.Get<double>());
        case TDW_SQL_REAL: return std::to_string(data.Get<float>());
        case TDW_SQL_BIT: return data.Get<uint8_t>() ? "1" : "0";
        case TDW_SQL_DECIMAL: return data.Get<TDWExactNumericType>().ToString();
        case TDW_SQL_TYPE_DATE: return data.Get<TDWDate>().ToString();
        case TDW_SQL_TYPE_TIME: return data.Get<TDWTime>().ToString(0);
        case TDW_SQL_TYPE_TIMESTAMP: return data.Get<TDWTimestamp>().ToString(3);
        case TDW_SQL_INTERVAL_DAY_TO_SECOND: return data.Get<TDWDaySecondInterval>().ToString(1);
        case TDW_SQL_INTERVAL_YEAR_TO_MONTH: return data.Get<TDWYearMonthInterval>().ToString();
        default: return "<type " + std::to_string(data.GetType()) + ">";
    }
}

std::vector<std::string> ReadColumn(KResult& r, uint16_t column) {
    std::vector<std::string> out;
    while (r.Move(Simba::DSI::DSI_DIR_NEXT, 0)) out.push_back(Cell(r, column));
    return out;
}

// A processor that keeps the cells of every block it is given, as text.
class CollectingProcessor : public Simba::DSI::IBulkProcessor {
public:
    CollectingProcessor(uint16_t column, TDWType kind) : m_column(column), m_kind(kind) {}
    uint16_t GetColumnNumber() const override { return m_column; }
    void Process(const BulkColumnBlock& block) override {
        for (int64_t i = 0; i < block.rowCount; ++i) {
            const BulkCell& c = block.cells[i];
            if (c.length == BULK_NULL_LENGTH) {
                values.push_back("<NULL>");
                continue;
            }
            switch (m_kind) {
                case TDW_SQL_SINTEGER: values.push_back(std::to_string(*static_cast<const int32_t*>(c.data))); break;
                case TDW_SQL_SBIGINT: values.push_back(std::to_string(*static_cast<const int64_t*>(c.data))); break;
                case TDW_SQL_DOUBLE: values.push_back(std::to_string(*static_cast<const double*>(c.data))); break;
                case TDW_SQL_BIT: values.push_back(*static_cast<const uint8_t*>(c.data) ? "1" : "0"); break;
                case TDW_SQL_DECIMAL:
                    values.push_back(static_cast<const TDWExactNumericType*>(c.data)->ToString());
                    break;
                case TDW_SQL_TYPE_DATE: values.push_back(static_cast<const TDWDate*>(c.data)->ToString()); break;
                case TDW_SQL_TYPE_TIMESTAMP:
                    values.push_back(static_cast<const TDWTimestamp*>(c.data)->ToString(3));
                    break;
                case TDW_SQL_INTERVAL_DAY_TO_SECOND:
                    values.push_back(static_cast<const TDWDaySecondInterval*>(c.data)->ToString(1));
                    break;
                default:
                    values.push_back(std::string(static_cast<const char*>(c.data), static_cast<size_t>(c.length)));
            }
        }
    }
    std::vector<std::string> values;

private:
    uint16_t m_column;
    TDWType m_kind;
};

const Columns kTyped = {
    {"s", "string"},          {"i", "int"},          {"b", "bigint"},
    {"d", "double"},          {"f", "boolean"},      {"m", "decimal(12,2)"},
    {"dt", "date"},           {"ts", "timestamp"},   {"ds", "interval day to second"},
    {"ym", "interval year to month"}, {"bin", "binary"},
};

}  // namespace

TEST(KResultColumns, MetadataFromTypeTexts) {
    auto r = MakeResult(kTyped);
    auto* cols = r->GetSelectColumns();
    ASSERT_EQ(cols->GetColumnCount(), kTyped.size());
    struct Expect {
        uint16_t col;
        int16_t sqlType;
        const char* typeName;
    };
    const Expect expect[] = {
        {0, SQL_VARCHAR, "string"},   {1, SQL_INTEGER, "int"},     {2, SQL_BIGINT, "bigint"},
        {3, SQL_DOUBLE, "double"},    {4, SQL_BIT, "boolean"},     {5, SQL_DECIMAL, "decimal"},
        {6, SQL_TYPE_DATE, "date"},   {7, SQL_TYPE_TIMESTAMP, "timestamp"},
        {8, SQL_INTERVAL_DAY_TO_SECOND, "interval day to second"},
        {9, SQL_INTERVAL_YEAR_TO_MONTH, "interval year to month"}, {10, SQL_VARBINARY, "string"},
    };
    for (const Expect& e : expect) {
        auto* c = cols->GetColumn(e.col);
        EXPECT_EQ(c->GetMetadata()->GetSqlType(), e.sqlType) << e.col;
        EXPECT_EQ(c->GetColumnMetadata().m_typeName.GetAsUTF8(), e.typeName) << e.col;
        EXPECT_EQ(c->GetColumnMetadata().m_name.GetAsUTF8(), kTyped[e.col].first);
    }
    // DECIMAL keeps the precision and scale of its type text.
    EXPECT_EQ(cols->GetColumn(5)->GetMetadata()->GetPrecision(), 12);
    EXPECT_EQ(cols->GetColumn(5)->GetMetadata()->GetScale(), 2);
    // Intervals get the largest leading and fractional precision.
    EXPECT_EQ(cols->GetColumn(8)->GetMetadata()->GetIntervalLeadingPrecision(), 9u);
    EXPECT_EQ(cols->GetColumn(8)->GetMetadata()->GetFractionalSecondsPrecision(), 9);
    EXPECT_EQ(cols->GetColumn(0)->GetColumnMetadata().m_columnLength, KResult::kDefaultMaxCharSize);
    // Built once.
    r->InitializeColumns();
    EXPECT_EQ(cols->GetColumnCount(), kTyped.size());
}

TEST(KResultCells, ValuesNullsAndTrimmingPerType) {
    struct Case {
        uint16_t column;
        const char* cell;
        const char* expected;
    };
    const Case cases[] = {
        {0, "abc", "abc"},       {0, "ab  ", "ab"},        {0, "  ab", "  ab"},     {0, "null", "<NULL>"},
        {0, "NULL", "<NULL>"},   {0, "Null", "Null"},      {0, "\\N", "<NULL>"},    {0, "", ""},
        {1, "42", "42"},         {1, "-7", "-7"},          {1, "", "<NULL>"},       {1, "NULL", "<NULL>"},
        {2, "9007199254740993", "9007199254740993"},       {3, "1.5", "1.500000"},
        {4, "false", "0"},       {4, "true", "1"},         {4, "False", "0"},       {4, "0", "0"},
        {4, "1", "1"},           {4, "TRUE", "1"},         {4, "fALSE", "0"},
        {5, "1234.5", "1234.50"}, {5, "-0.01", "-0.01"},   {5, "99.999", "100.00"},
        {6, "2020-01-31", "2020-01-31"},
        {7, "2020-01-31 10:11:12.345", "2020-01-31 10:11:12.345"},
        {8, "100 01:02:03.5", "100 01:02:03.5"},            {8, "-3 00:00:01", "-3 00:00:01.0"},
        {9, "100-2", "100-2"},
        {10, "ab  ", "ab  "},    {10, "\\N", "<NULL>"},
    };
    for (const Case& c : cases) {
        std::string row;
        for (uint16_t i = 0; i < kTyped.size(); ++i) {
            if (i) row += '\t';
            row += (i == c.column) ? std::string(c.cell) : std::string("\\N");
        }
        auto r = InlineResult(kTyped, row + "\n");
        ASSERT_TRUE(r->Move(Simba::DSI::DSI_DIR_NEXT, 0));
        EXPECT_EQ(Cell(*r, c.column), c.expected) << "column " << c.column << " cell '" << c.cell << "'";
    }
}

TEST(KResultCells, RejectedTextIsAnErrorAndKeepsThePosition) {
    struct Case {
        uint16_t column;
        const char* cell;
        const char* sqlState;
    };
    const Case cases[] = {
        {1, "4x", "22018"}, {1, "99999999999", "22003"}, {6, "abc", "22018"}, {5, "1e40", "22003"},
        {4, "maybe", "22018"}, {4, "2", "22018"}, {4, "yes", "22018"}, {4, "truex", "22018"}, {4, "01", "22018"},
    };
    for (const Case& c : cases) {
        std::string row;
        for (uint16_t i = 0; i < kTyped.size(); ++i) {
            if (i) row += '\t';
            row += (i == c.column) ? std::string(c.cell) : std::string("1");
        }
        auto r = InlineResult(kTyped, row + "\n");
        ASSERT_TRUE(r->Move(Simba::DSI::DSI_DIR_NEXT, 0));
        try {
            Cell(*r, c.column);
            ADD_FAILURE() << c.cell;
        } catch (const ErrorException& e) {
            EXPECT_STREQ(e.GetSqlState(), c.sqlState) << c.cell;
        }
        EXPECT_EQ(Cell(*r, 0), "1") << "position kept";
    }
}

TEST(KResultCells, LongValueInParts) {
    const std::string value(300, 'x');
    auto r = InlineResult({{"s", "string"}}, value + "\n");
    ASSERT_TRUE(r->Move(Simba::DSI::DSI_DIR_NEXT, 0));
    SqlData data(r->GetSelectColumns()->GetColumn(0)->GetMetadata());
    EXPECT_TRUE(r->RetrieveData(0, &data, 0, 100));
    EXPECT_TRUE(r->RetrieveData(0, &data, 100, 100));
    EXPECT_FALSE(r->RetrieveData(0, &data, 200, 100));
    EXPECT_EQ(data.GetLength(), 100);
}

TEST(KResultInline, LineEndsDelimiterAndRowCount) {
    {
        auto r = InlineResult({{"a", "string"}}, "\n");
        EXPECT_FALSE(r->Move(Simba::DSI::DSI_DIR_NEXT, 0));
        EXPECT_TRUE(r->HasRowCount());
        EXPECT_EQ(r->GetRowCount(), 0);
    }
    {
        auto r = InlineResult({{"a", "string"}, {"b", "string"}}, "a\tb\n\n");
        EXPECT_EQ(r->GetRowCount(), 1);
        EXPECT_EQ(ReadColumn(*r, 1), std::vector<std::string>{"b"});
    }
    {
        auto r = InlineResult({{"a", "string"}, {"b", "string"}}, "x\ty\x01z\n");
        ASSERT_TRUE(r->Move(Simba::DSI::DSI_DIR_NEXT, 0));
        EXPECT_EQ(Cell(*r, 0), "x\ty");
        EXPECT_EQ(Cell(*r, 1), "z");
    }
}

TEST(KResultPosition, AfterTheEndEveryMoveFailsAndNoCellIsRead) {
    auto r = InlineResult({{"a", "int"}}, "1\n2\n");
    EXPECT_EQ(ReadColumn(*r, 0), (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(r->Move(Simba::DSI::DSI_DIR_NEXT, 0));
    EXPECT_FALSE(r->Move(Simba::DSI::DSI_DIR_NEXT, 0));
    EXPECT_THROW(Cell(*r, 0), ErrorException);
    CollectingProcessor p(0, TDW_SQL_SINTEGER);
    EXPECT_EQ(r->BulkFetch(10, {&p}), 0);
}

namespace {

// Reads every range on the calling thread unless a test turns download ahead on.
struct FileFixture {
    testsupport::InMemoryStorageClient client;
    std::unique_ptr<KResult> result = MakeResult({{"n", "int"}, {"s", "string"}});

    FileFixture() { result->SetDownloadAhead(false); }

    void Add(const std::string& name, const std::string& content) {
        client.files[name] = content;
        result->AddFile(name, static_cast<int64_t>(content.size()));
    }
    void Start(int64_t rangeSize) {
        result->SetStorageClient(&client);
        result->SetRangeSizeForTests(rangeSize);
        result->LoadNextChunk();
    }
};

std::string Rows(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += std::to_string(i) + "\tvalue " + std::to_string(i) + "\n";
    return out;
}

std::vector<std::string> Numbers(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(std::to_string(i));
    return out;
}

}  // namespace

TEST(KResultFiles, RangesNeverLoseOrDoubleARow) {
    // Range sizes that cut lines at every possible place.
    for (int64_t range : {7, 13, 16, 40, 1000}) {
        FileFixture f;
        f.Add("a", Rows(0, 20));
        f.Add("empty", "");
        f.Add("b", Rows(20, 25));
        f.Start(range);
        EXPECT_EQ(ReadColumn(*f.result, 0), Numbers(0, 25)) << "range " << range;
        for (const auto& req : f.client.requests) EXPECT_NE(req.location, "empty");
        EXPECT_EQ(f.result->GetRowCount(), -1);
        EXPECT_FALSE(f.result->HasRowCount());
    }
}

TEST(KResultFiles, UnterminatedLastLineAndLongRowsAreKept) {
    FileFixture f;
    // A last line without its line end, a row longer than a range, and a further file after it.
    f.Add("a", "1\tshort\n2\t" + std::string(100, 'x') + "\n3\tlast");
    f.Add("b", "4\tnext\n");
    f.Start(16);
    EXPECT_EQ(ReadColumn(*f.result, 0), (std::vector<std::string>{"1", "2", "3", "4"}));
    // The range that reached the end of a file was marked final.
    int finals = 0;
    for (const auto& req : f.client.requests) finals += req.isLast ? 1 : 0;
    EXPECT_EQ(finals, 2);
}

// The unterminated last line of a file follows the field-count rule of every other line, in the
// range that holds the whole file and in the last of several ranges.
TEST(KResultFiles, UnterminatedLastLineWithTheWrongFieldCountIsAnError) {
    for (int64_t range : {4, 1000}) {
        FileFixture f;
        f.Add("a", "1\tabc\n2");
        f.result->SetStorageClient(&f.client);
        f.result->SetRangeSizeForTests(range);
        try {
            ReadColumn(*f.result, 0);
            FAIL() << "expected KResultFieldCount, range " << range;
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey(), simba_wstring("KResultFieldCount")) << "range " << range;
        }
    }
}

TEST(KResultFiles, FailedDownloadLeavesNoCurrentRowAndCanBeRetried) {
    FileFixture f;
    f.Add("a", Rows(0, 3));
    f.Add("b", Rows(3, 5));
    f.Start(1000);
    ASSERT_TRUE(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0));
    ASSERT_TRUE(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0));
    ASSERT_TRUE(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0));
    f.client.failNextDownloads = 1;
    EXPECT_THROW(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0), ErrorException);
    EXPECT_THROW(Cell(*f.result, 0), ErrorException);
    EXPECT_EQ(ReadColumn(*f.result, 0), Numbers(3, 5));
}

namespace {

// Download ahead: the next range is read on a worker while the current one is used.
struct AheadFixture : FileFixture {
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    std::string failLocation;  // its next read fails once
    std::string holdLocation;  // its reads wait until cancelled through the flag of their scope
    bool holding = false;

    AheadFixture() {
        result->SetDownloadAhead(true);
        client.beforeDownload = [this](const testsupport::InMemoryStorageClient::Request& r) {
            std::unique_lock<std::mutex> l(lock);
            threads.insert(std::this_thread::get_id());
            if (r.location == failLocation) {
                failLocation.clear();
                throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KDownloadFailed", {simba_wstring(r.location)});
            }
            if (r.location != holdLocation) return;
            const std::atomic<bool>* cancel = kelvane::CancelScope::Current();
            holding = true;
            changed.notify_all();
            while (r.location == holdLocation) {
                if (cancel && cancel->load()) {
                    holding = false;
                    throw ErrorException(DIAG_OPERATION_CANCELED, KELVANE_COMPONENT_ID, "KRequestCancelled");
                }
                changed.wait_for(l, std::chrono::milliseconds(5));
            }
            holding = false;
        };
    }
    void WaitUntilHolding() {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(10), [this] { return holding; }));
    }
    ~AheadFixture() { result.reset(); }  // the worker's hook uses the members above
    // Two files, "b" held: its read ahead starts while the rows of "a" are used, and waits.
    void StartHoldingSecondFile(std::shared_ptr<FetchCancel> cancel = nullptr) {
        if (cancel) result->SetFetchCancel(cancel);
        Add("a", Rows(0, 2));
        Add("b", Rows(2, 4));
        holdLocation = "b";
        Start(1000);
    }
    void Release() {
        std::lock_guard<std::mutex> l(lock);
        holdLocation.clear();
    }
};

std::vector<std::string> ReadBulk(KResult& r, uint64_t rows) {
    CollectingProcessor p(0, TDW_SQL_SINTEGER);
    while (r.BulkFetch(rows, {&p}) > 0) {
    }
    return p.values;
}

}  // namespace

TEST(KResultAhead, EveryRowOnceAndInOrderWhileRangesAreReadInParallel) {
    // Rows of 10 to 13 bytes and a row far longer than a range: range sizes cut lines at every
    // place, and the long row runs over several ranges read by different workers.
    const std::string longRow = "29\t" + std::string(300, 'y') + "\n";
    for (int inFlight : {1, 2, 4, 16}) {
        for (int64_t range : {7, 16, 40, 1000}) {
            for (bool bulk : {false, true}) {
                AheadFixture f;
                f.result->SetRangesInFlightForTests(inFlight);
                f.Add("a", Rows(0, 29) + longRow + Rows(30, 40));
                f.Add("empty", "");
                f.Add("b", Rows(40, 52));
                f.Add("c", "52\tlast without line end");
                f.Start(range);
                const std::string where = "in flight " + std::to_string(inFlight) + ", range " + std::to_string(range) +
                                          (bulk ? " bulk" : " row by row");
                EXPECT_EQ(bulk ? ReadBulk(*f.result, 5) : ReadColumn(*f.result, 0), Numbers(0, 53)) << where;
                // Two workers per range in flight (one reads while the other splits), and no more than
                // one per range when the result has no more ranges than are in flight.
                int64_t ranges = 0;
                for (const auto& file : f.client.files) ranges += (static_cast<int64_t>(file.second.size()) + range - 1) / range;
                EXPECT_EQ(f.result->WorkerCountForTests(),
                          static_cast<std::size_t>(ranges > inFlight ? 2 * inFlight : ranges))
                    << where;
                // Every range was read once, on a worker.
                std::set<std::pair<std::string, int64_t>> read;
                for (const auto& r : f.client.requests) EXPECT_TRUE(read.insert({r.location, r.offset}).second) << where;
                EXPECT_EQ(f.threads.count(std::this_thread::get_id()), 0u) << where;
            }
        }
    }
}

TEST(KResultAhead, ReadsNoMoreRangesAtOnceThanInFlight) {
    for (int inFlight : {1, 3}) {
        AheadFixture f;
        f.result->SetRangesInFlightForTests(inFlight);
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        f.client.beforeDownload = [&](const testsupport::InMemoryStorageClient::Request&) {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --running;
        };
        f.Add("a", Rows(0, 200));
        f.Start(64);
        EXPECT_EQ(ReadColumn(*f.result, 0), Numbers(0, 200));
        EXPECT_LE(most.load(), inFlight);
        if (inFlight > 1) EXPECT_GT(most.load(), 1);
    }
}

// While the rows of one range are used, a further range is read (with one range in flight too: the
// next one must not wait until the rows run out), and no more ranges than are in flight.
TEST(KResultAhead, NextRangeIsReadWhileTheRowsOfOneAreUsed) {
    for (int inFlight : {1, 3}) {
        AheadFixture f;
        f.result->SetRangesInFlightForTests(inFlight);
        f.Add("a", Rows(0, 200));
        f.Start(64);  // the rows of the first range are the current ones
        auto requested = [&] {
            std::lock_guard<std::mutex> l(f.client.lock);
            return f.client.requests.size();
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requested() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GE(requested(), 2u) << "in flight " << inFlight;
        EXPECT_LE(requested(), 1u + static_cast<std::size_t>(inFlight)) << "in flight " << inFlight;
        EXPECT_EQ(ReadColumn(*f.result, 0), Numbers(0, 200)) << "in flight " << inFlight;
    }
}

// The memory of the ranges goes round: once the first ranges are read, each range is read into a
// buffer that an earlier one held, also where the rows cut at every range boundary are joined.
TEST(KResultAhead, RangesAreReadIntoTheMemoryOfEarlierOnes) {
    for (int inFlight : {0, 1, 4}) {  // 0: no workers, every range read by the fetch
        AheadFixture f;
        f.result->SetDownloadAhead(inFlight > 0);
        if (inFlight > 0) f.result->SetRangesInFlightForTests(inFlight);
        f.Add("a", Rows(0, 400));
        f.Start(64);
        EXPECT_EQ(ReadColumn(*f.result, 0), Numbers(0, 400)) << "in flight " << inFlight;
        std::lock_guard<std::mutex> l(f.client.lock);
        const std::size_t fresh = 2 * static_cast<std::size_t>(inFlight) + 2;
        ASSERT_GT(f.client.requests.size(), fresh + 10);
        for (std::size_t i = fresh; i < f.client.requests.size(); ++i) {
            const auto& r = f.client.requests[i];
            EXPECT_GE(r.capacity, static_cast<std::size_t>(r.end - r.offset + 1))
                << "in flight " << inFlight << ", range " << i << " at " << r.offset;
        }
    }
}

TEST(KResultFiles, RowLongerThanTheLimitIsAnErrorNamingItsSize) {
    FileFixture f;
    f.Add("a", "1\tshort\n2\t" + std::string(static_cast<std::size_t>(KResult::kMaxRowBytes), 'x') + "\n3\tafter\n");
    f.result->SetStorageClient(&f.client);
    f.result->SetRangeSizeForTests(KResult::kDefaultRangeSize);
    ASSERT_TRUE(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0));
    try {
        f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0);
        FAIL() << "expected KResultRowTooLong";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey(), simba_wstring("KResultRowTooLong"));
        const auto& params = e.GetParameters();
        ASSERT_EQ(params.size(), 4u);
        EXPECT_EQ(params[0], simba_wstring("8"));  // where the row starts
        EXPECT_EQ(params[1], simba_wstring("a"));
        EXPECT_GT(std::stoll(params[2].GetAsUTF8()), KResult::kMaxRowBytes);
        EXPECT_EQ(params[3], simba_wstring(std::to_string(KResult::kMaxRowBytes)));
    }
    // No request was larger than a range.
    for (const auto& r : f.client.requests) EXPECT_LE(r.end - r.offset + 1, KResult::kDefaultRangeSize);
}

TEST(KResultAhead, FailedReadAheadIsReportedByTheFetchThatNeedsItsRowsAndReadAgain) {
    AheadFixture f;
    f.Add("a", Rows(0, 3));
    f.Add("b", Rows(3, 5));
    f.failLocation = "b";
    f.Start(1000);  // "b" is read ahead, and fails, while the rows of "a" are used
    CollectingProcessor p(0, TDW_SQL_SINTEGER);
    EXPECT_EQ(f.result->BulkFetch(2, {&p}), 2);
    EXPECT_EQ(f.result->BulkFetch(2, {&p}), 1);
    try {
        f.result->BulkFetch(2, {&p});
        ADD_FAILURE() << "expected the failed read";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey(), simba_wstring("KDownloadFailed"));
    }
    while (f.result->BulkFetch(2, {&p}) > 0) {
    }
    EXPECT_EQ(p.values, Numbers(0, 5));
}

TEST(KResultAhead, CancelEndsOnlyTheReadAFetchWaitsFor) {
    {
        // No fetch waits: the cancel changes nothing and the read ahead delivers its rows.
        AheadFixture f;
        auto cancel = std::make_shared<FetchCancel>();
        f.StartHoldingSecondFile(cancel);
        f.WaitUntilHolding();
        cancel->Cancel();
        f.Release();
        EXPECT_EQ(ReadColumn(*f.result, 0), Numbers(0, 4));
    }
    AheadFixture f;
    auto cancel = std::make_shared<FetchCancel>();
    f.StartHoldingSecondFile(cancel);
    ASSERT_TRUE(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0));
    ASSERT_TRUE(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0));
    std::atomic<bool> fetched{false};
    std::thread canceller([&] {
        while (!fetched.load()) {
            cancel->Cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    try {
        f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0);
        ADD_FAILURE() << "expected the cancel";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetStateCode(), DIAG_OPERATION_CANCELED);
    }
    fetched = true;
    canceller.join();
    // The range is read again by the next fetch.
    f.Release();
    EXPECT_EQ(ReadColumn(*f.result, 0), Numbers(2, 4));
}

namespace {

// A read that stops mid-body, as a store may: the first read of its file sends nothing more until
// the abort flag it was sent with is set, and it looks at that flag only every 100 ms (as libcurl
// looks at its progress callback now and then, not at once). Further reads of the file are answered.
struct StalledRead {
    std::string location;
    std::mutex lock;
    int reads = 0;       // reads of the file begun
    int running = 0;     // reads of the file under way
    int mostAtOnce = 0;  // the most reads of the file under way at once
    bool aborted = false;  // the stalled read ended by its abort

    void Hook(testsupport::InMemoryStorageClient& client) {
        client.beforeDownload = [this](const testsupport::InMemoryStorageClient::Request& r) {
            if (r.location != location) return;
            const std::atomic<bool>* abort = kelvane::CancelScope::Current();
            int read;
            {
                std::lock_guard<std::mutex> l(lock);
                read = ++reads;
                mostAtOnce = std::max(mostAtOnce, ++running);
            }
            struct Ended {
                StalledRead& s;
                ~Ended() {
                    std::lock_guard<std::mutex> l(s.lock);
                    --s.running;
                }
            } ended{*this};
            if (read > 1) return;
            // The store's low-speed limit: a read never seen aborted fails in the end.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (abort != nullptr && abort->load()) {
                    std::lock_guard<std::mutex> l(lock);
                    aborted = true;
                    throw ErrorException(DIAG_OPERATION_CANCELED, KELVANE_COMPONENT_ID, "KRequestCancelled");
                }
            }
            throw ErrorException(DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KDownloadFailed", {simba_wstring(r.location)});
        };
    }
};

}  // namespace

// A fetch that waits for a read stopped mid-body ends by the query timeout or by SQLCancel; the
// fetch called at once after it ends that read, sends it again and gets the rows, never two reads of
// the range at once, whatever the number of ranges in flight.
TEST(KResultAhead, FetchRightAfterAnAbortReadsAStalledRangeAgain) {
    struct Case {
        int inFlight;
        bool cancel;  // the first fetch ends by SQLCancel, else by the query timeout
    };
    for (const Case& c : {Case{1, false}, Case{4, false}, Case{16, false}, Case{1, true}, Case{4, true}, Case{16, true}}) {
        const std::string where = "in flight " + std::to_string(c.inFlight) + (c.cancel ? ", cancel" : ", timeout");
        AheadFixture f;
        StalledRead stalled;
        stalled.location = "b";
        stalled.Hook(f.client);
        auto cancel = std::make_shared<FetchCancel>();
        f.result->SetFetchCancel(cancel);
        f.result->SetRangesInFlightForTests(c.inFlight);
        // Every fetch has a limit, so a fetch that waits for the stalled read again ends too.
        f.result->SetQueryTimeout(2);
        f.Add("a", Rows(0, 2));
        f.Add("b", Rows(2, 4));
        f.Start(1000);
        ASSERT_TRUE(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0)) << where;
        ASSERT_TRUE(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0)) << where;
        std::atomic<bool> fetched{false};
        std::thread canceller([&] {
            while (c.cancel && !fetched.load()) {
                cancel->Cancel();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        try {
            f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0);
            ADD_FAILURE() << where << ": the fetch waiting for the stalled read returned";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.GetStateCode(), c.cancel ? DIAG_OPERATION_CANCELED : DIAG_TIMEOUT_EXPIRED) << where;
        }
        fetched = true;
        canceller.join();
        std::vector<std::string> rest;
        try {
            rest = ReadColumn(*f.result, 0);
        } catch (const ErrorException& e) {
            ADD_FAILURE() << where << ": the next fetch failed with " << e.GetMessageKey().GetAsUTF8();
        }
        EXPECT_EQ(rest, Numbers(2, 4)) << where;
        std::lock_guard<std::mutex> l(stalled.lock);
        EXPECT_TRUE(stalled.aborted) << where;
        EXPECT_EQ(stalled.reads, 2) << where;
        EXPECT_EQ(stalled.mostAtOnce, 1) << where;
    }
}

TEST(KResultAhead, ClosingOrDestroyingEndsAHangingReadAhead) {
    for (bool close : {true, false}) {
        AheadFixture f;
        f.StartHoldingSecondFile();
        f.WaitUntilHolding();
        if (close) {
            f.result->CloseCursor();
            EXPECT_FALSE(f.result->Move(Simba::DSI::DSI_DIR_NEXT, 0));
        }
        f.result.reset();
    }
}

TEST(KResultBulk, SameValuesAsCellByCell) {
    const std::string text =
        "a  \t1\t10\t1.5\tfalse\t1.25\t2020-01-31\t2020-01-31 10:11:12\t1 02:03:04\t1-2\tz \n"
        "NULL\t\t\\N\tnull\tFalse\t\t\t\t\t\t\\N\n"
        "\t-3\t-30\t0\ttrue\t-99.5\t1999-12-31\t1999-12-31 23:59:59.999\t100 00:00:00\t100-11\tnull\n";
    std::vector<std::vector<std::string>> byCell(kTyped.size());
    {
        auto r = InlineResult(kTyped, text);
        while (r->Move(Simba::DSI::DSI_DIR_NEXT, 0)) {
            for (uint16_t c = 0; c < kTyped.size(); ++c) byCell[c].push_back(Cell(*r, c));
        }
    }
    auto r = InlineResult(kTyped, text);
    std::vector<std::unique_ptr<CollectingProcessor>> owners;
    std::vector<Simba::DSI::IBulkProcessor*> processors;
    for (uint16_t c = 0; c < kTyped.size(); ++c) {
        owners.push_back(std::make_unique<CollectingProcessor>(c, r->GetColumnKinds()[c]));
        processors.push_back(owners.back().get());
    }
    EXPECT_EQ(r->BulkFetch(2, processors), 2);
    EXPECT_EQ(r->BulkFetch(2, processors), 1);
    EXPECT_EQ(r->BulkFetch(2, processors), 0);
    for (uint16_t c = 0; c < kTyped.size(); ++c) {
        if (c == 3 || c == 9) continue;  // REAL-like text forms differ only in the helper
        EXPECT_EQ(owners[c]->values, byCell[c]) << "column " << kTyped[c].first;
    }
}

namespace {

// An application column bound through the kit's converter, as block fetch binds it; takes typed
// columns in the text form when the converter does.
class BoundProcessor : public Simba::DSI::IBulkProcessor {
public:
    BoundProcessor(uint16_t column, const ColumnConverter* conv, SQLLEN bufferLength, std::size_t rows, bool text)
        : m_column(column), m_conv(conv), m_text(text) {
        elementSize = ColumnElementSize(conv->GetCType(), bufferLength);
        data.assign(elementSize * rows, '\x55');
        ind.assign(rows, 0);
        status.assign(rows, ConvStatus::Ok);
        m_target.data = data.data();
        m_target.bufferLength = bufferLength;
        m_target.dataStride = elementSize;
        m_target.indicator = m_target.octetLength = ind.data();
        m_target.precision = 10;
        m_target.scale = 2;
    }
    uint16_t GetColumnNumber() const override { return m_column; }
    bool TakesText() const override { return m_text && m_conv->TakesText(); }
    void Process(const BulkColumnBlock& block) override {
        BlockTarget t = m_target;
        t.data += m_done * elementSize;
        t.indicator = t.octetLength = ind.data() + m_done;
        m_conv->ConvertBlock(block, t, ConvContext{}, status.data() + m_done);
        m_done += static_cast<std::size_t>(block.rowCount);
    }

    std::size_t elementSize = 0;
    std::vector<char> data;
    std::vector<SQLLEN> ind;
    std::vector<ConvStatus> status;

private:
    uint16_t m_column;
    const ColumnConverter* m_conv;
    bool m_text;
    BlockTarget m_target;
    std::size_t m_done = 0;
};

}  // namespace

// Text handed straight to the kit's converters gives, byte for byte, what SQLGetData's path gives
// (the cell converted to its kit value, then to the C type) for every typed column the driver
// produces, NULLs included, into each C type those values commonly reach.
TEST(KResultBulk, TextFormEqualsCellPathForEveryProducedType) {
    const std::string text =
        "a  \t1\t10\t1.5\tfalse\t1.25\t2020-01-31\t2020-01-31 10:11:12.5\t1 02:03:04.25\t1-2\tz \n"
        "NULL\t\t\\N\tnull\tTrue\t\t\t\t\t\t\\N\n"
        "\t-2147483648\t-9223372036854775808\t-1e300\t0\t-9999999999.99\t1999-12-31\t1999-12-31 23:59:59.999\t"
        "-100 00:00:00\t-100-11\tnull\n";
    const int16_t cTypes[] = {SQL_C_CHAR,   SQL_C_WCHAR,          SQL_C_BINARY, SQL_C_DEFAULT,
                              SQL_C_SLONG,  SQL_C_STINYINT,       SQL_C_DOUBLE, SQL_C_NUMERIC,
                              SQL_C_BIT,    SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_DATE,
                              SQL_C_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_DAY};
    const SQLLEN lengths[] = {6, 64};
    const std::size_t rows = 3;
    for (uint16_t c = 1; c + 1u < kTyped.size(); ++c) {  // the typed columns
        for (int16_t cType : cTypes) {
            auto probe = MakeResult(kTyped);
            const ColumnConverter* conv = FindColumnConverter(probe->GetColumnKinds()[c], cType);
            if (!conv) continue;
            ASSERT_TRUE(conv->TakesText()) << kTyped[c].first;
            for (SQLLEN len : lengths) {
                SCOPED_TRACE(kTyped[c].first + " -> C type " + std::to_string(cType) + " buffer " + std::to_string(len));
                auto r = InlineResult(kTyped, text);
                BoundProcessor bulk(c, conv, len, rows, true);
                ASSERT_EQ(r->BulkFetch(rows, {&bulk}), static_cast<int64_t>(rows));
                auto byCell = InlineResult(kTyped, text);
                for (std::size_t row = 0; row < rows; ++row) {
                    ASSERT_TRUE(byCell->Move(Simba::DSI::DSI_DIR_NEXT, 0));
                    SqlData d(byCell->GetSelectColumns()->GetColumn(c)->GetMetadata());
                    byCell->RetrieveData(c, &d, 0, -1);
                    std::vector<char> cell(bulk.elementSize, '\x55');
                    SQLLEN ind = 0;
                    CellTarget ct;
                    ct.data = cell.data();
                    ct.bufferLength = len;
                    ct.indicator = ct.octetLength = &ind;
                    ct.precision = 10;
                    ct.scale = 2;
                    const CellResult res = conv->ConvertCell(d, ct, 0, ConvContext{});
                    EXPECT_EQ(bulk.status[row], res.status) << "row " << row;
                    if (IsConvError(res.status)) continue;
                    EXPECT_EQ(bulk.ind[row], ind) << "row " << row;
                    EXPECT_EQ(std::memcmp(bulk.data.data() + row * bulk.elementSize, cell.data(), bulk.elementSize), 0)
                        << "row " << row;
                }
            }
        }
    }
}

// A text that is not a value of its column, in the text form: the rows before it are delivered in
// every bound column (also the columns after the failing one), and the next call reports the error.
TEST(KResultBulk, TextFormErrorKeepsTheRowsBeforeIt) {
    auto r = InlineResult({{"s", "string"}, {"n", "int"}, {"b", "bigint"}}, "a\t1\t10\nb\t2\t20\nc\tbad\t30\nd\t4\t40\n");
    const ColumnConverter* toLong = FindColumnConverter(TDW_SQL_SINTEGER, SQL_C_SLONG);
    const ColumnConverter* toBig = FindColumnConverter(TDW_SQL_SBIGINT, SQL_C_SBIGINT);
    BoundProcessor n(1, toLong, 0, 8, true), b(2, toBig, 0, 8, true);
    EXPECT_EQ(r->BulkFetch(8, {&n, &b}), 2);
    int32_t ns[2];
    int64_t bs[2];
    std::memcpy(ns, n.data.data(), sizeof(ns));
    std::memcpy(bs, b.data.data(), sizeof(bs));
    EXPECT_EQ(ns[0], 1);
    EXPECT_EQ(ns[1], 2);
    EXPECT_EQ(bs[0], 10);
    EXPECT_EQ(bs[1], 20);
    try {
        r->BulkFetch(8, {&n, &b});
        ADD_FAILURE() << "the bad cell must be reported";
    } catch (const ErrorException& e) {
        EXPECT_STREQ(e.GetSqlState(), "22018");
        EXPECT_EQ(e.GetMessageKey(), simba_wstring("KInvalidCellValue"));
    }
}

TEST(KResultBulk, RunStopsAtTheRangeAndBuffersFollowRebinding) {
    FileFixture f;
    f.Add("a", Rows(0, 30));
    f.Add("b", Rows(30, 130));
    f.Start(1 << 20);
    CollectingProcessor ints(0, TDW_SQL_SINTEGER);
    EXPECT_EQ(f.result->BulkFetch(100, {&ints}), 30);
    EXPECT_EQ(f.result->BulkFetch(10, {&ints}), 10);
    // The same buffer slot now serves a character column, then the int column with more rows.
    CollectingProcessor text(1, TDW_SQL_VARCHAR);
    EXPECT_EQ(f.result->BulkFetch(10, {&text}), 10);
    EXPECT_EQ(text.values.front(), "value 40");
    EXPECT_EQ(f.result->BulkFetch(50, {&ints}), 50);
    std::vector<std::string> expected = Numbers(0, 40);
    const std::vector<std::string> later = Numbers(50, 100);
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(ints.values, expected);
}

TEST(KResultBulk, ConversionErrorKeepsTheRowsBeforeIt) {
    auto r = InlineResult({{"n", "int"}}, "1\n2\nbad\n4\n");
    CollectingProcessor p(0, TDW_SQL_SINTEGER);
    EXPECT_EQ(r->BulkFetch(10, {&p}), 2);
    EXPECT_EQ(p.values, (std::vector<std::string>{"1", "2"}));
    try {
        r->BulkFetch(10, {&p});
        ADD_FAILURE() << "the bad cell must be reported";
    } catch (const ErrorException& e) {
        EXPECT_STREQ(e.GetSqlState(), "22018");
    }
}
