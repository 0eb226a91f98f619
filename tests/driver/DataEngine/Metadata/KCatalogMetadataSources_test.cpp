// The catalog, schema, table and column row sources over a Hive client and a local service: which
// rows they give for exact, pattern and missing arguments, and the values of the SQLColumns rows.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DataEngine/Metadata/KCatalogSchemaMetadataSources.h"
#include "DataEngine/Metadata/KTableColumnMetadataSources.h"
#include "base/ErrorException.h"
#include "dsi/DSIStatementExceptions.h"
#include "kelvane/HiveInterface.h"
#include "support/EngineSettings.h"
#include "support/LocalHttpServer.h"
#include "types/SqlData.h"

using namespace Simba::DSI;
using namespace KelvaneODBC;
using Simba::Support::SqlData;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LocalHttpServer;

namespace {

// Short and Int return this for a NULL cell, so that NULL and a real 0 give different results; no
// non-NULL value expected in these tests equals it.
constexpr int kNull = -999;

HttpReply Json(std::string body) {
    HttpReply r;
    r.body = std::move(body);
    return r;
}

// A Hive client whose catalog set the test chooses (Hive itself has none), so the catalog walks
// can be shown.
class CatalogHive : public kelvane::HiveInterface {
public:
    using HiveInterface::HiveInterface;
    // Assigned to m_catalogs whole on each GetAllCatalogs call, so a test can change it between
    // two sources and the names of the earlier set do not linger.
    std::set<std::string> catalogs;
    // When true, GetAllSchemas does nothing, and a source sees just the schemas the test itself
    // put into the schema cache.
    bool skipSchemaListing = false;
    void GetAllCatalogs() override { m_catalogs = catalogs; }
    void GetAllSchemas() override {
        if (!skipSchemaListing) HiveInterface::GetAllSchemas();
    }
};

// Reads one cell of the current row, so Move must have returned true before. The string is built
// from GetLength, not from a terminator, and NULL becomes "<null>" to keep it apart from an empty
// string.
std::string Text(DSIMetadataSource& src, DSIOutputMetadataColumnTag tag) {
    SqlData d(Simba::Support::TDW_SQL_VARCHAR);
    src.GetMetadata(tag, &d, 0, -1);
    if (d.IsNull()) return "<null>";
    return std::string(static_cast<const char*>(d.GetBuffer()), static_cast<std::size_t>(d.GetLength()));
}
// The cell is a signed 16-bit integer here and a signed 32-bit one in Int; choose the helper by
// the column's width, as the value is read back with exactly that type.
int Short(DSIMetadataSource& src, DSIOutputMetadataColumnTag tag) {
    SqlData d(Simba::Support::TDW_SQL_SSMALLINT);
    src.GetMetadata(tag, &d, 0, -1);
    return d.IsNull() ? kNull : d.Get<int16_t>();
}
int Int(DSIMetadataSource& src, DSIOutputMetadataColumnTag tag) {
    SqlData d(Simba::Support::TDW_SQL_SINTEGER);
    src.GetMetadata(tag, &d, 0, -1);
    return d.IsNull() ? kNull : d.Get<int32_t>();
}
// Asks for a column the source is expected to refuse and returns the first parameter of the
// exception, which varies with the tag asked for. A call that succeeds gives "no error", so the
// caller's comparison fails; an exception of another type is not caught and fails the test.
std::string BadColumnParam(DSIMetadataSource& src, DSIOutputMetadataColumnTag tag) {
    try {
        SqlData d(Simba::Support::TDW_SQL_VARCHAR);
        src.GetMetadata(tag, &d, 0, -1);
    } catch (const BadColumnException& e) {
        EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "InvalidColumnNum");
        return e.GetParameters().at(0).GetAsUTF8();
    }
    return "no error";
}

// The columns of sales.products. ColumnValuesFollowTheTypeText compares them by position and two
// other tests count on there being fourteen, so a new entry means changing all three. The J
// delimiter is needed because a type such as "decimal(12,2)" contains a parenthesis followed by a
// quote, which would end a plain raw string.
const char* kTypedColumns =
    R"J([{"name": "i", "type": "int"}, {"name": "b", "type": "bigint"}, {"name": "d", "type": "double"},
         {"name": "f", "type": "float"}, {"name": "ok", "type": "boolean"}, {"name": "m", "type": "decimal(12,2)"},
         {"name": "m0", "type": "decimal"}, {"name": "w", "type": "decimal(38, 10)"},
         {"name": "ts", "type": "timestamp"}, {"name": "dt", "type": "date"}, {"name": "s", "type": "string"},
         {"name": "bin", "type": "binary"}, {"name": "huge", "type": "decimal(999999999999,77)"},
         {"name": "p60", "type": "decimal(60, 50)"}])J";

