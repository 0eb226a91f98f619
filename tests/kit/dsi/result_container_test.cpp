/*
 * Tests two separate things: how SimbaDataResultContainer steps through, removes and destroys the
 * results it owns, and how a DSIDataEngine picks up its ODBC version from the enclosing
 * DataEngineCreationScope. CountResult and NullEngine are minimal implementations that exist to
 * make those effects observable.
 */
#include <gtest/gtest.h>

#include "dsi/DSIDataEngine.h"
#include "dsi/SimbaDataResultContainer.h"

using namespace Simba::DSI;

namespace {
// A row-count result that records its own destruction.
class CountResult : public IResult {
public:
    // The counter is borrowed and written in the destructor, so it must outlive the result; the
    // test declares it before the container for that reason.
    CountResult(int64_t count, int* destroyed) : m_count(count), m_destroyed(destroyed) {}
    ~CountResult() override { ++*m_destroyed; }
    IColumns* GetSelectColumns() override { return &m_columns; }
    bool HasRowCount() override { return true; }
    int64_t GetRowCount() override { return m_count; }
    bool Move(DSIDirection, int64_t) override { return false; }
    bool RetrieveData(uint16_t, Simba::Support::SqlData*, int64_t, int64_t) override { return false; }
    void CloseCursor() override {}

private:
    int64_t m_count;
    int* m_destroyed;
    DSIResultSetColumns m_columns;
};
}  // namespace

TEST(SimbaDataResultContainer, WalksResultsAndDestroysWhatItRemoves) {
    int destroyed = 0;
    SimbaDataResultContainer c;
    EXPECT_EQ(c.GetCurrentResult(), nullptr);
    for (int i = 1; i <= 3; ++i) c.AddResult(std::make_unique<CountResult>(i, &destroyed));
    EXPECT_EQ(c.GetCurrentResult()->GetRowCount(), 1);
    // CountResult does not override GetResultType, so ROW_COUNT comes from the base class.
    EXPECT_EQ(c.GetCurrentResult()->GetResultType(), ROW_COUNT);
    EXPECT_TRUE(c.MoveToNextResult());
    EXPECT_TRUE(c.MoveToNextResult());
    EXPECT_EQ(c.GetCurrentResult()->GetRowCount(), 3);
    EXPECT_FALSE(c.MoveToNextResult());
    EXPECT_EQ(c.GetCurrentResult(), nullptr);
    EXPECT_FALSE(c.MoveToNextResult());  // stays past the end

    c.SetCurrentToFirst();
    // The index counts from zero: the results with counts 2 and 3 are destroyed and the one with
    // count 1 stays.
    c.RemoveFrom(1);
    EXPECT_EQ(destroyed, 2);
    ASSERT_EQ(c.GetResultCount(), 1u);
    EXPECT_EQ(c.GetCurrentResult()->GetRowCount(), 1);
    c.Clear();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(c.GetCurrentResult(), nullptr);
}

namespace {
class NullEngine : public DSIDataEngine {
public:
    NullEngine() : DSIDataEngine(nullptr) {}
    std::unique_ptr<IQueryExecutor> Prepare(const simba_wstring&) override { return nullptr; }
    std::unique_ptr<DSIMetadataSource> MakeNewMetadataTable(DSIMetadataTableID, const DSIMetadataRestrictions&) override {
        return nullptr;
    }
};
}  // namespace

// Each check builds a new engine, because the version is the one in force at construction. Without
// a scope it is ODBC 3; an inner scope overrides the outer one, and leaving a scope restores the
// previous value.
TEST(DSIDataEngine, TakesTheOdbcVersionOfTheCreationScope) {
    EXPECT_TRUE(NullEngine().IsODBC3());
    {
        DataEngineCreationScope odbc2(false);
        EXPECT_FALSE(NullEngine().IsODBC3());
        {
            DataEngineCreationScope odbc3(true);
            EXPECT_TRUE(NullEngine().IsODBC3());
        }
        EXPECT_FALSE(NullEngine().IsODBC3());
    }
    EXPECT_TRUE(NullEngine().IsODBC3());
}
