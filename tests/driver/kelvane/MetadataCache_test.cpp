/*
 * Checks the expiring metadata caches against a hand-moved clock and a scripted owner, so neither
 * real time nor a service is involved. On a miss GetOrFetch calls the owner's matching Get method,
 * which counts the call and fills the result; on a hit the counter stays put. Tests therefore tell
 * a hit from a fetch by the counters, then advance the clock, which the cache shares, to age
 * entries already stored. Further tests cover replaced values and the order of the keys.
 */
#include "kelvane/MetadataCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace kelvane;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

class ManualClock : public CacheClock {
public:
    TimePoint Now() const override { return m_now; }
    void Advance(std::chrono::steady_clock::duration d) { m_now += d; }

private:
    TimePoint m_now{};
};

// Owner whose answers the test scripts; counts service fetches.
struct FakeOwner {
    int schemaCalls = 0, tableCalls = 0, columnCalls = 0;
    bool fail = false;
    std::set<Schema> schemas;
    SchemaCache<FakeOwner>* reentrant = nullptr;  // read this cache during a fetch

    // The count goes up before the possible throw, so failed fetches count too. Schemas are
    // rebuilt with the requested catalog: a scripted Schema("a", "") comes back as Schema("a",
    // "c") for catalog "c".
    void GetSchemasForCatalog(const std::string& catalog, std::set<Schema>& out) {
        ++schemaCalls;
        if (reentrant) (void)reentrant->Size();
        if (fail) throw std::runtime_error("service down");
        for (const Schema& s : schemas) out.insert(Schema(s.GetName(), catalog));
    }
    void GetTablesForSchema(const Schema& schema, std::set<Table>& out) {
        ++tableCalls;
        out.insert(Table("t" + std::to_string(tableCalls), schema));
    }
    void GetColumnsForTable(const Table&, TableData& out) {
        ++columnCalls;
        if (columnCalls == 1) return;  // first answer: a table without columns
        out.AddColumn("id", "int");
    }
};

struct Fixture : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeOwner owner;
};

struct ExpiryCase {
    const char* name;
    std::chrono::steady_clock::duration wait;
    int fetchesAfterSecondRead;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }

// Fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CacheExpiry : public Fixture, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(CacheExpiry, SecondReadFetchesOnlyAfterTenMinutes) {
    SchemaCache<FakeOwner> cache(&owner, clock);
    owner.schemas = {Schema("a", "")};
    ASSERT_EQ(cache.GetOrFetch("")->size(), 1u);
    owner.schemas = {Schema("a", ""), Schema("b", "")};
    clock->Advance(GetParam().wait);
    auto again = cache.GetOrFetch("");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(owner.schemaCalls, GetParam().fetchesAfterSecondRead);
    // The wanted number of fetches is also the wanted set size: one fetch leaves the old set of
    // one schema, a second one brings the new set of two.
    EXPECT_EQ(again->size(), static_cast<size_t>(GetParam().fetchesAfterSecondRead));
}

// The limit is inclusive: at 9 min 59 s the entry is still served, at exactly 10 min it is fetched
// again.
INSTANTIATE_TEST_SUITE_P(Cases, CacheExpiry,
                         ::testing::Values(ExpiryCase{"Immediately", seconds(0), 1},
                                           ExpiryCase{"JustBeforeExpiry", minutes(10) - seconds(1), 1},
                                           ExpiryCase{"AtExpiry", minutes(10), 2},
                                           ExpiryCase{"LongAfter", minutes(60), 2}),
                         [](const ::testing::TestParamInfo<ExpiryCase>& i) { return std::string(i.param.name); });