struct Sources : ::testing::Test {
    // The listings are deliberately usable as an order check: the service names default before a_b
    // and orders before customers, while the expected rows start with a_b and put customers first,
    // so the row order cannot come from the replies. The path of schema "nosuch" has no entry, and
    // the tests expect no rows for it.
    std::map<std::string, HttpReply> routes = {
        {"api/v1.2/about", Json(R"({"provider": "gcs"})")},
        {"api/v1.2/hive", Json(R"(["default", "sales", "a_b"])")},
        {"api/v1.2/hive/default", Json(R"(["orders", "customers"])")},
        {"api/v1.2/hive/sales", Json(R"(["products", "regions"])")},
        {"api/v1.2/hive/a_b", Json(R"(["orders"])")},
        {"api/v1.2/hive/default/orders", Json(R"J([{"name": "id", "type": "bigint"}, {"name": "amount", "type": "decimal(12,2)"}])J")},
        {"api/v1.2/hive/default/customers", Json(R"([{"name": "id", "type": "int"}])")},
        {"api/v1.2/hive/sales/products", Json(kTypedColumns)},
        {"api/v1.2/hive/sales/regions", Json(R"([])")},
        {"api/v1.2/hive/a_b/orders", Json(R"([{"name": "x", "type": "int"}])")},
    };
    std::unique_ptr<LocalHttpServer> server;
    Simba::Support::NullLogger logger;
    // Declared after the logger, whose address its settings carry, so that it is destroyed while
    // the logger still exists.
    std::unique_ptr<CatalogHive> hive;

    // Builds a new server and then a new client for its address. Tests with a loop call this again
    // for each case, which replaces the pair made by the framework's own call; a source holds a
    // raw pointer to the client, so it must be gone before the next call.
    void SetUp() override {
        server = std::make_unique<LocalHttpServer>(testsupport::RoutesHandler(routes));
        auto s = testsupport::EngineSettings(server->Url(), &logger);
        // The size, buffer length and octet length of 255 expected for the string and binary
        // columns come from this setting.
        s.maxCharSize = 255;
        s.useS3 = false;
        hive = std::make_unique<CatalogHive>(s);
    }
    // Reduces each logged request to the part from "api/" on and keeps the metadata ones, in order
    // of arrival; a request for api/v1.2/about is dropped. The prefix has no closing slash, so the
    // schema listing "api/v1.2/hive" counts too. A target without "api/" would make substr throw,
    // as find then returns npos.
    std::vector<std::string> MetadataPaths() const {
        std::vector<std::string> out;
        for (const HttpRequest& r : server->Requests()) {
            const std::string p = r.target.substr(r.target.find("api/"));
            if (p.rfind("api/v1.2/hive", 0) == 0) out.push_back(p);
        }
        return out;
    }
};

// An absent value leaves its key out of the map, while an empty string stores an empty value. The
// two mean different things to the sources: without a schema all schemas are searched, with an
// empty one no rows come back.
DSIMetadataRestrictions Args(std::optional<std::string> catalog, std::optional<std::string> schema,
                             std::optional<std::string> table) {
    DSIMetadataRestrictions r;
    if (catalog) r[DSI_RESTRICT_CATALOG] = simba_wstring(*catalog);
    if (schema) r[DSI_RESTRICT_SCHEMA] = simba_wstring(*schema);
    if (table) r[DSI_RESTRICT_TABLE] = simba_wstring(*table);
    return r;
}

