/*
 * Serves the rows of a catalog function from an engine's row source. A static list per table id
 * fixes the column names, types and order, and the constructor turns it into column metadata and a
 * parallel list of source tags. Move advances the source until RowPasses accepts a row, and
 * RetrieveData then maps the column position to its tag and reads the value straight from the
 * source. No rows are buffered, so the data is read forward only, and a successful Move must come
 * before RetrieveData.
 */
#include "dsi/DSIMetadataResult.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "base/KitError.h"
#include "dsi/DSIStatementExceptions.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"

namespace Simba {
namespace DSI {

using Simba::Support::SqlData;
using Simba::Support::SqlTypeMetadataFactory;

namespace {

// The three value shapes that occur in these results; SqlTypeOf gives the SQL type of each.
enum ColType { TEXT, SHORT, INT };

// One result column. The position in its list is the column's position in the result, so
// reordering entries changes what applications see.
struct Col {
    const char* name;
    ColType type;
    int tag;          // -1: always NULL in this result
    bool nullable;
};

// Real tags start at 0, so -1 cannot be mistaken for one.
constexpr int kNull = -1;

// The lists are built once, during the first call, and live until the program ends, so callers may
// keep the returned reference.
const std::vector<Col>& ColumnsFor(DSIMetadataTableID id) {
    static const std::vector<Col> tables = {
        {"TABLE_CAT", TEXT, DSI_CATALOG_NAME_COLUMN_TAG, true},
        {"TABLE_SCHEM", TEXT, DSI_SCHEMA_NAME_COLUMN_TAG, true},
        {"TABLE_NAME", TEXT, DSI_TABLE_NAME_COLUMN_TAG, true},
        {"TABLE_TYPE", TEXT, DSI_TABLE_TYPE_COLUMN_TAG, true},
        {"REMARKS", TEXT, DSI_REMARKS_COLUMN_TAG, true},
    };
    // The three enumeration forms of SQLTables keep its five columns, but only those being listed
    // have a tag. Here that is TABLE_CAT; the rest read as NULL without the source being asked.
    static const std::vector<Col> catalogs = {
        {"TABLE_CAT", TEXT, DSI_CATALOG_NAME_COLUMN_TAG, true}, {"TABLE_SCHEM", TEXT, kNull, true},
        {"TABLE_NAME", TEXT, kNull, true}, {"TABLE_TYPE", TEXT, kNull, true}, {"REMARKS", TEXT, kNull, true},
    };
    // Schemas are listed together with their catalog, so two columns come from the source.
    static const std::vector<Col> schemas = {
        {"TABLE_CAT", TEXT, DSI_CATALOG_NAME_COLUMN_TAG, true}, {"TABLE_SCHEM", TEXT, DSI_SCHEMA_NAME_COLUMN_TAG, true},
        {"TABLE_NAME", TEXT, kNull, true}, {"TABLE_TYPE", TEXT, kNull, true}, {"REMARKS", TEXT, kNull, true},
    };
    static const std::vector<Col> tableTypes = {
        {"TABLE_CAT", TEXT, kNull, true}, {"TABLE_SCHEM", TEXT, kNull, true}, {"TABLE_NAME", TEXT, kNull, true},
        {"TABLE_TYPE", TEXT, DSI_TABLE_TYPE_COLUMN_TAG, true}, {"REMARKS", TEXT, kNull, true},
    };
    // The nullable flag only feeds the column metadata. RetrieveData does not check it, so a
    // source has to supply values for the columns marked false.
    static const std::vector<Col> columns = {
        {"TABLE_CAT", TEXT, DSI_CATALOG_NAME_COLUMN_TAG, true},
        {"TABLE_SCHEM", TEXT, DSI_SCHEMA_NAME_COLUMN_TAG, true},
        {"TABLE_NAME", TEXT, DSI_TABLE_NAME_COLUMN_TAG, false},
        {"COLUMN_NAME", TEXT, DSI_COLUMN_NAME_COLUMN_TAG, false},
        {"DATA_TYPE", SHORT, DSI_DATA_TYPE_COLUMN_TAG, false},
        {"TYPE_NAME", TEXT, DSI_DATA_TYPE_NAME_COLUMN_TAG, false},
        {"COLUMN_SIZE", INT, DSI_COLUMN_SIZE_COLUMN_TAG, true},
        {"BUFFER_LENGTH", INT, DSI_BUFFER_LENGTH_COLUMN_TAG, true},
        {"DECIMAL_DIGITS", SHORT, DSI_DECIMAL_DIGITS_COLUMN_TAG, true},
        {"NUM_PREC_RADIX", SHORT, DSI_NUM_PREC_RADIX_COLUMN_TAG, true},
        {"NULLABLE", SHORT, DSI_NULLABLE_COLUMN_TAG, false},
        {"REMARKS", TEXT, DSI_REMARKS_COLUMN_TAG, true},
        {"COLUMN_DEF", TEXT, DSI_COLUMN_DEF_COLUMN_TAG, true},
        {"SQL_DATA_TYPE", SHORT, DSI_SQL_DATA_TYPE_COLUMN_TAG, false},
        {"SQL_DATETIME_SUB", SHORT, DSI_SQL_DATETIME_SUB_COLUMN_TAG, true},
        {"CHAR_OCTET_LENGTH", INT, DSI_CHAR_OCTET_LENGTH_COLUMN_TAG, true},
        {"ORDINAL_POSITION", INT, DSI_ORDINAL_POSITION_COLUMN_TAG, false},
        {"IS_NULLABLE", TEXT, DSI_IS_NULLABLE_COLUMN_TAG, true},
    };
    // NUM_PREC_RADIX is INT here but SHORT in the SQLColumns list, under the same tag. A source
    // serving both tables must write the width that belongs to the table it answers.
    static const std::vector<Col> typeInfo = {
        {"TYPE_NAME", TEXT, DSI_DATA_TYPE_NAME_COLUMN_TAG, false},
        {"DATA_TYPE", SHORT, DSI_DATA_TYPE_COLUMN_TAG, false},
        {"COLUMN_SIZE", INT, DSI_COLUMN_SIZE_COLUMN_TAG, true},
        {"LITERAL_PREFIX", TEXT, DSI_LITERAL_PREFIX_COLUMN_TAG, true},
        {"LITERAL_SUFFIX", TEXT, DSI_LITERAL_SUFFIX_COLUMN_TAG, true},
        {"CREATE_PARAMS", TEXT, DSI_CREATE_PARAM_COLUMN_TAG, true},
        {"NULLABLE", SHORT, DSI_NULLABLE_COLUMN_TAG, false},
        {"CASE_SENSITIVE", SHORT, DSI_CASE_SENSITIVE_COLUMN_TAG, false},
        {"SEARCHABLE", SHORT, DSI_SEARCHABLE_COLUMN_TAG, false},
        {"UNSIGNED_ATTRIBUTE", SHORT, DSI_UNSIGNED_ATTRIBUTE_COLUMN_TAG, true},
        {"FIXED_PREC_SCALE", SHORT, DSI_FIXED_PREC_SCALE_COLUMN_TAG, false},
        {"AUTO_UNIQUE_VALUE", SHORT, DSI_AUTO_UNIQUE_COLUMN_TAG, true},
        {"LOCAL_TYPE_NAME", TEXT, DSI_LOCAL_TYPE_NAME_COLUMN_TAG, true},
        {"MINIMUM_SCALE", SHORT, DSI_MINIMUM_SCALE_COLUMN_TAG, true},
        {"MAXIMUM_SCALE", SHORT, DSI_MAXIMUM_SCALE_COLUMN_TAG, true},
        {"SQL_DATA_TYPE", SHORT, DSI_SQL_DATA_TYPE_COLUMN_TAG, false},
        {"SQL_DATETIME_SUB", SHORT, DSI_SQL_DATETIME_SUB_COLUMN_TAG, true},
        {"NUM_PREC_RADIX", INT, DSI_NUM_PREC_RADIX_COLUMN_TAG, true},
        {"INTERVAL_PRECISION", SHORT, DSI_INTERVAL_PRECISION_COLUMN_TAG, true},
    };
    // Functions the engine answers with no rows: only the shape matters, every column is NULL-able.
    static const std::vector<Col> primaryKeys = {
        {"TABLE_CAT", TEXT, kNull, true}, {"TABLE_SCHEM", TEXT, kNull, true}, {"TABLE_NAME", TEXT, kNull, false},
        {"COLUMN_NAME", TEXT, kNull, false}, {"KEY_SEQ", SHORT, kNull, false}, {"PK_NAME", TEXT, kNull, true},
    };
    // Like the primary key list, this one and those below it have no tags at all, so if a source
    // did produce a row, each of its columns would read as NULL. An engine with real rows for
    // these functions needs tags put in here.
    static const std::vector<Col> foreignKeys = {
        {"PKTABLE_CAT", TEXT, kNull, true}, {"PKTABLE_SCHEM", TEXT, kNull, true}, {"PKTABLE_NAME", TEXT, kNull, false},
        {"PKCOLUMN_NAME", TEXT, kNull, false}, {"FKTABLE_CAT", TEXT, kNull, true}, {"FKTABLE_SCHEM", TEXT, kNull, true},
        {"FKTABLE_NAME", TEXT, kNull, false}, {"FKCOLUMN_NAME", TEXT, kNull, false}, {"KEY_SEQ", SHORT, kNull, false},
        {"UPDATE_RULE", SHORT, kNull, true}, {"DELETE_RULE", SHORT, kNull, true}, {"FK_NAME", TEXT, kNull, true},
        {"PK_NAME", TEXT, kNull, true}, {"DEFERRABILITY", SHORT, kNull, true},
    };
    static const std::vector<Col> statistics = {
        {"TABLE_CAT", TEXT, kNull, true}, {"TABLE_SCHEM", TEXT, kNull, true}, {"TABLE_NAME", TEXT, kNull, false},
        {"NON_UNIQUE", SHORT, kNull, true}, {"INDEX_QUALIFIER", TEXT, kNull, true}, {"INDEX_NAME", TEXT, kNull, true},
        {"TYPE", SHORT, kNull, false}, {"ORDINAL_POSITION", SHORT, kNull, true}, {"COLUMN_NAME", TEXT, kNull, true},
        {"ASC_OR_DESC", TEXT, kNull, true}, {"CARDINALITY", INT, kNull, true}, {"PAGES", INT, kNull, true},
        {"FILTER_CONDITION", TEXT, kNull, true},
    };
    static const std::vector<Col> specialColumns = {
        {"SCOPE", SHORT, kNull, true}, {"COLUMN_NAME", TEXT, kNull, false}, {"DATA_TYPE", SHORT, kNull, false},
        {"TYPE_NAME", TEXT, kNull, false}, {"COLUMN_SIZE", INT, kNull, true}, {"BUFFER_LENGTH", INT, kNull, true},
        {"DECIMAL_DIGITS", SHORT, kNull, true}, {"PSEUDO_COLUMN", SHORT, kNull, true},
    };
    static const std::vector<Col> procedures = {
        {"PROCEDURE_CAT", TEXT, kNull, true}, {"PROCEDURE_SCHEM", TEXT, kNull, true},
        {"PROCEDURE_NAME", TEXT, kNull, false}, {"NUM_INPUT_PARAMS", INT, kNull, true},
        {"NUM_OUTPUT_PARAMS", INT, kNull, true}, {"NUM_RESULT_SETS", INT, kNull, true},
        {"REMARKS", TEXT, kNull, true}, {"PROCEDURE_TYPE", SHORT, kNull, true},
    };
    static const std::vector<Col> procedureColumns = {
        {"PROCEDURE_CAT", TEXT, kNull, true}, {"PROCEDURE_SCHEM", TEXT, kNull, true},
        {"PROCEDURE_NAME", TEXT, kNull, false}, {"COLUMN_NAME", TEXT, kNull, false},
        {"COLUMN_TYPE", SHORT, kNull, false}, {"DATA_TYPE", SHORT, kNull, false}, {"TYPE_NAME", TEXT, kNull, false},
        {"COLUMN_SIZE", INT, kNull, true}, {"BUFFER_LENGTH", INT, kNull, true}, {"DECIMAL_DIGITS", SHORT, kNull, true},
        {"NUM_PREC_RADIX", SHORT, kNull, true}, {"NULLABLE", SHORT, kNull, false}, {"REMARKS", TEXT, kNull, true},
        {"COLUMN_DEF", TEXT, kNull, true}, {"SQL_DATA_TYPE", SHORT, kNull, false},
        {"SQL_DATETIME_SUB", SHORT, kNull, true}, {"CHAR_OCTET_LENGTH", INT, kNull, true},
        {"ORDINAL_POSITION", INT, kNull, false}, {"IS_NULLABLE", TEXT, kNull, true},
    };
    static const std::vector<Col> tablePrivileges = {
        {"TABLE_CAT", TEXT, kNull, true}, {"TABLE_SCHEM", TEXT, kNull, true}, {"TABLE_NAME", TEXT, kNull, false},
        {"GRANTOR", TEXT, kNull, true}, {"GRANTEE", TEXT, kNull, false}, {"PRIVILEGE", TEXT, kNull, false},
        {"IS_GRANTABLE", TEXT, kNull, true},
    };
    static const std::vector<Col> columnPrivileges = {
        {"TABLE_CAT", TEXT, kNull, true}, {"TABLE_SCHEM", TEXT, kNull, true}, {"TABLE_NAME", TEXT, kNull, false},
        {"COLUMN_NAME", TEXT, kNull, false}, {"GRANTOR", TEXT, kNull, true}, {"GRANTEE", TEXT, kNull, false},
        {"PRIVILEGE", TEXT, kNull, false}, {"IS_GRANTABLE", TEXT, kNull, true},
    };
    // Each table id has its own case and there is no default, which lets a compiler warn when a
    // new id is added without a list.
    switch (id) {
        case DSI_TABLES_METADATA: return tables;
        case DSI_CATALOG_ONLY_METADATA: return catalogs;
        case DSI_SCHEMA_ONLY_METADATA: return schemas;
        case DSI_TABLETYPE_ONLY_METADATA: return tableTypes;
        case DSI_COLUMNS_METADATA: return columns;
        case DSI_TYPE_INFO_METADATA: return typeInfo;
        case DSI_PRIMARY_KEYS_METADATA: return primaryKeys;
        case DSI_FOREIGN_KEYS_METADATA: return foreignKeys;
        case DSI_STATISTICS_METADATA: return statistics;
        case DSI_SPECIAL_COLUMNS_METADATA: return specialColumns;
        case DSI_PROCEDURES_METADATA: return procedures;
        case DSI_PROCEDURE_COLUMNS_METADATA: return procedureColumns;
        case DSI_TABLE_PRIVILEGES_METADATA: return tablePrivileges;
        case DSI_COLUMN_PRIVILEGES_METADATA: return columnPrivileges;
    }
    // Reached only with a value outside the enumeration.
    return tables;
}

// TEXT takes the default branch. Text is wide, which agrees with the UTF-16 buffer that RowPasses
// reads.
int16_t SqlTypeOf(ColType t) {
    switch (t) {
        case SHORT: return SQL_SMALLINT;
        case INT: return SQL_INTEGER;
        default: return SQL_WVARCHAR;
    }
}

}  // namespace

// Fills m_columns and m_tags in the same loop, so one index addresses both. The result takes over
// the source and deletes it with itself.
DSIMetadataResult::DSIMetadataResult(DSIMetadataTableID tableId, std::unique_ptr<DSIMetadataSource> source,
                                     std::vector<MetadataFilter> filters, int16_t dataTypeFilter)
    : m_tableId(tableId), m_source(std::move(source)), m_filters(std::move(filters)), m_dataTypeFilter(dataTypeFilter) {
    for (const Col& c : ColumnsFor(tableId)) {
        auto meta = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(SqlTypeOf(c.type));
        // Each text column is described with length 128, whatever the source returns; the values
        // themselves are not cut to it here.
        if (c.type == TEXT) meta->SetLengthOrIntervalPrecision(128);
        auto cm = std::make_unique<DSIColumnMetadata>();
        cm->m_name = c.name;
        cm->m_label = c.name;
        cm->m_unnamed = false;
        cm->m_nullable = c.nullable ? DSI_NULLABLE : DSI_NO_NULLS;
        cm->m_caseSensitive = c.type == TEXT;
        m_columns.AddColumn(std::make_unique<DSIColumn>(std::move(meta), std::move(cm)));
        // Columns without a tag are pushed too, otherwise the tags after them would shift to the
        // wrong columns.
        m_tags.push_back(c.tag);
    }
    // Two holders reused for each row that RowPasses tests, so filtering does not create new ones
    // per row.
    m_textScratch = std::make_unique<SqlData>(Simba::Support::TDW_SQL_WVARCHAR);
    m_shortScratch = std::make_unique<SqlData>(Simba::Support::TDW_SQL_SSMALLINT);
}

// Defined here, where SqlData is a complete type. The header only declares it, and unique_ptr
// needs the full type to delete it.
DSIMetadataResult::~DSIMetadataResult() = default;

// The pointers refer to string literals, so they stay valid after the vector is gone.
std::vector<const char*> DSIMetadataResult::ColumnNames(DSIMetadataTableID tableId) {
    std::vector<const char*> names;
    for (const Col& c : ColumnsFor(tableId)) names.push_back(c.name);
    return names;
}

// Tests the source's current row. All filters must match, and the first that does not ends the
// test. Filters read by tag and not by column position, so they do not depend on the column list.
bool DSIMetadataResult::RowPasses() {
    for (const MetadataFilter& f : m_filters) {
        // An argument that accepts any value cannot reject the row, so the source is not asked for
        // it.
        if (f.argument.MatchesEverything()) continue;
        // The holder still carries the null flag and length of the previous read. A source sets
        // the flag only for NULL, so an old one would make this value look NULL.
        m_textScratch->SetNull(false);
        m_textScratch->SetLength(0);
        m_source->GetMetadata(f.tag, m_textScratch.get(), 0, -1);
        simba_wstring value;
        if (!m_textScratch->IsNull()) {
            // The length is in bytes and a char16_t takes two, so a length of 10 gives 5 code
            // units. For a NULL the value stays empty, and the argument is matched against an
            // empty string.
            value = simba_wstring(std::u16string(static_cast<const char16_t*>(m_textScratch->GetBuffer()),
                                                 static_cast<size_t>(m_textScratch->GetLength()) / 2));
        }
        if (!f.argument.Matches(value)) return false;
    }
    if (m_tableId == DSI_TYPE_INFO_METADATA && m_dataTypeFilter != 0) {
        m_shortScratch->SetNull(false);
        m_source->GetMetadata(DSI_DATA_TYPE_COLUMN_TAG, m_shortScratch.get(), 0, -1);
        // A row with a NULL type fails as well. With a filter of 4 (SQL_INTEGER), only rows whose
        // DATA_TYPE is 4 remain.
        if (m_shortScratch->IsNull() || m_shortScratch->Get<int16_t>() != m_dataTypeFilter) return false;
    }
    return true;
}

// Only a plain step forward is accepted; any other direction or a nonzero offset throws before the
// source is touched.
bool DSIMetadataResult::Move(DSIDirection direction, int64_t offset) {
    if (direction != DSI_DIR_NEXT || offset != 0) {
        ThrowKit(KitError::FetchTypeOutOfRange);
    }
    // One call may pass over many source rows. If only rows 2 and 5 of five match, the first call
    // stops at 2, the second at 5, and the third returns false.
    while (m_source->Move(DSI_DIR_NEXT, 0)) {
        // Assigns and returns in one step; m_onRow is what later permits RetrieveData.
        if (RowPasses()) return m_onRow = true;
    }
    return m_onRow = false;
}

bool DSIMetadataResult::RetrieveData(uint16_t column, Support::SqlData* data, int64_t offset, int64_t maxSize) {
    // Columns count from 0 here but from 1 in the message, so index 5 in a five-column result is
    // reported as column 6.
    if (column >= m_tags.size()) throw BadColumnException("InvalidColumnNum", {simba_wstring(std::to_string(column + 1))});
    // Holds before the first Move, after the last row and after CloseCursor, when the source has
    // no row to read from.
    if (!m_onRow) ThrowKit(KitError::InvalidCursorState);
    // Answered here because a source may throw for a tag it does not serve, and -1 is not a tag at
    // all.
    if (m_tags[column] == kNull) {
        data->SetNull(true);
        return false;
    }
    // Cleared first because the caller may reuse the holder after a NULL, and the source only ever
    // has to set the flag.
    data->SetNull(false);
    // The source's result is passed on: true means part of a text value remains, and the caller
    // can ask again with a larger offset.
    return m_source->GetMetadata(static_cast<DSIOutputMetadataColumnTag>(m_tags[column]), data, offset, maxSize);
}

// Rewinds the source but keeps the filters, so the next Move starts over with the same selection.
// Until then RetrieveData throws.
void DSIMetadataResult::CloseCursor() {
    m_source->CloseCursor();
    m_onRow = false;
}

}  // namespace DSI
}  // namespace Simba
