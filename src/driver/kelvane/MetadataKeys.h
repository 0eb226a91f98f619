// Keys and values of the metadata caches: a schema of a catalog, a table of a schema, and the
// columns of a table.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kelvane {

class Schema {
public:
    Schema(std::string name, std::string catalog) : m_name(std::move(name)), m_catalog(std::move(catalog)) {}

    std::string GetName() const { return m_name; }
    std::string GetCatalog() const { return m_catalog; }

    // By catalog, then by name (byte strings).
    bool operator<(const Schema& o) const { return std::tie(m_catalog, m_name) < std::tie(o.m_catalog, o.m_name); }
    bool operator==(const Schema& o) const { return m_name == o.m_name && m_catalog == o.m_catalog; }
    bool operator>(const Schema& o) const { return o < *this; }
    bool operator!=(const Schema& o) const { return !(*this == o); }

private:
    std::string m_name;
    std::string m_catalog;
};

class Table {
public:
    Table(std::string name, std::string schemaName, std::string catalog)
        : m_name(std::move(name)), m_schema(std::move(schemaName), std::move(catalog)) {}
    Table(std::string name, Schema schema) : m_name(std::move(name)), m_schema(std::move(schema)) {}

    std::string GetName() const { return m_name; }
    Schema GetSchema() const { return m_schema; }
    std::string GetSchemaName() const { return m_schema.GetName(); }
    std::string GetCatalog() const { return m_schema.GetCatalog(); }

    // By schema (catalog, schema name), then by table name.
    bool operator<(const Table& o) const {
        if (m_schema < o.m_schema) return true;
        if (o.m_schema < m_schema) return false;
        return m_name < o.m_name;
    }
    bool operator==(const Table& o) const { return m_name == o.m_name && m_schema == o.m_schema; }
    bool operator!=(const Table& o) const { return !(*this == o); }

private:
    std::string m_name;
    Schema m_schema;
};

class TableData {
public:
    explicit TableData(Table table) : m_table(std::move(table)) {}

    // Names and type texts are only added in pairs, so both vectors keep the same length.
    void AddColumn(std::string name, std::string typeText) {
        m_columnNames.push_back(std::move(name));
        m_columnTypes.push_back(std::move(typeText));
    }
    std::vector<std::string> GetColumnNames() const { return m_columnNames; }
    std::vector<std::string> GetColumnTypes() const { return m_columnTypes; }
    // Without copies, for loops over many tables.
    const std::vector<std::string>& ColumnNames() const { return m_columnNames; }
    const std::vector<std::string>& ColumnTypes() const { return m_columnTypes; }

    const Table& GetTable() const { return m_table; }
    std::string GetName() const { return m_table.GetName(); }
    std::string GetSchemaName() const { return m_table.GetSchemaName(); }
    std::string GetCatalog() const { return m_table.GetCatalog(); }

private:
    Table m_table;
    std::vector<std::string> m_columnNames;
    std::vector<std::string> m_columnTypes;
};

}  // namespace kelvane
