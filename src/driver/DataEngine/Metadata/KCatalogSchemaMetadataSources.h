// SQLTables' name-only forms: the list of catalogs and the list of schemas, from the command
// client's catalog set and schema cache. The kit's filtered result applies the arguments.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DataEngine/KCatalogCancel.h"
#include "dsi/DSIMetadataSource.h"
#include "kelvane/MetadataCache.h"

namespace kelvane {
class Interface;
}

namespace KelvaneODBC {

// One row per catalog of the Interface's catalog set (empty for engines without catalogs).
class KCatalogOnlyMetadataSource : public Simba::DSI::DSIMetadataSource {
public:
    KCatalogOnlyMetadataSource(const Simba::DSI::DSIMetadataRestrictions& restrictions, kelvane::Interface* interface);
    ~KCatalogOnlyMetadataSource() override;

    void CloseCursor() override;
    bool Move(Simba::DSI::DSIDirection direction, int64_t offset) override;
    bool GetMetadata(Simba::DSI::DSIOutputMetadataColumnTag tag, Simba::Support::SqlData* data, int64_t offset,
                     int64_t maxSize) override;

private:
    std::set<std::string> m_catalogs;
    std::set<std::string>::const_iterator m_position;
    bool m_started = false;
};

// One row per schema: of the requested catalog (the catalog argument, taken literally), or, without
// a catalog argument, of every catalog key of the schema cache after the full schema listing.
class KSchemaOnlyMetadataSource : public Simba::DSI::DSIMetadataSource {
public:
    // cancel (when given) covers the sets read while SQLFetch walks the catalogs.
    KSchemaOnlyMetadataSource(const Simba::DSI::DSIMetadataRestrictions& restrictions, kelvane::Interface* interface,
                              KCatalogCancel* cancel = nullptr);
    ~KSchemaOnlyMetadataSource() override;

    void CloseCursor() override;
    bool Move(Simba::DSI::DSIDirection direction, int64_t offset) override;
    bool GetMetadata(Simba::DSI::DSIOutputMetadataColumnTag tag, Simba::Support::SqlData* data, int64_t offset,
                     int64_t maxSize) override;

private:
    using SchemaSet = std::set<kelvane::Schema>;
    std::shared_ptr<SchemaSet> Fetch(const std::string& catalog);

    kelvane::SchemaCache<kelvane::Interface>* m_schemaCache;
    KCatalogCancel* m_cancel;
    bool m_oneCatalog;
    std::string m_requestedCatalog;
    std::vector<std::string> m_catalogKeys;  // all-catalogs mode
    std::size_t m_keyPosition = 0;
    std::shared_ptr<SchemaSet> m_requestedSchemas;  // one-catalog mode, taken at construction
    std::shared_ptr<SchemaSet> m_schemas;           // the set being walked
    SchemaSet::const_iterator m_schemaPosition;
    bool m_started = false;
};

}  // namespace KelvaneODBC
