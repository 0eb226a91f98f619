// One typed value: the kit type, a null flag and the value's bytes. Fixed-size types (numbers,
// BIT, DECIMAL, dates, times, intervals, GUID) live in storage inside the object, so filling one
// never allocates. Character and binary values live in a byte buffer that only grows, so a
// SqlData reused cell after cell allocates only when a longer value arrives.
//
// Buffer contents by type:
//   narrow character  UTF-8 bytes (GetLength bytes, not NUL-terminated)
//   wide character    UTF-16 code units (GetLength bytes, 2 per unit)
//   binary            the bytes
//   BIT               uint8_t 0/1           integers    int8/16/32/64_t or their unsigned forms
//   REAL              float                 FLOAT/DOUBLE double
//   DECIMAL/NUMERIC   TDWExactNumericType   dates...    TDWDate, TDWTime, TDWTimestamp
//   intervals         TDWYearMonthInterval or TDWDaySecondInterval (by family)
//   GUID              16 bytes in the SQLGUID layout
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "types/TDWType.h"

namespace Simba {
namespace Support {

class SqlTypeMetadata;

// A reference to one cell of a column block: a pointer to the value (the bytes of a character or
// binary value, or a typed value as in SqlData) and its length in bytes. kNullCellLength marks NULL.
struct CellRef {
    const void* data;
    int64_t length;
};
constexpr int64_t kNullCellLength = INT64_MIN;

class SqlData {
public:
    explicit SqlData(TDWType type);
    // The metadata is not owned and must outlive this object.
    explicit SqlData(const SqlTypeMetadata* metadata);

    SqlData(const SqlData&) = delete;
    SqlData& operator=(const SqlData&) = delete;

    TDWType GetType() const { return m_type; }
    const SqlTypeMetadata* GetMetadata() const { return m_metadata; }

    bool IsNull() const { return m_isNull; }
    void SetNull(bool isNull) { m_isNull = isNull; }

    void* GetBuffer() { return IsFixedSize() ? static_cast<void*>(m_fixed) : m_var.data(); }
    const void* GetBuffer() const { return IsFixedSize() ? static_cast<const void*>(m_fixed) : m_var.data(); }
    bool IsFixedSize() const { return m_fixedSize != 0; }
    // Bytes of the value: the type's size for fixed types, the current length otherwise.
    int64_t GetLength() const { return IsFixedSize() ? static_cast<int64_t>(m_fixedSize) : m_length; }
    // Character/binary only: sets the length (at most GetCapacity()).
    void SetLength(int64_t length);
    std::size_t GetCapacity() const { return IsFixedSize() ? m_fixedSize : m_var.size(); }
    // Character/binary only: makes room for at least n bytes, keeping the current contents.
    void Reserve(std::size_t n);
    // Character/binary only: copies the bytes in and clears the null flag.
    void SetData(const void* bytes, std::size_t length);
    // Character/binary only: appends the bytes (SQLPutData chunks) and clears the null flag.
    void AppendData(const void* bytes, std::size_t length);

    // Typed access to a fixed-size value. T must be the type's storage type (see above).
    template <class T>
    T& Get() {
        static_assert(sizeof(T) <= kFixedCapacity, "value too large");
        return *reinterpret_cast<T*>(m_fixed);
    }
    template <class T>
    const T& Get() const {
        static_assert(sizeof(T) <= kFixedCapacity, "value too large");
        return *reinterpret_cast<const T*>(m_fixed);
    }
    // Stores a fixed-size value and clears the null flag.
    template <class T>
    void Set(const T& value) {
        Get<T>() = value;
        m_isNull = false;
    }

    // This cell as a block cell reference (kNullCellLength when NULL).
    CellRef AsCellRef() const {
        return CellRef{GetBuffer(), m_isNull ? kNullCellLength : GetLength()};
    }

    // The byte size of a fixed-size kit type's storage; 0 for character and binary types.
    static std::size_t FixedSizeOf(TDWType type);

private:
    static constexpr std::size_t kFixedCapacity = 32;
    void Init();

    TDWType m_type;
    const SqlTypeMetadata* m_metadata = nullptr;
    bool m_isNull = false;
    std::size_t m_fixedSize = 0;
    int64_t m_length = 0;
    alignas(16) unsigned char m_fixed[kFixedCapacity];
    std::vector<unsigned char> m_var;
};

}  // namespace Support
}  // namespace Simba

using Simba::Support::CellRef;
using Simba::Support::SqlData;
