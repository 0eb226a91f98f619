// SQLGetTypeInfo: a fixed list of rows per engine dialect, answered without a service call.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Dialect.h"
#include "dsi/DSIMetadataSource.h"

namespace KelvaneODBC {

class KTypeInfoMetadataSource : public Simba::DSI::DSIMetadataSource {
public:
    struct TypeInfoRow {
        int16_t dataType = 0;
        simba_wstring typeName;
        bool hasPrefix = false;
        simba_wstring literalPrefix;
        bool hasSuffix = false;
        simba_wstring literalSuffix;
        bool hasCreateParams = false;
        simba_wstring createParams;
        int16_t nullable = 1;          // SQL_NULLABLE
        int16_t caseSensitive = 0;
        int16_t searchable = 3;        // SQL_SEARCHABLE
        int16_t unsignedAttribute = 0;
        int16_t fixedPrecScale = 0;
        int16_t autoUniqueValue = -1;  // -1: NULL
        int16_t minimumScale = 0;
        int16_t maximumScale = 0;
        int16_t intervalPrecision = -1;  // -1: NULL
    };

    // dialect: the engine client's kind; odbc3 picks the date and timestamp codes.
    KTypeInfoMetadataSource(const Simba::DSI::DSIMetadataRestrictions& restrictions, Dialect dialect, bool odbc3,
                            uint64_t maxCharSize);
    ~KTypeInfoMetadataSource() override;

    void CloseCursor() override;
    bool Move(Simba::DSI::DSIDirection direction, int64_t offset) override;
    bool GetMetadata(Simba::DSI::DSIOutputMetadataColumnTag tag, Simba::Support::SqlData* data, int64_t offset,
                     int64_t maxSize) override;

    const std::vector<TypeInfoRow>& GetRows() const { return m_rows; }

private:
    void BuildTypeInfoRows(Dialect dialect, bool odbc3);

    std::vector<TypeInfoRow> m_rows;
    std::size_t m_current = 0;
    bool m_started = false;
    uint64_t m_maxCharSize;
};

}  // namespace KelvaneODBC