TEST_F(Fixture, ReadingDoesNotRenewAndPurgeDropsExpiredEntries) {
    TableCache<FakeOwner> cache(&owner, clock);
    cache.GetOrFetch(Schema("s1", ""));
    clock->Advance(minutes(6));
    cache.GetOrFetch(Schema("s1", ""));  // a hit, which must not renew the entry
    cache.GetOrFetch(Schema("s2", ""));
    EXPECT_EQ(owner.tableCalls, 2);
    EXPECT_EQ(cache.Size(), 2u);
    clock->Advance(minutes(5));  // s1 is 11 minutes old, s2 5
    // Had the read at 6 minutes renewed s1, it would be only 5 minutes old here and still be
    // listed.
    EXPECT_EQ(cache.GetAllKeys(), (std::set<Schema>{Schema("s2", "")}));
    EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(Fixture, EmptyAnswerIsCachedLikeAnyOther) {
    ColumnCache<FakeOwner> cache(&owner, clock);
    Table t("t", "s", "");
    auto first = cache.GetOrFetch(t);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->GetColumnNames().empty());
    EXPECT_EQ(first->GetTable(), t);
    cache.GetOrFetch(t);
    // A cache that took the empty value for a miss would have fetched twice by now.
    EXPECT_EQ(owner.columnCalls, 1);
    clock->Advance(minutes(10));
    EXPECT_EQ(cache.GetOrFetch(t)->GetColumnNames(), (std::vector<std::string>{"id"}));
}

TEST_F(Fixture, FailedFetchStoresNothing) {
    SchemaCache<FakeOwner> cache(&owner, clock);
    owner.fail = true;
    EXPECT_THROW(cache.GetOrFetch("c"), std::runtime_error);
    EXPECT_EQ(cache.Size(), 0u);
    owner.fail = false;
    owner.schemas = {Schema("x", "")};
    EXPECT_EQ(cache.GetOrFetch("c")->size(), 1u);
}

// The fetch runs outside the cache's lock: a fetch that reads the same cache must not deadlock,
// and the stored value comes back even when the entry expired right after the add.
TEST_F(Fixture, FetchMayUseTheCacheAndResultIsNeverNull) {
    SchemaCache<FakeOwner> cache(&owner, clock);
    owner.reentrant = &cache;
    owner.schemas = {Schema("x", "")};
    auto v = cache.GetOrFetch("");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->size(), 1u);

}

// A clock that moves ten minutes on every reading: each entry has expired by the next look-up.
class JumpingClock : public CacheClock {
public:
    TimePoint Now() const override { return m_now += minutes(10); }

private:
    mutable TimePoint m_now{};
};

TEST_F(Fixture, GetOrFetchReturnsWhatItStoredEvenIfItExpiredAtOnce) {
    SchemaCache<FakeOwner> cache(&owner, std::make_shared<JumpingClock>());
    owner.schemas = {Schema("x", "")};
    auto v = cache.GetOrFetch("");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->size(), 1u);
    // Now() jumps before it returns, so this look-up reads a time at least ten minutes after the
    // one stored by the add, and the entry is gone.
    EXPECT_EQ(cache.Get(""), nullptr);
}

TEST_F(Fixture, ValueSurvivesReplacementWhileHeld) {
    ExpiringCache<std::string, int> cache(clock);
    auto held = cache.Add("k", 1);
    cache.Add("k", 2);
    // The pointer from Add keeps the replaced value alive, so a holder sees a fixed snapshot while
    // Get returns the new one.
    EXPECT_EQ(*held, 1);
    EXPECT_EQ(*cache.Get("k"), 2);
    cache.Remove("k");
    EXPECT_EQ(cache.Get("k"), nullptr);
}

TEST(MetadataKeys, OrderingByCatalogThenSchemaThenTable) {
    // The constructors take the name first and the catalog last, but comparison runs the other
    // way: catalog a before b decides here, although name z sorts after a.
    EXPECT_TRUE(Schema("z", "a") < Schema("a", "b"));
    EXPECT_FALSE(Schema("n", "a") == Schema("n", "b"));
    EXPECT_TRUE(Table("z", "s", "a") < Table("a", "s", "b"));
    EXPECT_TRUE(Table("z", "r", "a") < Table("a", "s", "a"));
    EXPECT_TRUE(Table("a", "s", "a") < Table("b", "s", "a"));
    EXPECT_FALSE(Table("a", "s", "a") < Table("a", "s", "a"));
    TableData d(Table("t", "s", "c"));
    d.AddColumn("x", "int");
    EXPECT_EQ(d.GetColumnTypes(), (std::vector<std::string>{"int"}));
    EXPECT_EQ(d.GetSchemaName(), "s");
    EXPECT_EQ(d.GetCatalog(), "c");
}

}  // namespace
