/*
 * Builds metadata statements from a key and the connection's catalog and schema settings, runs
 * each as a query on this same interface, and turns the text rows into Schema, Table and TableData
 * objects. Lookups for one key write into the caller's object; the bulk listings group rows in
 * local maps, copy them to the caches and set their marker in m_listed last. Rows reach the
 * callbacks as plain strings by position, so the field order of each SELECT and the row indexes in
 * its callbacks must change together.
 */
#include "kelvane/PrestoInterface.h"

#include <map>
#include <memory>

#include "kelvane/EngineClientSettings.h"
#include "DataEngine/KResult.h"
#include "DataEngine/KSqlText.h"
#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/HiveInterface.h"
#include "kelvane/KQuery.h"
#include "kelvane/ResultSet.h"
#include "kelvane/Utils.h"
#include "win32/DriverComponent.h"

namespace kelvane {

namespace {

const char* const kNs = "kelvane";
const char* const kCls = "PrestoInterface";

enum Listing : int { LISTED_SCHEMAS = 0, LISTED_TABLES = 1, LISTED_COLUMNS = 2 };

// This table calls its catalog column TABLE_CATALOG while the other two use TABLE_CAT, so
// SettingsFilter cannot serve the schema statements.
const char* const kSchemasSelect = "SELECT TABLE_CATALOG,TABLE_SCHEM FROM system.jdbc.schemas";
const char* const kTablesSelect = "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME FROM system.jdbc.tables";
const char* const kColumnsSelect =
    "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME, COLUMN_NAME,TYPE_NAME FROM system.jdbc.columns";

// A value as an SQL string literal: in quotes, every quote inside doubled.
std::string Literal(const std::string& value) {
    return "'" + KelvaneODBC::EscapeParameterValue(value, KelvaneODBC::DIALECT_PRESTO) + "'";
}

// The setting in place of an empty or "%" key part.
std::string OrSetting(const std::string& part, const std::string& setting) {
    // With the setting "hive", both "" and "%" become "hive" and "sales" stays "sales"; with an
    // empty setting the part is returned unchanged, "%" included.
    return (part.empty() || part == "%") && !setting.empty() ? setting : part;
}

// " where TABLE_CAT = 'C' and TABLE_SCHEM = 'S'" for the settings that are not empty.
std::string SettingsFilter(const std::string& catalog, const std::string& schema) {
    std::string where;
    if (!catalog.empty()) where += " where TABLE_CAT = " + Literal(catalog);
    // The first condition present opens the clause, so a schema alone gives " where TABLE_SCHEM =
    // 'S'". The std::string is needed because two character pointers cannot be added.
    if (!schema.empty()) {
        where += (where.empty() ? " where " : " and ") + std::string("TABLE_SCHEM = ") + Literal(schema);
    }
    return where;
}

}  // namespace

PrestoInterface::PrestoInterface(const KelvaneODBC::EngineClientSettings& settings)
    : Interface(settings, "PrestoInterface") {
    SetCommandUrl(KelvaneODBC::PATH_COMMANDS + "?command_type=PrestoCommand&command_source=ODBC");
    m_catalogRequired = 1;
    // The statement builders fall back on this catalog; when it is empty, the bulk listings are
    // not limited by catalog.
    m_catalog = settings.catalog;
}

PrestoInterface::~PrestoInterface() = default;

// Backticks go first, while the quotes that delimit literals are still as written; JSON escaping
// comes last, so SELECT `a` is sent as SELECT a.
std::string PrestoInterface::BuildCommandBody(const std::string& query) const {
    // Presto literals are standard: a quote inside is doubled and a backslash is an ordinary byte.
    return "{\"query\": \"" + Utils::EscapeJsonString(RemoveBackticksOutsideQuotes(query, false)) + "\"}";
}

void PrestoInterface::PathToSchema(rapidjson::Document& qlog, rapidjson::Value& out) {
    MoveQuerySchema(qlog, out, m_logger, kCls, "PathToSchema");
}

// ---- statements ----

std::string PrestoInterface::AllCatalogsSql() const {
    // LIKE makes "_" in the setting match any one character and "%" any run of them.
    return m_catalog.empty() ? std::string("SHOW CATALOGS") : "SHOW CATALOGS LIKE " + Literal(m_catalog);
}

std::string PrestoInterface::AllSchemasSql() const {
    std::string sql = kSchemasSelect;
    if (!m_catalog.empty()) sql += " where TABLE_CATALOG = " + Literal(m_catalog);
    return sql + " ORDER BY TABLE_CATALOG,TABLE_SCHEM";
}

std::string PrestoInterface::SchemasForCatalogSql(const std::string& catalog) const {
    // Only an empty catalog falls back on the setting. The comparison is equality, so pattern
    // characters have no special meaning here.
    const std::string& c = catalog.empty() ? m_catalog : catalog;
    std::string sql = kSchemasSelect;
    if (!c.empty()) sql += " where TABLE_CATALOG=" + Literal(c);
    return sql;
}

// With the settings "hive" and "sales", a key with schema "%" and no catalog gives TABLE_CAT LIKE
// 'hive' and TABLE_SCHEM LIKE 'sales'. With both parts and both settings empty, no filter is added
// and every table is selected.
std::string PrestoInterface::TablesForSchemaSql(const Schema& schema) const {
    const std::string s = OrSetting(schema.GetName(), m_schemaName);
    const std::string k = OrSetting(schema.GetCatalog(), m_catalog);
    std::string sql = kTablesSelect;
    // LIKE: "%" and "_" in the key match patterns on the engine.
    if (!k.empty()) {
        sql += " where TABLE_CAT LIKE " + Literal(k);
        if (!s.empty()) sql += " and TABLE_SCHEM LIKE " + Literal(s);
    } else if (!s.empty()) {
        sql += " where TABLE_CAT LIKE '%' and TABLE_SCHEM LIKE " + Literal(s);
    }
    return sql;
}

// All three parts are compared for equality because the rows end up in one TableData. AddColumn
// appends in arrival order, so ORDER BY ORDINAL_POSITION is what keeps the columns in table order.
std::string PrestoInterface::ColumnsForTableSql(const Table& table) const {
    const std::string k = OrSetting(table.GetCatalog(), m_catalog);
    const std::string s = OrSetting(table.GetSchemaName(), m_schemaName);
    return std::string(kColumnsSelect) + " where TABLE_CAT=" + Literal(k) + " and TABLE_SCHEM=" + Literal(s) +
           " and TABLE_NAME=" + Literal(table.GetName()) + " ORDER BY ORDINAL_POSITION";
}

std::string PrestoInterface::AllTablesSql() const {
    return std::string(kTablesSelect) + SettingsFilter(m_catalog, m_schemaName) +
           " order by TABLE_CAT, TABLE_SCHEM, TABLE_NAME";
}

std::string PrestoInterface::AllColumnsSql() const {
    return std::string(kColumnsSelect) + SettingsFilter(m_catalog, m_schemaName) +
           " order by TABLE_CAT, TABLE_SCHEM, TABLE_NAME, ORDINAL_POSITION";
}

// ---- running a statement ----

void PrestoInterface::RunMetadataQuery(const std::string& sql, size_t fields,
                                       const std::function<void(const std::vector<std::string>&)>& onRow) {
    KQuery query(this, m_logger);
    // Part of the catalog call running on this thread: a cancel of the call ends it.
    query.WatchOuterCancel(CancelScope::Current());
    query.SetDirectExecution(true);
    auto resultSet = std::make_unique<ResultSet>();
    resultSet->SetDelimiter('\t');
    KelvaneODBC::KResult result(std::move(resultSet), m_logger, IsOdbc3(), this, true);
    query.ExecuteQuery(sql, &result, false);

    // The result set was moved into result, so it is reached through it and must not be used after
    // result is gone.
    ResultSet* rows = result.GetResultSet();
    // Checked once before any row is read, because the loop below indexes fields 0 to fields - 1
    // of each row. Extra columns are ignored.
    if (rows->GetColumnCount() < fields) {
        throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KMetadataColumnCount",
                             {simba_wstring(std::to_string(rows->GetColumnCount())),
                              simba_wstring(std::to_string(fields))});
    }
    // One vector is reused for all rows, so a callback must copy what it keeps.
    std::vector<std::string> row(fields);
    // The inline rows or the first range, then every further range of every result file.
    do {
        for (size_t r = 0; r < rows->GetRowCount(); ++r) {
            // The field text is a view into the buffer, valid only until the next piece is loaded;
            // assign copies it.
            for (size_t f = 0; f < fields; ++f) row[f].assign(rows->GetFieldText(r, f));
            onRow(row);
        }
    } while (result.LoadNextChunk());
}