TEST(ExactNameArgument, OnlyNamesWithoutUnescapedWildcardsAreExact) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> exact;
    };
    // The C++ literals double each backslash. The text daily\_sales has an escaped underscore and
    // becomes daily_sales, but in a\\_b the two backslashes form one escaped backslash, which
    // leaves the underscore a wildcard, so there is no exact name. A backslash at the very end has
    // nothing to escape and is kept.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt}, {"sales", "sales"},    {"", ""},          {"sal%", std::nullopt},
        {"s_les", std::nullopt},      {"daily\\_sales", "daily_sales"},          {"100\\%", "100%"},
        {"a\\\\b", "a\\b"},           {"a\\\\_b", std::nullopt}, {"end\\", "end\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExactNameArgument(Args(std::nullopt, c.value, std::nullopt), DSI_RESTRICT_SCHEMA), c.exact)
            << c.value.value_or("<absent>");
    }
}

struct TablesCase {
    std::optional<std::string> catalog, schema;
    std::vector<std::string> rows;   // "schema.table", in row order
    // Must be listed in sorted order, because the test sorts the requests before comparing. An
    // empty list means that no metadata request may be made at all.
    std::vector<std::string> paths;  // metadata requests made
};

TEST_F(Sources, TablesReadOnlyWhatTheExactArgumentsName) {
    // An exact schema costs one request, for that schema alone, even if the service does not know
    // it, and an empty schema costs none. The pattern "sal%" lists the schemas and reads every one
    // of them, and rows of a_b and default come out as well: the source does not apply the pattern
    // to its rows.
    const std::vector<TablesCase> cases = {
        {std::nullopt, std::string("sales"), {"sales.products", "sales.regions"}, {"api/v1.2/hive/sales"}},
        {std::string("%"), std::string("sales"), {"sales.products", "sales.regions"}, {"api/v1.2/hive/sales"}},
        {std::nullopt, std::string("a\\_b"), {"a_b.orders"}, {"api/v1.2/hive/a_b"}},
        {std::nullopt, std::string(""), {}, {}},
        {std::nullopt, std::string("nosuch"), {}, {"api/v1.2/hive/nosuch"}},
        {std::string("x"), std::nullopt, {}, {}},  // Hive has no catalogs
        {std::nullopt, std::string("sal%"),
         {"a_b.orders", "default.customers", "default.orders", "sales.products", "sales.regions"},
         {"api/v1.2/hive", "api/v1.2/hive/a_b", "api/v1.2/hive/default", "api/v1.2/hive/sales"}},
    };
    for (const TablesCase& c : cases) {
        // Starts the case with an empty request log and a client that has read nothing yet;
        // otherwise the paths of earlier cases would be counted, or be missing because their
        // answers were already held.
        SetUp();
        KTablesMetadataSource src(Args(c.catalog, c.schema, std::nullopt), hive.get());
        std::vector<std::string> rows;
        while (src.Move(DSI_DIR_NEXT, 0)) {
            rows.push_back(Text(src, DSI_SCHEMA_NAME_COLUMN_TAG) + "." + Text(src, DSI_TABLE_NAME_COLUMN_TAG));
            EXPECT_EQ(Text(src, DSI_TABLE_TYPE_COLUMN_TAG), "TABLE");
            EXPECT_EQ(Text(src, DSI_REMARKS_COLUMN_TAG), "<null>");
        }
        EXPECT_EQ(rows, c.rows) << c.schema.value_or("<absent>");
        std::vector<std::string> paths = MetadataPaths();
        // Makes the comparison about which requests were made, not their order. Sorting keeps
        // duplicates, so reading the same schema twice would still fail.
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths) << c.schema.value_or("<absent>");
        // Moving again after the end must keep returning false, not start over.
        EXPECT_FALSE(src.Move(DSI_DIR_NEXT, 0));
    }
}

TEST_F(Sources, CatalogArgumentIsKeptOnTheRowsOfAnExactSchema) {
    // The client has no catalogs, yet with an exact schema the rows appear and repeat the catalog
    // argument as it was given.
    KTablesMetadataSource src(Args(std::string("*"), std::string("sales"), std::nullopt), hive.get());
    ASSERT_TRUE(src.Move(DSI_DIR_NEXT, 0));
    EXPECT_EQ(Text(src, DSI_CATALOG_NAME_COLUMN_TAG), "*");
    EXPECT_EQ(BadColumnParam(src, DSI_COLUMN_NAME_COLUMN_TAG), "10");
}

struct ColumnsCase {
    std::optional<std::string> catalog, schema, table;
    std::vector<std::string> rows;  // "schema.table.column", in row order
};

