/*
 * Serves the name-only catalog and schema listings as forward cursors over name sets. The
 * constructors do the listing: the catalog source copies the whole set, while the schema source
 * either fetches one catalog's set or collects the cache keys and loads each set when the walk
 * reaches it. Move ignores its direction and offset and steps one row forward; GetMetadata then
 * reads the row it stopped on. CloseCursor only clears m_started, so the next Move starts again
 * from the first row.
 */
#include "DataEngine/Metadata/KCatalogSchemaMetadataSources.h"

#include "DataEngine/Metadata/KMetadataOutput.h"
#include "base/ErrorException.h"
#include "dsi/DSIStatementExceptions.h"
#include "kelvane/interface.h"

namespace KelvaneODBC {

using namespace Simba::DSI;
using Simba::Support::SqlData;

KCatalogOnlyMetadataSource::KCatalogOnlyMetadataSource(const DSIMetadataRestrictions& restrictions,
                                                       kelvane::Interface* interface)
    : DSIMetadataSource(restrictions) {
    // The listing call comes first because its result is read back through GetCatalogs. m_catalogs
    // is the source's own set, so m_position stays valid whatever later happens to the interface's
    // set.
    interface->GetAllCatalogs();
    m_catalogs = interface->GetCatalogs();
    m_position = m_catalogs.begin();
}

KCatalogOnlyMetadataSource::~KCatalogOnlyMetadataSource() = default;

void KCatalogOnlyMetadataSource::CloseCursor() { m_started = false; }

bool KCatalogOnlyMetadataSource::Move(DSIDirection, int64_t) {
    if (!m_started) {
        m_started = true;
        // The first Move lands on the first row rather than past it. With two catalogs the calls
        // return true, true, false, and then stay false because the end iterator is not advanced.
        m_position = m_catalogs.begin();
    } else if (m_position != m_catalogs.end()) {
        ++m_position;
    }
    return m_position != m_catalogs.end();
}

bool KCatalogOnlyMetadataSource::GetMetadata(DSIOutputMetadataColumnTag tag, SqlData* data, int64_t offset,
                                             int64_t maxSize) {
    // m_started is tested as well because m_position may point at a row before the first Move or
    // after CloseCursor.
    if (!m_started || m_position == m_catalogs.end()) metadata_output::ThrowNoRow();
    if (tag != DSI_CATALOG_NAME_COLUMN_TAG) metadata_output::ThrowBadColumn(tag);
    return metadata_output::PutText(*m_position, data, offset, maxSize);
}

KSchemaOnlyMetadataSource::KSchemaOnlyMetadataSource(const DSIMetadataRestrictions& restrictions,
                                                     kelvane::Interface* interface, KCatalogCancel* cancel)
    : DSIMetadataSource(restrictions), m_schemaCache(&interface->GetSchemaCache()), m_cancel(cancel) {
    auto catalog = restrictions.find(DSI_RESTRICT_CATALOG);
    // The presence of the argument picks the mode, not its content: an empty catalog argument
    // still asks for a single set.
    m_oneCatalog = catalog != restrictions.end();
    if (m_oneCatalog) {
        m_requestedCatalog = catalog->second.GetAsUTF8();
        m_requestedSchemas = Fetch(m_requestedCatalog);
    } else {
        interface->GetAllSchemas();
        // The keys are copied, so the fetches made during the walk cannot disturb the list being
        // walked.
        for (const std::string& key : m_schemaCache->GetAllKeys()) m_catalogKeys.push_back(key);
    }
}

KSchemaOnlyMetadataSource::~KSchemaOnlyMetadataSource() = default;

std::shared_ptr<KSchemaOnlyMetadataSource::SchemaSet> KSchemaOnlyMetadataSource::Fetch(const std::string& catalog) {
    std::shared_ptr<SchemaSet> set;
    RunCatalogCall(m_cancel, [&] { set = m_schemaCache->GetOrFetch(catalog); });
    // A null result becomes an empty set, so callers can take begin() without a check.
    return set ? set : std::make_shared<SchemaSet>();
}

void KSchemaOnlyMetadataSource::CloseCursor() { m_started = false; }

bool KSchemaOnlyMetadataSource::Move(DSIDirection, int64_t) {
    if (m_oneCatalog) {
        if (!m_started) {
            m_started = true;
            // A rewind reuses the set read at construction and makes no new request.
            m_schemas = m_requestedSchemas;
            m_schemaPosition = m_schemas->begin();
        } else if (m_schemaPosition != m_schemas->end()) {
            ++m_schemaPosition;
        }
        return m_schemaPosition != m_schemas->end();
    }
    if (!m_started) {
        m_started = true;
        m_keyPosition = 0;
        // Dropping the set marks that none is loaded yet, so the loop below loads key 0 instead of
        // stepping past it.
        m_schemas.reset();
    } else if (m_schemas && m_schemaPosition != m_schemas->end()) {
        ++m_schemaPosition;
    }
    // Each catalog's set is read through the cache when the walk reaches it; empty sets give no rows.
    while (!m_schemas || m_schemaPosition == m_schemas->end()) {
        // The key advances only once a loaded set is used up. With sets {a, b}, {} and {c}, the
        // third Move passes the empty one and lands on c.
        if (m_schemas) ++m_keyPosition;
        if (m_keyPosition >= m_catalogKeys.size()) {
            // An empty set keeps m_schemaPosition comparable after the end, and the key position
            // is put back to the size, so further Move calls return false again.
            m_schemas = std::make_shared<SchemaSet>();
            m_schemaPosition = m_schemas->end();
            m_keyPosition = m_catalogKeys.size();
            return false;
        }
        m_schemas = Fetch(m_catalogKeys[m_keyPosition]);
        m_schemaPosition = m_schemas->begin();
    }
    return true;
}

bool KSchemaOnlyMetadataSource::GetMetadata(DSIOutputMetadataColumnTag tag, SqlData* data, int64_t offset,
                                            int64_t maxSize) {
    if (!m_started || !m_schemas || m_schemaPosition == m_schemas->end()) metadata_output::ThrowNoRow();
    switch (tag) {
        case DSI_CATALOG_NAME_COLUMN_TAG:
            // m_catalogKeys is empty in one-catalog mode, so the name must come from the argument
            // there.
            return metadata_output::PutText(m_oneCatalog ? m_requestedCatalog : m_catalogKeys[m_keyPosition], data,
                                            offset, maxSize);
        case DSI_SCHEMA_NAME_COLUMN_TAG:
            return metadata_output::PutText(m_schemaPosition->GetName(), data, offset, maxSize);
        default:
            metadata_output::ThrowBadColumn(tag);
    }
}

}  // namespace KelvaneODBC
