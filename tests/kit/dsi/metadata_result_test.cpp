/*
 * Drives DSIMetadataResult over in-memory metadata sources and checks its column shape, row
 * filtering, nulls, rewinding and bad column numbers. RowsSource supplies fixed table rows, Tables
 * wraps them with a list of filters, and TableNames and Text read the surviving rows back as UTF-8
 * strings for comparison.
 */
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "dsi/DSIMetadataResult.h"
#include "dsi/DSIMetadataSources.h"
#include "dsi/DSIStatementExceptions.h"
#include "types/DSITypeUtilities.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"

using namespace Simba::DSI;
using Simba::Support::SqlData;

namespace {

// A table source over a fixed list of (catalog, schema, table, type) rows.
class RowsSource : public DSIMetadataSource {
public:
    explicit RowsSource(std::vector<std::vector<std::string>> rows) : DSIMetadataSource({}), m_rows(std::move(rows)) {}
    void CloseCursor() override { m_pos = -1; }
    // Advances before testing, so from -1 the first call lands on row 0, and with four rows the
    // fifth call returns false. Direction and offset are ignored.
    bool Move(DSIDirection, int64_t) override { return ++m_pos < static_cast<int>(m_rows.size()); }
    bool GetMetadata(DSIOutputMetadataColumnTag tag, SqlData* data, int64_t offset, int64_t maxSize) override {
        if (tag > DSI_REMARKS_COLUMN_TAG) throw BadColumnException("InvalidColumnNum");
        // The tag doubles as an index into the row, which holds just four strings: catalog,
        // schema, table and type. REMARKS has no string there, so it must be answered with null
        // before the lookup below.
        if (tag == DSI_REMARKS_COLUMN_TAG) {
            data->SetNull(true);
            return false;
        }
        return DSITypeUtilities::OutputWVarCharStringData(m_rows[m_pos][tag], data, offset, maxSize);
    }

private:
    std::vector<std::vector<std::string>> m_rows;
    int m_pos = -1;
};

// Returns "<null>" for null so that it stays distinct from an empty string, which is what kRows
// holds as catalog.
std::string Text(IResult& r, uint16_t col) {
    auto meta = Simba::Support::SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(SQL_WVARCHAR);
    SqlData d(meta.get());
    r.RetrieveData(col, &d, 0, -1);
    if (d.IsNull()) return "<null>";
    // The length counts bytes while the string wants two-byte units: "sales" is 10 bytes, hence 5
    // units.
    return simba_wstring(std::u16string(static_cast<const char16_t*>(d.GetBuffer()), d.GetLength() / 2)).GetAsUTF8();
}

// Reads from the current position to the end, so rows already stepped over are left out and a
// second call needs CloseCursor first.
std::vector<std::string> TableNames(IResult& r) {
    std::vector<std::string> names;
    while (r.Move(DSI_DIR_NEXT, 0)) names.push_back(Text(r, 2));
    return names;
}

// orderXitems differs from order_items only where the underscore stands, which separates a
// wildcard underscore from an escaped one.
const std::vector<std::vector<std::string>> kRows = {
    {"", "sales", "orders", "TABLE"},
    {"", "sales", "order_items", "TABLE"},
    {"", "sales", "orderXitems", "VIEW"},
    {"", "hr", "people", "TABLE"},
};

std::unique_ptr<IResult> Tables(std::vector<MetadataFilter> filters) {
    return std::make_unique<DSIMetadataResult>(DSI_TABLES_METADATA, std::make_unique<RowsSource>(kRows), std::move(filters));
}

TEST(DSIMetadataResult, HasTheStandardShapeAndFiltersRows) {
    struct Case {
        const char* what;
        std::vector<MetadataFilter> filters;
        std::vector<std::string> expected;
    };
    // The last two filters give the same text, HR, for schema hr: the identifier kind ignores case
    // and finds people, the ordinary kind compares exactly and finds nothing.
    std::vector<Case> cases = {
        {"no arguments", {}, {"orders", "order_items", "orderXitems", "people"}},
        {"schema pattern", {{DSI_SCHEMA_NAME_COLUMN_TAG, CatalogArgument(CatalogArgKind::Pattern, "s%")}},
         {"orders", "order_items", "orderXitems"}},
        {"escaped underscore", {{DSI_TABLE_NAME_COLUMN_TAG, CatalogArgument(CatalogArgKind::Pattern, "order\\_items")}},
         {"order_items"}},
        {"plain underscore", {{DSI_TABLE_NAME_COLUMN_TAG, CatalogArgument(CatalogArgKind::Pattern, "order_items")}},
         {"order_items", "orderXitems"}},
        {"table types", {{DSI_TABLE_TYPE_COLUMN_TAG, CatalogArgument(CatalogArgKind::ValueList, "'VIEW'")}},
         {"orderXitems"}},
        {"empty catalog matches no catalog", {{DSI_CATALOG_NAME_COLUMN_TAG, CatalogArgument(CatalogArgKind::Pattern, "")}},
         {"orders", "order_items", "orderXitems", "people"}},
        {"identifier ignores case", {{DSI_SCHEMA_NAME_COLUMN_TAG, CatalogArgument(CatalogArgKind::Identifier, "HR")}},
         {"people"}},
        {"nothing matches", {{DSI_SCHEMA_NAME_COLUMN_TAG, CatalogArgument(CatalogArgKind::Ordinary, "HR")}}, {}},
    };
    for (auto& c : cases) {
        auto r = Tables(c.filters);
        // Names are read by column position, so a wrong column count ends the test here.
        ASSERT_EQ(r->GetSelectColumns()->GetColumnCount(), 5) << c.what;
        EXPECT_EQ(TableNames(*r), c.expected) << c.what;
    }
}

TEST(DSIMetadataResult, NullColumnsAndRewind) {
    auto r = Tables({});
    ASSERT_TRUE(r->Move(DSI_DIR_NEXT, 0));
    EXPECT_EQ(Text(*r, 4), "<null>");  // REMARKS
    EXPECT_EQ(Text(*r, 1), "sales");
    // One row has been consumed; without this rewind TableNames would return three names instead
    // of four.
    r->CloseCursor();
    EXPECT_EQ(TableNames(*r).size(), 4u);
}

TEST(DSIMetadataResult, EnumerationFormsServeOnlyTheirColumn) {
    DSIMetadataResult types(DSI_TABLETYPE_ONLY_METADATA, std::make_unique<DSITableTypeOnlyMetadataSource>(DSIMetadataRestrictions{}), {});
    std::vector<std::string> got;
    while (types.Move(DSI_DIR_NEXT, 0)) {
        EXPECT_EQ(Text(types, 0), "<null>");
        got.push_back(Text(types, 3));
    }
    // Comparing whole vectors fixes the order and number of types too. The outer parentheses keep
    // the macro from splitting the braced list at its commas.
    EXPECT_EQ(got, (std::vector<std::string>{"TABLE", "SYSTEM TABLE", "VIEW"}));

    // A source without rows still has to present the full set of 14 columns.
    DSIMetadataResult empty(DSI_FOREIGN_KEYS_METADATA, std::make_unique<DSIEmptyMetadataSource>(DSIMetadataRestrictions{}), {});
    EXPECT_EQ(empty.GetSelectColumns()->GetColumnCount(), 14);
    EXPECT_FALSE(empty.Move(DSI_DIR_NEXT, 0));
    EXPECT_EQ(DSIMetadataResult::ColumnNames(DSI_COLUMNS_METADATA).size(), 18u);
    EXPECT_EQ(DSIMetadataResult::ColumnNames(DSI_TYPE_INFO_METADATA).size(), 19u);
}

TEST(DSIMetadataResult, BadColumnNumberIsReported) {
    auto r = Tables({});
    ASSERT_TRUE(r->Move(DSI_DIR_NEXT, 0));
    auto meta = Simba::Support::SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(SQL_WVARCHAR);
    SqlData d(meta.get());
    // The cursor is on a valid row, so only column 9, beyond the five that exist, can cause the
    // exception.
    EXPECT_THROW(r->RetrieveData(9, &d, 0, -1), BadColumnException);
}

}  // namespace