TEST_F(Sources, ColumnsSearchEverySchemaForAMissingOrPatternSchema) {
    // Schemas and tables come in sorted order, but columns stay in the order of the service's
    // reply, so id precedes amount. The schema pattern "d%" gives the same rows as no schema at
    // all, including the one from a_b, because the source widens the search and leaves the pattern
    // unapplied.
    const std::vector<ColumnsCase> cases = {
        {std::nullopt, std::string("default"), std::string("orders"), {"default.orders.id", "default.orders.amount"}},
        {std::nullopt, std::nullopt, std::string("orders"), {"a_b.orders.x", "default.orders.id", "default.orders.amount"}},
        {std::nullopt, std::string("d%"), std::string("orders"), {"a_b.orders.x", "default.orders.id", "default.orders.amount"}},
        {std::nullopt, std::string("default"), std::string("%"),
         {"default.customers.id", "default.orders.id", "default.orders.amount"}},
        {std::nullopt, std::string("default"), std::nullopt,
         {"default.customers.id", "default.orders.id", "default.orders.amount"}},
        {std::nullopt, std::string("sales"), std::string("%s"), std::vector<std::string>(14, "")},
        {std::nullopt, std::string("default"), std::string("nosuch"), {}},
        {std::nullopt, std::string(""), std::string("orders"), {}},
        {std::string("x"), std::nullopt, std::string("orders"), {}},
    };
    for (const ColumnsCase& c : cases) {
        SetUp();
        KColumnsMetadataSource src(Args(c.catalog, c.schema, c.table), hive.get(), true);
        std::vector<std::string> rows;
        while (src.Move(DSI_DIR_NEXT, 0)) {
            rows.push_back(Text(src, DSI_SCHEMA_NAME_COLUMN_TAG) + "." + Text(src, DSI_TABLE_NAME_COLUMN_TAG) + "." +
                           Text(src, DSI_COLUMN_NAME_COLUMN_TAG));
        }
        // Fourteen empty strings mark the case where just the number of rows is checked. The size
        // has to be tested first, since other cases have an empty list and rows[0] would then be
        // out of bounds.
        if (c.rows.size() == 14 && c.rows[0].empty()) {
            EXPECT_EQ(rows.size(), 14u);  // the products table; regions has no columns
        } else {
            EXPECT_EQ(rows, c.rows) << c.schema.value_or("<absent>") << " " << c.table.value_or("<absent>");
        }
        // A pattern must never be sent as if it were a name. Looking for '%' finds both a raw "d%"
        // and a percent-encoded form of it.
        for (const std::string& p : MetadataPaths()) EXPECT_EQ(p.find('%'), std::string::npos) << p;
    }
}

TEST_F(Sources, AllColumnsWalkEveryTableInOrderAndSkipEmptyOnes) {
    KColumnsMetadataSource src(Args(std::nullopt, std::nullopt, std::nullopt), hive.get(), true);
    std::vector<std::string> tables;
    while (src.Move(DSI_DIR_NEXT, 0)) tables.push_back(Text(src, DSI_TABLE_NAME_COLUMN_TAG));
    // One entry per column: a_b.orders has 1, default.customers 1, default.orders 2 and
    // sales.products 14, which makes 18. The table sales.regions has no columns and adds nothing.
    EXPECT_EQ(tables.size(), 1u + 1u + 2u + 14u);
    EXPECT_EQ(tables.front(), "orders");  // schema a_b first
    // Puts the source back before its first row, so a Move is needed before the next read, and the
    // walk starts again at a_b.orders with its column x.
    src.CloseCursor();
    ASSERT_TRUE(src.Move(DSI_DIR_NEXT, 0));
    EXPECT_EQ(Text(src, DSI_COLUMN_NAME_COLUMN_TAG), "x");
}

// One expected row of the column source, with kNull where the cell must be NULL. The single
// dataType is compared with both the data type and the SQL data type column.
struct ColumnValues {
    const char* name;
    int dataType, columnSize, bufferLength, decimalDigits, radix, datetimeSub, octetLength;
};

