/*
 * Holds one value of a kit type and manages its storage. Both constructors run Init, which asks
 * FixedSizeOf for the size: a nonzero answer keeps the value in the inline array, zero selects the
 * growing byte buffer. SetData and AppendData make room through Reserve, copy, then update length
 * and null flag together. On a fixed-size value they and SetLength raise an error, while Reserve
 * does nothing.
 */
#include "types/SqlData.h"

#include <sql.h>
#include <sqlext.h>

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "types/SqlTypeMetadata.h"
#include "types/TDWDateTime.h"
#include "types/TDWExactNumericType.h"
#include "types/TDWInterval.h"

namespace Simba {
namespace Support {

std::size_t SqlData::FixedSizeOf(TDWType type) {
    switch (type) {
        case TDW_SQL_BIT:
        case TDW_SQL_STINYINT:
        case TDW_SQL_UTINYINT: return 1;
        case TDW_SQL_SSMALLINT:
        case TDW_SQL_USMALLINT: return 2;
        case TDW_SQL_SINTEGER:
        case TDW_SQL_UINTEGER:
        case TDW_SQL_REAL: return 4;
        case TDW_SQL_SBIGINT:
        case TDW_SQL_UBIGINT:
        case TDW_SQL_FLOAT:
        case TDW_SQL_DOUBLE: return 8;
        case TDW_SQL_DECIMAL:
        case TDW_SQL_NUMERIC: return sizeof(TDWExactNumericType);
        case TDW_SQL_TYPE_DATE: return sizeof(TDWDate);
        case TDW_SQL_TYPE_TIME: return sizeof(TDWTime);
        case TDW_SQL_TYPE_TIMESTAMP: return sizeof(TDWTimestamp);
        case TDW_SQL_GUID: return sizeof(SQLGUID);
        default:
            if (IsYearMonthIntervalType(type)) return sizeof(TDWYearMonthInterval);
            if (IsDaySecondIntervalType(type)) return sizeof(TDWDaySecondInterval);
            return 0;
    }
}

// Init builds the number in m_fixed by placement new, which checks no size. The 32 repeats the
// private kFixedCapacity, so change both together.
static_assert(sizeof(TDWExactNumericType) <= 32, "exact numeric fits the inline storage");

SqlData::SqlData(TDWType type) : m_type(type) { Init(); }

SqlData::SqlData(const SqlTypeMetadata* metadata) : m_type(metadata->GetTDWType()), m_metadata(metadata) { Init(); }

void SqlData::Init() {
    m_fixedSize = FixedSizeOf(m_type);
    // Character and binary types also have size 0, so the size alone cannot tell them from an
    // unknown type.
    if (m_fixedSize == 0 && !IsCharacterOrBinaryType(m_type)) {
        ThrowKit(KitError::InvalidSqlType, {simba_wstring(std::to_string(static_cast<int>(m_type)))});
    }
    // Zero storage, then the type's neutral value.
    std::memset(m_fixed, 0, sizeof(m_fixed));
    if (m_type == TDW_SQL_DECIMAL || m_type == TDW_SQL_NUMERIC) new (m_fixed) TDWExactNumericType();
    if (m_type == TDW_SQL_TYPE_DATE) new (m_fixed) TDWDate();
    if (m_type == TDW_SQL_TYPE_TIMESTAMP) new (m_fixed) TDWTimestamp();
}

void SqlData::SetLength(int64_t length) {
    // The limit is the buffer's size, so Reserve must come before a longer length. The null flag
    // is left as it was.
    if (IsFixedSize() || length < 0 || static_cast<std::size_t>(length) > m_var.size()) {
        ThrowKit(KitError::InvalidSqlDataLength);
    }
    m_length = length;
}

void SqlData::Reserve(std::size_t n) {
    if (IsFixedSize()) return;
    if (m_var.size() < n) {
        // Grow geometrically so that values growing by parts cost amortised constant time.
        std::size_t cap = m_var.size() < 64 ? 64 : m_var.size();
        while (cap < n) cap *= 2;
        // From an empty buffer, n = 100 takes cap from 64 to 128. Resizing may move the bytes, so
        // a pointer taken from GetBuffer earlier must be fetched again.
        m_var.resize(cap);
    }
}

void SqlData::SetData(const void* bytes, std::size_t length) {
    if (IsFixedSize()) ThrowKit(KitError::InvalidSqlDataLength);
    Reserve(length);
    if (length) std::memcpy(m_var.data(), bytes, length);
    m_length = static_cast<int64_t>(length);
    m_isNull = false;
}

void SqlData::AppendData(const void* bytes, std::size_t length) {
    if (IsFixedSize()) ThrowKit(KitError::InvalidSqlDataLength);
    // A NULL value counts as empty, so its leftover bytes are overwritten; otherwise 2 bytes
    // appended to 3 give length 5.
    std::size_t old = static_cast<std::size_t>(m_isNull ? 0 : m_length);
    Reserve(old + length);
    if (length) std::memcpy(m_var.data() + old, bytes, length);
    m_length = static_cast<int64_t>(old + length);
    m_isNull = false;
}

}  // namespace Support
}  // namespace Simba