// Only the presence of a marker counts; the stored bool is not read.
bool PrestoInterface::IsListed(int which) { return m_listed.Get(which) != nullptr; }

// ---- listing ----

void PrestoInterface::GetAllCatalogs() {
    if (!GetCatalogs().empty()) return;
    const std::string sql = AllCatalogsSql();
    if (m_logger) m_logger->LogDebug(kNs, kCls, "GetAllCatalogs", "Getting all catalogs, query : %s", sql.c_str());
    // Collected without the lock, which is then held only for the merge and not while the query
    // runs. A failed query adds no names.
    std::set<std::string> found;
    RunMetadataQuery(sql, 1, [&](const std::vector<std::string>& row) { found.insert(row[0]); });
    std::lock_guard<std::mutex> lock(m_catalogsMutex);
    m_catalogs.insert(found.begin(), found.end());
}

void PrestoInterface::GetAllSchemas() {
    if (IsListed(LISTED_SCHEMAS)) return;
    const std::string sql = AllSchemasSql();
    if (m_logger) m_logger->LogDebug(kNs, kCls, "GetAllSchemas", "Getting all schemas, query : %s", sql.c_str());
    std::map<std::string, std::set<Schema>> byCatalog;
    RunMetadataQuery(sql, 2, [&](const std::vector<std::string>& row) {
        // The SELECT gives the catalog first, but Schema takes the name first, hence row[1] before
        // row[0].
        byCatalog[row[0]].insert(Schema(row[1], row[0]));
    });
    // A catalog that returned no rows gets no cache entry.
    for (auto& kv : byCatalog) m_schemaCache.Add(kv.first, std::make_shared<std::set<Schema>>(std::move(kv.second)));
    // Set last, so that a throw above leaves the listing unmarked and the next call runs it again.
    m_listed.Add(LISTED_SCHEMAS, true);
}