TEST_F(Sources, ColumnValuesFollowTheTypeText) {
    // In the same order as kTypedColumns. For decimals the buffer length stays 38 whatever the
    // precision, while size and digits follow the type text up to 38 each: decimal(60, 50) gives
    // 38 and 38, and the precision of "huge", too large for 32 bits, must also end at 38 and not
    // wrap.
    const std::vector<ColumnValues> expected = {
        {"i", 4, 10, 4, 0, 10, kNull, kNull},
        {"b", -5, 19, 20, 0, 10, kNull, kNull},
        {"d", 8, 53, 8, 53, 2, kNull, kNull},
        {"f", 7, 24, 4, 53, 2, kNull, kNull},
        {"ok", -7, 1, 1, kNull, kNull, kNull, kNull},
        {"m", 3, 12, 38, 2, 10, kNull, kNull},   // declared precision and scale
        {"m0", 3, 10, 38, 0, 10, kNull, kNull},  // "decimal" is decimal(10,0)
        {"w", 3, 38, 38, 10, 10, kNull, kNull},
        {"ts", 93, 29, 16, 9, kNull, 3, kNull},
        {"dt", 91, 10, 6, 10, kNull, 1, kNull},
        {"s", 12, 255, 255, kNull, kNull, kNull, 255},
        {"bin", -3, 255, 255, kNull, kNull, kNull, 255},
        {"huge", 3, 38, 38, 38, 10, kNull, kNull},  // capped like result columns
        {"p60", 3, 38, 38, 38, 10, kNull, kNull},
    };
    KColumnsMetadataSource src(Args(std::nullopt, std::string("sales"), std::string("products")), hive.get(), true);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ColumnValues& e = expected[i];
        // Has to stop the test on failure, because the reads below need a current row.
        ASSERT_TRUE(src.Move(DSI_DIR_NEXT, 0));
        EXPECT_EQ(Text(src, DSI_COLUMN_NAME_COLUMN_TAG), e.name);
        EXPECT_EQ(Short(src, DSI_DATA_TYPE_COLUMN_TAG), e.dataType) << e.name;
        EXPECT_EQ(Short(src, DSI_SQL_DATA_TYPE_COLUMN_TAG), e.dataType) << e.name;
        EXPECT_EQ(Int(src, DSI_COLUMN_SIZE_COLUMN_TAG), e.columnSize) << e.name;
        EXPECT_EQ(Int(src, DSI_BUFFER_LENGTH_COLUMN_TAG), e.bufferLength) << e.name;
        EXPECT_EQ(Short(src, DSI_DECIMAL_DIGITS_COLUMN_TAG), e.decimalDigits) << e.name;
        EXPECT_EQ(Short(src, DSI_NUM_PREC_RADIX_COLUMN_TAG), e.radix) << e.name;
        EXPECT_EQ(Short(src, DSI_SQL_DATETIME_SUB_COLUMN_TAG), e.datetimeSub) << e.name;
        EXPECT_EQ(Int(src, DSI_CHAR_OCTET_LENGTH_COLUMN_TAG), e.octetLength) << e.name;
        // Ordinal positions count from 1, the index from 0.
        EXPECT_EQ(Int(src, DSI_ORDINAL_POSITION_COLUMN_TAG), static_cast<int>(i + 1));
        EXPECT_EQ(Short(src, DSI_NULLABLE_COLUMN_TAG), 1);
        EXPECT_EQ(Text(src, DSI_IS_NULLABLE_COLUMN_TAG), "YES");
        EXPECT_EQ(Text(src, DSI_COLUMN_DEF_COLUMN_TAG), "<null>");
        EXPECT_EQ(Short(src, DSI_USER_DATA_TYPE_COLUMN_TAG), 0);
    }
    EXPECT_FALSE(src.Move(DSI_DIR_NEXT, 0));
}

TEST_F(Sources, OdbcTwoApplicationsSeeTheOldDateTimeCodes) {
    KColumnsMetadataSource src(Args(std::nullopt, std::string("sales"), std::string("products")), hive.get(), false);
    std::map<std::string, int> codes;
    while (src.Move(DSI_DIR_NEXT, 0)) codes[Text(src, DSI_COLUMN_NAME_COLUMN_TAG)] = Short(src, DSI_DATA_TYPE_COLUMN_TAG);
    // With the last constructor argument false, timestamp is 11 and date 9 in place of 93 and 91.
    // A column that never appeared would read as 0 here, since operator[] inserts a zero, and so
    // would still fail.
    EXPECT_EQ(codes["ts"], 11);
    EXPECT_EQ(codes["dt"], 9);
    src.CloseCursor();
    ASSERT_TRUE(src.Move(DSI_DIR_NEXT, 0));
    EXPECT_EQ(BadColumnParam(src, DSI_TABLE_TYPE_COLUMN_TAG), "3");
}

