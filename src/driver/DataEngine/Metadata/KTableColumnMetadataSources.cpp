/*
 * Produces the rows of SQLTables and SQLColumns from the table and column caches. Each constructor
 * turns the arguments into a list of keys, schemas for tables and tables for columns, and reads
 * the first key's data at once, so a failure there surfaces from the constructor. Move then walks
 * the entries of the current key and fetches the next key's data when they run out, passing over
 * empty ones. GetMetadata answers from the current position, with column facts taken from the
 * engine type that Move looked up. CloseCursor only clears m_started, which makes the next Move
 * start over.
 */
#include "DataEngine/Metadata/KTableColumnMetadataSources.h"

#include "DataEngine/KColumnTypes.h"
#include "DataEngine/Metadata/KMetadataOutput.h"
#include "common/KConstants.h"
#include "base/ErrorException.h"
#include "kelvane/interface.h"
#include "win32/DriverComponent.h"
#include "types/TDWExactNumericType.h"

namespace KelvaneODBC {

using namespace Simba::DSI;
using Simba::Support::SqlData;
using namespace metadata_output;

namespace {

// Precision and scale of a DECIMAL type text as result columns report them ("decimal" alone is
// decimal(10,0)): the precision capped at the largest the driver converts, the scale at most the
// precision; false for a text whose numbers cannot be read.
bool DecimalPrecisionScale(const std::string& typeText, int32_t& precision, int16_t& scale) {
    try {
        precision = std::min<int32_t>(PrecisionFromTypeName(typeText), Simba::Support::TDWExactNumericType::kMaxPrecision);
        // A precision of 0 means the text declares none, so the default is used. This has to come
        // before the scale is limited, or the scale would be cut to 0 against a missing precision.
        if (precision == 0) precision = DefaultPrecisionForType("decimal");
        scale = static_cast<int16_t>(std::min<int32_t>(ScaleFromTypeName(typeText), precision));
        return true;
    } catch (const ErrorException&) {
        return false;
    }
}

}  // namespace

// Copies the argument byte by byte while resolving escapes, and gives up at the first unescaped
// wildcard. For example, "my\_db" yields "my_db", while "my_db" yields nothing because its
// underscore is a pattern. An empty argument yields an empty name, which callers treat differently
// from a missing one.
std::optional<std::string> ExactNameArgument(const DSIMetadataRestrictions& restrictions, int key, char escape) {
    auto it = restrictions.find(key);
    if (it == restrictions.end()) return std::nullopt;
    const std::string raw = it->second.GetAsUTF8();
    std::string name;
    name.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // An escape as the last byte has nothing to escape and is kept as an ordinary character.
        if (c == escape && i + 1 < raw.size()) {
            name += raw[++i];
        } else if (c == '%' || c == '_') {
            return std::nullopt;
        } else {
            name += c;
        }
    }
    return name;
}

std::vector<kelvane::Schema> SchemasToList(kelvane::Interface* interface, const std::optional<std::string>& catalog,
                                           const std::optional<std::string>& schema) {
    if (schema) {
        // No table has a schema with an empty name: nothing to read.
        if (schema->empty()) return {};
        // Without a catalog argument the key carries the connection's catalog setting (empty on
        // engines without catalogs), so it names the same entry a whole listing stores.
        return {kelvane::Schema(*schema, catalog.value_or(interface->GetCatalog()))};
    }
    // An empty catalog name does not select a catalog here; it leads to the full listing below, as
    // a missing one does.
    if (catalog && !catalog->empty()) return {kelvane::Schema("", *catalog)};
    // The full listing must run before the keys are read, since the keys are taken from the table
    // cache.
    interface->GetAllTables();
    std::vector<kelvane::Schema> keys;
    for (const kelvane::Schema& key : interface->GetTableCache().GetAllKeys()) {
        // A whole-catalog entry repeats the tables of that catalog's schemas.
        if (!key.GetName().empty()) keys.push_back(key);
    }
    return keys;
}

// ---- SQLTables ----

