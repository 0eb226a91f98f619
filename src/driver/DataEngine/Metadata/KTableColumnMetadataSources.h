// SQLTables and SQLColumns: rows from the command client's table and column caches. An argument
// that names one schema or one table exactly (no unescaped '%' or '_') narrows what is read; a
// pattern or a missing argument lists more, and the kit's filtered result applies every argument.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DataEngine/KCatalogCancel.h"
#include "DataEngine/KEngineTypes.h"
#include "dsi/DSIMetadataSource.h"
#include "kelvane/MetadataCache.h"

namespace kelvane {
class Interface;
}

namespace KelvaneODBC {

// The name an argument gives exactly: its value with the pattern escapes resolved ("\_" is "_",
// "\\" is "\"), or nothing when the argument is missing or holds an unescaped '%' or '_'.
std::optional<std::string> ExactNameArgument(const Simba::DSI::DSIMetadataRestrictions& restrictions, int key,
                                             char escape = '\\');

// The schemas whose tables a listing reads: the one schema named exactly; else, with a catalog
// named exactly, the whole catalog (the schema with an empty name); else every schema, after the
// engine's full table listing.
std::vector<kelvane::Schema> SchemasToList(kelvane::Interface* interface, const std::optional<std::string>& catalog,
                                           const std::optional<std::string>& schema);

// The sources read what SQLFetch reaches later through cancel (when given), so SQLCancel ends those
// requests too. When several schemas or tables are listed, one whose listing fails is left out and
// named in a warning; the listing of the one schema or table an argument names fails the call.
class KTablesMetadataSource : public Simba::DSI::DSIMetadataSource {
public:
    KTablesMetadataSource(const Simba::DSI::DSIMetadataRestrictions& restrictions, kelvane::Interface* interface,
                          KCatalogCancel* cancel = nullptr);
    ~KTablesMetadataSource() override;

    void CloseCursor() override;
    bool Move(Simba::DSI::DSIDirection direction, int64_t offset) override;
    bool GetMetadata(Simba::DSI::DSIOutputMetadataColumnTag tag, Simba::Support::SqlData* data, int64_t offset,
                     int64_t maxSize) override;
    std::vector<ErrorException> TakeWarnings() override { return std::move(m_warnings); }

private:
    using TableSet = std::set<kelvane::Table>;
    std::shared_ptr<TableSet> Fetch(std::size_t keyIndex);

    kelvane::TableCache<kelvane::Interface>* m_tableCache;
    KCatalogCancel* m_cancel;
    std::vector<kelvane::Schema> m_keys;
    std::shared_ptr<TableSet> m_first;  // the first key's set, read at construction
    std::size_t m_keyPosition = 0;
    std::shared_ptr<TableSet> m_tables;
    TableSet::const_iterator m_tablePosition;
    bool m_started = false;
    std::vector<ErrorException> m_warnings;  // schemas whose tables could not be read
};

class KColumnsMetadataSource : public Simba::DSI::DSIMetadataSource {
public:
    KColumnsMetadataSource(const Simba::DSI::DSIMetadataRestrictions& restrictions, kelvane::Interface* interface,
                           bool odbc3, KCatalogCancel* cancel = nullptr);
    ~KColumnsMetadataSource() override;

    void CloseCursor() override;
    bool Move(Simba::DSI::DSIDirection direction, int64_t offset) override;
    bool GetMetadata(Simba::DSI::DSIOutputMetadataColumnTag tag, Simba::Support::SqlData* data, int64_t offset,
                     int64_t maxSize) override;
    std::vector<ErrorException> TakeWarnings() override { return std::move(m_warnings); }

private:
    std::shared_ptr<kelvane::TableData> Fetch(std::size_t tableIndex);

    kelvane::ColumnCache<kelvane::Interface>* m_columnCache;
    KCatalogCancel* m_cancel;
    std::vector<kelvane::Table> m_tables;
    std::shared_ptr<kelvane::TableData> m_first;  // the first table's columns, read at construction
    std::size_t m_tablePosition = 0;
    std::shared_ptr<kelvane::TableData> m_tableData;
    std::size_t m_columnIndex = 0;
    const EngineType* m_type = nullptr;  // the current column's type
    uint64_t m_maxCharSize;
    bool m_odbc3;
    bool m_started = false;
    std::vector<ErrorException> m_warnings;  // schemas and tables that could not be read
};

}  // namespace KelvaneODBC
