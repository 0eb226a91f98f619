// Engine client for Presto. Commands go to the service like those of the other engines; the
// catalog functions are answered by SQL on the engine's own catalog tables (system.jdbc.schemas,
// system.jdbc.tables, system.jdbc.columns, SHOW CATALOGS), because Presto has catalogs and the
// service's metadata API has none. Each metadata statement is an ordinary command, run through
// KQuery and read whole, range after range.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kelvane/interface.h"

namespace kelvane {

class PrestoInterface : public Interface {
public:
    // settings.catalog is the connection's catalog.
    explicit PrestoInterface(const KelvaneODBC::EngineClientSettings& settings);
    ~PrestoInterface() override;

    KelvaneODBC::Dialect GetDialect() const override { return KelvaneODBC::DIALECT_PRESTO; }
    // {"query": "<text>"}: backticks outside string literals removed, the text JSON-escaped.
    std::string BuildCommandBody(const std::string& query) const override;
    void PathToSchema(rapidjson::Document& qlog, rapidjson::Value& out) override;

    void GetSchemasForCatalog(const std::string& catalog, std::set<Schema>& out) override;
    void GetTablesForSchema(const Schema& schema, std::set<Table>& out) override;
    void GetColumnsForTable(const Table& table, TableData& out) override;
    // Fills the catalog set once per connection (an empty answer is asked again next time).
    void GetAllCatalogs() override;
    // The bulk listings run while their "complete listing loaded" marker is absent or expired
    // (same expiry as the caches), so a single-key lookup never stands in for a whole listing.
    // Each value is built completely before it is published to the cache; a failed statement
    // publishes nothing.
    void GetAllSchemas() override;
    void GetAllTables() override;
    void GetAllColumns() override;

    // The statements, for tests and logs. Values are SQL string literals with quotes doubled.
    std::string SchemasForCatalogSql(const std::string& catalog) const;
    std::string TablesForSchemaSql(const Schema& schema) const;
    std::string ColumnsForTableSql(const Table& table) const;
    std::string AllCatalogsSql() const;
    std::string AllSchemasSql() const;
    std::string AllTablesSql() const;
    std::string AllColumnsSql() const;

    // Markers of the complete listings; tests give them their clock.
    ExpiringCache<int, bool>& GetListingMarkers() { return m_listed; }

private:
    // Runs sql as a command and calls onRow with the first `fields` fields of every row of the
    // whole result. A result with fewer columns is "KMetadataColumnCount" (HY000).
    void RunMetadataQuery(const std::string& sql, size_t fields,
                          const std::function<void(const std::vector<std::string>&)>& onRow);
    bool IsListed(int which);

    ExpiringCache<int, bool> m_listed;
};

}  // namespace kelvane