TEST_F(Sources, CatalogListIsInByteOrder) {
    hive->catalogs = {"b", "a", "B"};
    KCatalogOnlyMetadataSource src({}, hive.get());
    std::vector<std::string> rows;
    while (src.Move(DSI_DIR_NEXT, 0)) rows.push_back(Text(src, DSI_CATALOG_NAME_COLUMN_TAG));
    // Byte order puts upper case first: "B" is 0x42 and "a" is 0x61.
    EXPECT_EQ(rows, (std::vector<std::string>{"B", "a", "b"}));
    src.CloseCursor();
    ASSERT_TRUE(src.Move(DSI_DIR_NEXT, 0));
    EXPECT_EQ(BadColumnParam(src, DSI_TABLE_NAME_COLUMN_TAG), "2");

    CatalogHive::HiveInterface& plain = *hive;  // Hive's own: no catalogs
    // GetAllCatalogs is virtual, so a call through the base reference still reaches the override
    // in CatalogHive. The empty list therefore comes from clearing this set, not from the type of
    // the reference.
    hive->catalogs.clear();
    KCatalogOnlyMetadataSource none({}, &plain);
    EXPECT_FALSE(none.Move(DSI_DIR_NEXT, 0));
}

TEST_F(Sources, SchemaListWalksEveryCatalogOrOnlyTheRequestedOne) {
    // Has to be set before the first source is made, or the schemas listed by the service could
    // join the ones added to the cache below.
    hive->skipSchemaListing = true;
    auto& cache = hive->GetSchemaCache();
    // Schema takes the schema name first and its catalog second, so these two become the rows a.x
    // and a.y.
    cache.Add("a", std::set<kelvane::Schema>{kelvane::Schema("y", "a"), kelvane::Schema("x", "a")});
    cache.Add("b", std::set<kelvane::Schema>{});
    cache.Add("c", std::set<kelvane::Schema>{kelvane::Schema("z", "c")});
    KSchemaOnlyMetadataSource all({}, hive.get());
    std::vector<std::string> rows;
    while (all.Move(DSI_DIR_NEXT, 0)) rows.push_back(Text(all, DSI_CATALOG_NAME_COLUMN_TAG) + "." + Text(all, DSI_SCHEMA_NAME_COLUMN_TAG));
    // Catalog b has an empty set of schemas; the walk must pass over it and go on to c instead of
    // ending there.
    EXPECT_EQ(rows, (std::vector<std::string>{"a.x", "a.y", "c.z"}));
    all.CloseCursor();
    ASSERT_TRUE(all.Move(DSI_DIR_NEXT, 0));
    // Rewinding goes back to the first catalog, not just to the first schema of the catalog where
    // the walk ended.
    EXPECT_EQ(Text(all, DSI_SCHEMA_NAME_COLUMN_TAG), "x");
    EXPECT_EQ(BadColumnParam(all, DSI_TABLE_NAME_COLUMN_TAG), "2");

    KSchemaOnlyMetadataSource one(Args(std::string("c"), std::nullopt, std::nullopt), hive.get());
    ASSERT_TRUE(one.Move(DSI_DIR_NEXT, 0));
    EXPECT_EQ(Text(one, DSI_CATALOG_NAME_COLUMN_TAG) + "." + Text(one, DSI_SCHEMA_NAME_COLUMN_TAG), "c.z");
    EXPECT_FALSE(one.Move(DSI_DIR_NEXT, 0));
}

TEST_F(Sources, HiveSchemaListHasTheEmptyCatalog) {
    KSchemaOnlyMetadataSource src({}, hive.get());
    std::vector<std::string> rows;
    while (src.Move(DSI_DIR_NEXT, 0)) rows.push_back("[" + Text(src, DSI_CATALOG_NAME_COLUMN_TAG) + "]" + Text(src, DSI_SCHEMA_NAME_COLUMN_TAG));
    // The brackets make the catalog cell visible: "[]" is an empty string, whereas a NULL would
    // show as "[<null>]".
    EXPECT_EQ(rows, (std::vector<std::string>{"[]a_b", "[]default", "[]sales"}));
}

}  // namespace