// With an empty catalog and the setting "hive", the statement filters on 'hive' but the schemas
// are stored with an empty catalog.
void PrestoInterface::GetSchemasForCatalog(const std::string& catalog, std::set<Schema>& out) {
    if (m_logger) m_logger->LogDebug(kNs, kCls, "GetSchemasForCatalog", "Getting schemas for catalog");
    const std::string sql = SchemasForCatalogSql(catalog);
    if (m_logger) m_logger->LogDebug(kNs, kCls, "GetSchemasForCatalog", "Query : %s", sql.c_str());
    // Each Schema carries the requested catalog, so it always equals the cache key.
    RunMetadataQuery(sql, 2, [&](const std::vector<std::string>& row) { out.insert(Schema(row[1], catalog)); });
}

void PrestoInterface::GetTablesForSchema(const Schema& schema, std::set<Table>& out) {
    if (m_logger) {
        m_logger->LogDebug(kNs, kCls, "GetTablesForSchema", "Getting tables for schema %s", schema.GetName().c_str());
    }
    const std::string sql = TablesForSchemaSql(schema);
    if (m_logger) m_logger->LogDebug(kNs, kCls, "GetTablesForSchema", "Query : %s", sql.c_str());
    // Catalog and schema come from the row, not the key, since a key such as "sa%" can match
    // tables of several schemas.
    RunMetadataQuery(sql, 3, [&](const std::vector<std::string>& row) { out.insert(Table(row[2], row[1], row[0])); });
}

void PrestoInterface::GetColumnsForTable(const Table& table, TableData& out) {
    if (m_logger) {
        m_logger->LogDebug(kNs, kCls, "GetColumnsForTable", "Getting columns for table %s", table.GetName().c_str());
    }
    const std::string sql = ColumnsForTableSql(table);
    if (m_logger) m_logger->LogDebug(kNs, kCls, "GetColumnsForTable", "Query : %s", sql.c_str());
    // The first three fields only repeat the table's key, which out already holds from its
    // constructor.
    RunMetadataQuery(sql, 5, [&](const std::vector<std::string>& row) { out.AddColumn(row[3], row[4]); });
}

void PrestoInterface::GetAllTables() {
    if (IsListed(LISTED_TABLES)) return;
    const std::string sql = AllTablesSql();
    if (m_logger) m_logger->LogDebug(kNs, kCls, "GetAllTables", "Getting tables, query : %s", sql.c_str());
    std::map<Schema, std::set<Table>> bySchema;
    RunMetadataQuery(sql, 3, [&](const std::vector<std::string>& row) {
        bySchema[Schema(row[1], row[0])].insert(Table(row[2], row[1], row[0]));
    });
    for (auto& kv : bySchema) m_tableCache.Add(kv.first, std::make_shared<std::set<Table>>(std::move(kv.second)));
    m_listed.Add(LISTED_TABLES, true);
}

void PrestoInterface::GetAllColumns() {
    if (IsListed(LISTED_COLUMNS)) return;
    const std::string sql = AllColumnsSql();
    if (m_logger) m_logger->LogDebug(kNs, kCls, "GetAllColumns", "Getting columns, query : %s", sql.c_str());
    // Built whole first, then published: readers never see a table with only some of its columns.
    std::map<Table, std::shared_ptr<TableData>> byTable;
    RunMetadataQuery(sql, 5, [&](const std::vector<std::string>& row) {
        // A row hive, sales, orders, id, bigint adds column id to Table("orders", "sales",
        // "hive"); the TableData is created at the first row of its table.
        Table t(row[2], row[1], row[0]);
        auto it = byTable.find(t);
        if (it == byTable.end()) it = byTable.emplace(t, std::make_shared<TableData>(t)).first;
        it->second->AddColumn(row[3], row[4]);
    });
    // The cache is handed the shared pointer, so the column lists are not copied.
    for (auto& kv : byTable) m_columnCache.Add(kv.first, kv.second);
    m_listed.Add(LISTED_COLUMNS, true);
}

}  // namespace kelvane
