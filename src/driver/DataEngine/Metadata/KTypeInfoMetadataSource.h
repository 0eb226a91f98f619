// SQLGetTypeInfo: the rows of the engine type table (KEngineTypes.h) that the dialect lists,
// answered without a service call.
#pragma once

#include <cstdint>
#include <vector>

#include "DataEngine/KEngineTypes.h"
#include "common/Dialect.h"
#include "dsi/DSIMetadataSource.h"

namespace KelvaneODBC {

class KTypeInfoMetadataSource : public Simba::DSI::DSIMetadataSource {
public:
    // dialect: the engine client's kind; odbc3 picks the date and timestamp codes.
    KTypeInfoMetadataSource(const Simba::DSI::DSIMetadataRestrictions& restrictions, Dialect dialect, bool odbc3,
                            uint64_t maxCharSize);
    ~KTypeInfoMetadataSource() override;

    void CloseCursor() override;
    bool Move(Simba::DSI::DSIDirection direction, int64_t offset) override;
    bool GetMetadata(Simba::DSI::DSIOutputMetadataColumnTag tag, Simba::Support::SqlData* data, int64_t offset,
                     int64_t maxSize) override;

private:
    // A row of the engine type table as this dialect and ODBC version list it.
    struct Row {
        const EngineType* type;
        int16_t dataType;
        simba_wstring typeName;
    };
    void BuildTypeInfoRows(Dialect dialect, bool odbc3);

    std::vector<Row> m_rows;
    std::size_t m_current = 0;
    bool m_started = false;
    uint64_t m_maxCharSize;
};

}  // namespace KelvaneODBC