KTablesMetadataSource::KTablesMetadataSource(const DSIMetadataRestrictions& restrictions,
                                             kelvane::Interface* interface, KCatalogCancel* cancel)
    : DSIMetadataSource(restrictions), m_tableCache(&interface->GetTableCache()), m_cancel(cancel) {
    // Declared ahead of the listing calls, with its warnings collected after the last of them, so
    // it spans everything the constructor reads.
    kelvane::ListingFailures failures;
    m_keys = SchemasToList(interface, ExactNameArgument(restrictions, DSI_RESTRICT_CATALOG),
                           ExactNameArgument(restrictions, DSI_RESTRICT_SCHEMA));
    // Read outside any Guard, so an error for the first schema leaves the constructor instead of
    // becoming a warning.
    if (!m_keys.empty()) m_first = Fetch(0);
    m_warnings = failures.Warnings();
}

KTablesMetadataSource::~KTablesMetadataSource() = default;

std::shared_ptr<KTablesMetadataSource::TableSet> KTablesMetadataSource::Fetch(std::size_t keyIndex) {
    // The first set is held by the source, so starting the walk, or restarting it after
    // CloseCursor, needs no request for key 0.
    if (keyIndex == 0 && m_first) return m_first;
    std::shared_ptr<TableSet> set;
    RunCatalogCall(m_cancel, [&] { set = m_tableCache->GetOrFetch(m_keys[keyIndex]); });
    return set ? set : std::make_shared<TableSet>();
}

void KTablesMetadataSource::CloseCursor() { m_started = false; }

bool KTablesMetadataSource::Move(DSIDirection, int64_t) {
    if (!m_started) {
        m_started = true;
        m_keyPosition = 0;
        // With no set loaded, the loop below fetches key 0 without advancing the key position
        // first.
        m_tables.reset();
    } else if (m_tables && m_tablePosition != m_tables->end()) {
        ++m_tablePosition;
    }
    while (!m_tables || m_tablePosition == m_tables->end()) {
        // Only a set that has been walked to its end moves the key on. Sets of 2, 0 and 1 tables
        // give three rows, and the fourth Move returns false.
        if (m_tables) ++m_keyPosition;
        if (m_keyPosition >= m_keys.size()) {
            m_keyPosition = m_keys.size();
            // The empty set gives m_tablePosition a valid end to compare with, so later calls to
            // Move and GetMetadata see that there is no row.
            m_tables = std::make_shared<TableSet>();
            m_tablePosition = m_tables->end();
            return false;
        }
        m_tables = Fetch(m_keyPosition);
        m_tablePosition = m_tables->begin();
    }
    return true;
}

bool KTablesMetadataSource::GetMetadata(DSIOutputMetadataColumnTag tag, SqlData* data, int64_t offset,
                                        int64_t maxSize) {
    // After CloseCursor the old set and position are still in place, so m_started is what rejects
    // a read before the next Move.
    if (!m_started || !m_tables || m_tablePosition == m_tables->end()) ThrowNoRow();
    const kelvane::Table& table = *m_tablePosition;
    switch (tag) {
        case DSI_CATALOG_NAME_COLUMN_TAG: return PutText(table.GetCatalog(), data, offset, maxSize);
        case DSI_SCHEMA_NAME_COLUMN_TAG: return PutText(table.GetSchemaName(), data, offset, maxSize);
        case DSI_TABLE_NAME_COLUMN_TAG: return PutText(table.GetName(), data, offset, maxSize);
        case DSI_TABLE_TYPE_COLUMN_TAG: return PutText(TABLE_TYPE_TABLE, data, offset, maxSize);
        case DSI_REMARKS_COLUMN_TAG: return PutNull(data);
        default: ThrowBadColumn(tag);
    }
}

// ---- SQLColumns ----

