// The kit's own row sources: the table-type list and the empty source for catalog functions the engine
// has nothing for.
#pragma once

#include <cstddef>
#include <vector>

#include "dsi/DSIMetadataSource.h"

namespace Simba {
namespace DSI {

// SQLTables' table-type enumeration: "TABLE", "SYSTEM TABLE", "VIEW".
class DSITableTypeOnlyMetadataSource : public DSIMetadataSource {
public:
    explicit DSITableTypeOnlyMetadataSource(const DSIMetadataRestrictions& restrictions);
    ~DSITableTypeOnlyMetadataSource() override;

    void CloseCursor() override;
    bool GetMetadata(DSIOutputMetadataColumnTag tag, Support::SqlData* data, int64_t offset,
                     int64_t maxSize) override;
    bool Move(DSIDirection direction, int64_t offset) override;

private:
    std::vector<simba_wstring> m_types;
    std::size_t m_position = 0;
    bool m_started = false;
};

// No rows. The kit still gives the result the full column list of its catalog function.
class DSIEmptyMetadataSource : public DSIMetadataSource {
public:
    explicit DSIEmptyMetadataSource(const DSIMetadataRestrictions& restrictions);
    ~DSIEmptyMetadataSource() override;

    void CloseCursor() override {}
    bool GetMetadata(DSIOutputMetadataColumnTag tag, Support::SqlData* data, int64_t offset,
                     int64_t maxSize) override;
    bool Move(DSIDirection, int64_t) override { return false; }
};

}  // namespace DSI
}  // namespace Simba
