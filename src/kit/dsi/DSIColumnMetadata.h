// Descriptive attributes of one result column that are not part of its SQL type: names, nullability,
// searchability and the column length the application sees.
#pragma once

#include <cstdint>

#include "base/simba_wstring.h"

namespace Simba {
namespace DSI {

// Values of SQL_DESC_NULLABLE.
enum DSINullable : int16_t {
    DSI_NO_NULLS = 0,          // SQL_NO_NULLS
    DSI_NULLABLE = 1,          // SQL_NULLABLE
    DSI_NULLABLE_UNKNOWN = 2,  // SQL_NULLABLE_UNKNOWN
};

// Values of SQL_DESC_SEARCHABLE.
enum DSISearchable : int16_t {
    DSI_PRED_NONE = 0,
    DSI_PRED_CHAR = 1,
    DSI_PRED_BASIC = 2,
    DSI_SEARCHABLE = 3,
};

// Values of SQL_DESC_UPDATABLE.
enum DSIUpdatable : int16_t {
    DSI_READ_ONLY = 0,
    DSI_WRITE = 1,
    DSI_READWRITE_UNKNOWN = 2,
};

// A plain record filled by the engine when it builds its column list.
class DSIColumnMetadata {
public:
    simba_wstring m_catalogName;
    simba_wstring m_schemaName;
    simba_wstring m_tableName;
    simba_wstring m_name;
    simba_wstring m_label;
    // True when the column has no name (SQL_DESC_UNNAMED = SQL_UNNAMED).
    bool m_unnamed = true;
    DSINullable m_nullable = DSI_NULLABLE_UNKNOWN;
    bool m_caseSensitive = false;
    DSISearchable m_searchable = DSI_SEARCHABLE;
    DSIUpdatable m_updatable = DSI_READ_ONLY;
    bool m_autoUnique = false;
    // Column length in characters (character types) or bytes (binary types); 0 means "take it from the
    // SQL type metadata".
    uint32_t m_columnLength = 0;
    // The engine's name of the column's type (SQL_DESC_TYPE_NAME) and its localized form; when empty the
    // kit reports the ODBC name of the SQL type.
    simba_wstring m_typeName;
    simba_wstring m_localTypeName;
};

}  // namespace DSI
}  // namespace Simba