KColumnsMetadataSource::KColumnsMetadataSource(const DSIMetadataRestrictions& restrictions,
                                               kelvane::Interface* interface, bool odbc3, KCatalogCancel* cancel)
    : DSIMetadataSource(restrictions),
      m_columnCache(&interface->GetColumnCache()),
      m_cancel(cancel),
      m_maxCharSize(interface->GetMaxCharSize()),
      m_odbc3(odbc3) {
    // The catalog argument of SQLColumns is taken literally.
    std::optional<std::string> catalog;
    auto cat = restrictions.find(DSI_RESTRICT_CATALOG);
    if (cat != restrictions.end()) catalog = cat->second.GetAsUTF8();
    const std::optional<std::string> schema = ExactNameArgument(restrictions, DSI_RESTRICT_SCHEMA);
    const std::optional<std::string> table = ExactNameArgument(restrictions, DSI_RESTRICT_TABLE);

    kelvane::ListingFailures failures;
    // Four cases follow from the arguments. Exact schema and table names give one table without
    // any listing, and an empty name in either gives no rows. One exact name or a non-empty
    // catalog lists tables through SchemasToList. Anything else takes the bulk column listing.
    if (schema && table) {
        if (!schema->empty() && !table->empty()) {
            m_tables.emplace_back(*table, *schema, catalog.value_or(interface->GetCatalog()));
        }
    } else if (schema || table || (catalog && !catalog->empty())) {
        const std::vector<kelvane::Schema> keys = SchemasToList(interface, catalog, schema);
        for (const kelvane::Schema& key : keys) {
            std::shared_ptr<const std::set<kelvane::Table>> tables;
            const auto list = [&] { tables = interface->GetTableCache().GetOrFetch(key); };
            // With a single key an error ends the call. With several, each listing runs under
            // Guard, so one failing schema does not cost the rows of the others.
            if (keys.size() == 1) {
                list();
            } else {
                kelvane::ListingFailures::Guard("tables of schema " + key.GetName(), list);
            }
            if (!tables) continue;
            for (const kelvane::Table& t : *tables) {
                // Without an exact table name every table is taken, and a pattern is left for the
                // kit's filter to apply.
                if (!table || t.GetName() == *table) m_tables.push_back(t);
            }
        }
        // A single table is left to the unguarded Fetch(0) below, so its error fails the call.
        if (m_tables.size() > 1) {
            // Read now, so a table whose columns cannot be read is left out and named with the call.
            std::vector<kelvane::Table> listed;
            for (std::size_t i = 0; i < m_tables.size(); ++i) {
                kelvane::ListingFailures::Guard(
                    "columns of table " + m_tables[i].GetSchemaName() + "." + m_tables[i].GetName(), [&] {
                        // The result is dropped because only success matters here: when Fetch
                        // throws, the push_back is skipped and the table stays out of the list.
                        Fetch(i);
                        listed.push_back(m_tables[i]);
                    });
            }
            m_tables = std::move(listed);
        }
    } else {
        // Every column of every table: the engine's bulk listing fills the column cache.
        interface->GetAllColumns();
        for (const kelvane::Table& t : m_columnCache->GetAllKeys()) m_tables.push_back(t);
    }
    // m_first must be set only after m_tables is final. Fetch returns it for index 0 without
    // looking at the table, so an earlier read could belong to a table that has since been
    // removed.
    if (!m_tables.empty()) m_first = Fetch(0);
    m_warnings = failures.Warnings();
}

KColumnsMetadataSource::~KColumnsMetadataSource() = default;

std::shared_ptr<kelvane::TableData> KColumnsMetadataSource::Fetch(std::size_t tableIndex) {
    if (tableIndex == 0 && m_first) return m_first;
    std::shared_ptr<kelvane::TableData> data;
    RunCatalogCall(m_cancel, [&] { data = m_columnCache->GetOrFetch(m_tables[tableIndex]); });
    // A null result becomes table data built from the table alone, so Move can test its column
    // count without a null check.
    return data ? data : std::make_shared<kelvane::TableData>(m_tables[tableIndex]);
}

void KColumnsMetadataSource::CloseCursor() { m_started = false; }

bool KColumnsMetadataSource::Move(DSIDirection, int64_t) {
    if (!m_started) {
        m_started = true;
        m_tablePosition = 0;
        m_columnIndex = 0;
        // A null m_tableData means there is no row: it is set here for an empty table list and at
        // the end of the walk, and it makes later Move calls return false.
        m_tableData = m_tables.empty() ? nullptr : Fetch(0);
    } else if (m_tableData) {
        ++m_columnIndex;
    }
    while (m_tableData) {
        if (m_columnIndex < m_tableData->ColumnNames().size()) {
            // The type is looked up once per row, so GetMetadata can serve all the column's facts
            // from it. Names and types are parallel lists that share m_columnIndex.
            m_type = &EngineTypeForText(m_tableData->ColumnTypes()[m_columnIndex]);
            return true;
        }
        // Reached when the current table has no more columns. Tables with 2, 0 and 1 columns give
        // three rows; the third Move goes through this step twice before it finds one.
        if (++m_tablePosition >= m_tables.size()) {
            m_tablePosition = m_tables.size();
            m_tableData.reset();
            break;
        }
        m_tableData = Fetch(m_tablePosition);
        // Without this reset the next table would be entered at the previous table's column count
        // and lose its leading columns.
        m_columnIndex = 0;
    }
    return false;
}

