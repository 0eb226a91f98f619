/*
 * Builds the whole type list once, in the constructor, and then serves it as a forward-only
 * cursor. Move, GetMetadata and CloseCursor share the position held in m_started and m_current:
 * Move has to return true before GetMetadata may read a row, and CloseCursor goes back to before
 * the first row but keeps the rows. GetMetadata turns one column tag into a value of the current
 * row.
 */
#include "DataEngine/Metadata/KTypeInfoMetadataSource.h"

#include <sql.h>
#include <sqlext.h>

#include "DataEngine/Metadata/KMetadataOutput.h"
#include "types/SqlData.h"

namespace KelvaneODBC {

using namespace Simba::DSI;
using Simba::Support::SqlData;

using namespace metadata_output;

KTypeInfoMetadataSource::KTypeInfoMetadataSource(const DSIMetadataRestrictions& restrictions, Dialect dialect,
                                                 bool odbc3, uint64_t maxCharSize)
    : DSIMetadataSource(restrictions), m_maxCharSize(maxCharSize) {
    BuildTypeInfoRows(dialect, odbc3);
}

KTypeInfoMetadataSource::~KTypeInfoMetadataSource() = default;

void KTypeInfoMetadataSource::BuildTypeInfoRows(Dialect dialect, bool odbc3) {
    for (const EngineType& type : EngineTypes()) {
        if (type.ListedIn(dialect)) {
            // The row keeps the address of the table's entry, not a copy, so the engine type table
            // must outlive this object. The code and the name are worked out here because they
            // depend on the ODBC version and the dialect.
            m_rows.push_back(Row{&type, type.TypeInfoCode(odbc3), simba_wstring(type.NameIn(dialect))});
        }
    }
}

void KTypeInfoMetadataSource::CloseCursor() {
    m_started = false;
    m_current = 0;
}

// Direction and offset are ignored: a call goes one row forward. With two rows the calls return
// true, true, false, and then stay false because m_current stops at m_rows.size(). With no rows
// the first call returns false.
bool KTypeInfoMetadataSource::Move(DSIDirection, int64_t) {
    if (!m_started) {
        m_started = true;
        m_current = 0;
    } else if (m_current < m_rows.size()) {
        ++m_current;
    }
    return m_current < m_rows.size();
}

bool KTypeInfoMetadataSource::GetMetadata(DSIOutputMetadataColumnTag tag, SqlData* data, int64_t offset,
                                          int64_t maxSize) {
    // Covers both a read before the first Move and one past the end, where m_rows[m_current] would
    // be out of range.
    if (!m_started || m_current >= m_rows.size()) ThrowNoRow();
    const Row& row = m_rows[m_current];
    const EngineType& type = *row.type;
    auto putText = [&](const char* text) {
        return text ? PutText(simba_wstring(text), data, offset, maxSize) : PutNull(data);
    };
    // The null marker is compared before the cast to 16 bits, so it is not sent out as a number.
    auto putShortOrNull = [&](int32_t value) {
        return value == kNullValue ? PutNull(data) : PutShort(data, static_cast<int16_t>(value));
    };
    switch (tag) {
        case DSI_DATA_TYPE_COLUMN_TAG:
            return PutShort(data, row.dataType);
        case DSI_DATA_TYPE_NAME_COLUMN_TAG:
        case DSI_LOCAL_TYPE_NAME_COLUMN_TAG:
            return PutText(row.typeName, data, offset, maxSize);
        case DSI_COLUMN_SIZE_COLUMN_TAG:
            // The type's own size; DECIMAL's depends on the column, so none is given.
            if (type.columnSize == kMaxCharSize) return PutInt(data, CatalogCharSize(m_maxCharSize));
            return PutInt(data, type.columnSize == kDeclared ? 0 : type.columnSize);
        case DSI_NUM_PREC_RADIX_COLUMN_TAG:
            return type.radix == kNullValue ? PutNull(data) : PutInt(data, type.radix);
        case DSI_NULLABLE_COLUMN_TAG:
            return PutShort(data, SQL_NULLABLE);
        case DSI_SQL_DATA_TYPE_COLUMN_TAG:
            // A verboseType of 0 means the type has none of its own, and the row's data type code
            // is reported instead.
            return PutShort(data, type.verboseType != 0 ? type.verboseType : row.dataType);
        case DSI_SQL_DATETIME_SUB_COLUMN_TAG:
            return putShortOrNull(type.datetimeSub);
        case DSI_LITERAL_PREFIX_COLUMN_TAG:
        case DSI_LITERAL_SUFFIX_COLUMN_TAG:
            return putText(type.literalQuote);
        case DSI_CREATE_PARAM_COLUMN_TAG:
            return putText(type.createParams);
        case DSI_CASE_SENSITIVE_COLUMN_TAG:
            return PutShort(data, type.caseSensitive ? SQL_TRUE : SQL_FALSE);
        case DSI_SEARCHABLE_COLUMN_TAG:
            return PutShort(data, type.searchable);
        case DSI_UNSIGNED_ATTRIBUTE_COLUMN_TAG:
            return type.numeric ? PutShort(data, SQL_FALSE) : PutNull(data);
        case DSI_FIXED_PREC_SCALE_COLUMN_TAG:
            return PutShort(data, SQL_FALSE);
        case DSI_AUTO_UNIQUE_COLUMN_TAG:
        case DSI_INTERVAL_PRECISION_COLUMN_TAG:
            return PutNull(data);
        case DSI_MINIMUM_SCALE_COLUMN_TAG:
            return putShortOrNull(type.minimumScale);
        case DSI_MAXIMUM_SCALE_COLUMN_TAG:
            return putShortOrNull(type.maximumScale);
        case DSI_USER_DATA_TYPE_COLUMN_TAG:
            return PutShort(data, 0);
        default:
            // Has to throw, since no value is returned after it.
            ThrowBadColumn(tag);
    }
}

}  // namespace KelvaneODBC