bool KColumnsMetadataSource::GetMetadata(DSIOutputMetadataColumnTag tag, SqlData* data, int64_t offset,
                                         int64_t maxSize) {
    if (!m_started || !m_tableData) ThrowNoRow();
    const kelvane::Table& table = m_tableData->GetTable();
    const std::string& typeText = m_tableData->ColumnTypes()[m_columnIndex];
    const EngineType& type = *m_type;
    // A fact of the type table: NULL, MAX_CHAR_SIZE, a number, or what the type text declares: the
    // precision for a size (int32 columns), the scale for digits (int16 columns).
    auto putFact = [&](int32_t fact, bool asShort) {
        // The marker values are resolved before the fact is written as a number, otherwise a
        // marker itself would reach the application.
        if (fact == kNullValue) return PutNull(data);
        if (fact == kMaxCharSize) fact = CatalogCharSize(m_maxCharSize);
        if (fact == kDeclared) {
            int32_t precision = 0;
            int16_t scale = 0;
            // An unreadable type text gives NULL for this one value and leaves the rest of the row
            // usable.
            if (!DecimalPrecisionScale(typeText, precision, scale)) return PutNull(data);
            return asShort ? PutShort(data, scale) : PutInt(data, precision);
        }
        return asShort ? PutShort(data, static_cast<int16_t>(fact)) : PutInt(data, fact);
    };
    switch (tag) {
        case DSI_CATALOG_NAME_COLUMN_TAG: return PutText(table.GetCatalog(), data, offset, maxSize);
        case DSI_SCHEMA_NAME_COLUMN_TAG: return PutText(table.GetSchemaName(), data, offset, maxSize);
        case DSI_TABLE_NAME_COLUMN_TAG: return PutText(table.GetName(), data, offset, maxSize);
        case DSI_REMARKS_COLUMN_TAG: return PutNull(data);
        case DSI_COLUMN_NAME_COLUMN_TAG:
            return PutText(m_tableData->ColumnNames()[m_columnIndex], data, offset, maxSize);
        case DSI_DATA_TYPE_COLUMN_TAG:
        // Both tags report the same code, chosen for the ODBC version given at construction.
        case DSI_SQL_DATA_TYPE_COLUMN_TAG: return PutShort(data, type.SqlType(m_odbc3));
        case DSI_DATA_TYPE_NAME_COLUMN_TAG: return PutText(typeText, data, offset, maxSize);
        case DSI_COLUMN_SIZE_COLUMN_TAG: return putFact(type.columnSize, false);
        case DSI_BUFFER_LENGTH_COLUMN_TAG: return putFact(type.bufferLength, false);
        case DSI_DECIMAL_DIGITS_COLUMN_TAG: return putFact(type.decimalDigits, true);
        case DSI_NUM_PREC_RADIX_COLUMN_TAG: return putFact(type.radix, true);
        case DSI_NULLABLE_COLUMN_TAG: return PutShort(data, 1);
        case DSI_COLUMN_DEF_COLUMN_TAG: return PutNull(data);
        case DSI_SQL_DATETIME_SUB_COLUMN_TAG: return putFact(type.datetimeSub, true);
        case DSI_CHAR_OCTET_LENGTH_COLUMN_TAG:
            // The markers go through putFact, so character and binary columns get the size derived
            // from m_maxCharSize and other types get NULL.
            return putFact(type.IsCharacterOrBinary() ? kMaxCharSize : kNullValue, false);
        // Ordinal positions count from 1, so the column at index 0 is reported as 1.
        case DSI_ORDINAL_POSITION_COLUMN_TAG: return PutInt(data, static_cast<int32_t>(m_columnIndex + 1));
        case DSI_IS_NULLABLE_COLUMN_TAG: return PutText(NULLABLE_YES, data, offset, maxSize);
        case DSI_USER_DATA_TYPE_COLUMN_TAG: return PutShort(data, 0);
        default: ThrowBadColumn(tag);
    }
}

}  // namespace KelvaneODBC
