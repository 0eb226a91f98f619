/*
 * Turns a typed value held in raw memory into SQL text. Both public overloads answer NULL
 * themselves and hand the rest to ToText, which chooses the memory layout from the type code
 * alone. Character and binary types come first because they need the byte length; fixed-size types
 * are then copied out by Load and formatted by small helpers or the value's own ToString. A type
 * code without a branch ends in an error.
 */
#include "types/TypeConverter.h"

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/ErrorException.h"
#include "base/KitError.h"
#include "base/simba_wstring.h"
#include "types/NumberConverter.h"
#include "types/TDWDateTime.h"
#include "types/TDWExactNumericType.h"
#include "types/TDWInterval.h"

namespace Simba {
namespace Support {

namespace {
// Copies the bytes instead of casting the pointer, so data need not be aligned for T. T must be
// trivially copyable, and data must hold at least sizeof(T) bytes.
template <class T>
T Load(const void* data) {
    T v;
    std::memcpy(&v, data, sizeof(T));
    return v;
}

// The longest result, -9223372036854775808, takes 20 of the 24 characters; the converter's return
// value serves as the text length.
std::string Number(int64_t v) {
    char buf[24];
    return std::string(buf, NumberConverter::ConvertSInt64ToString(v, buf));
}

std::string Unsigned(uint64_t v) {
    char buf[24];
    return std::string(buf, NumberConverter::ConvertUInt64ToString(v, buf));
}

template <class F>
std::string Approximate(F v) {
    if (!std::isfinite(v)) {
        // Parameter conversion refuses these; a literal cannot carry them.
        ThrowKit(KitError::NumericValueOutOfRange);
    }
    char buf[NumberConverter::kMaxDoubleTextLength];
    // A float keeps its own route: widened to double first, 0.1f would become 0.10000000149011612.
    if constexpr (sizeof(F) == sizeof(float)) return std::string(buf, NumberConverter::ConvertFloatToString(v, buf));
    else return std::string(buf, NumberConverter::ConvertDoubleToString(v, buf));
}

bool HasSeconds(TDWType t) {
    return t == TDW_SQL_INTERVAL_SECOND || t == TDW_SQL_INTERVAL_DAY_TO_SECOND ||
           t == TDW_SQL_INTERVAL_HOUR_TO_SECOND || t == TDW_SQL_INTERVAL_MINUTE_TO_SECOND;
}

std::string ToText(TDWType type, const void* data, int64_t length) {
    // Counts bytes, and a negative length becomes zero. The fixed-size branches ignore it.
    const std::size_t len = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (IsNarrowCharacterType(type)) return std::string(static_cast<const char*>(data), len);
    if (IsWideCharacterType(type)) {
        // The length is turned into UTF-16 units: 6 bytes are 3 units, and an odd last byte is
        // dropped.
        return Utf16ToUtf8(static_cast<const char16_t*>(data), len / sizeof(char16_t));
    }
    if (IsBinaryType(type)) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string out(len * 2, '0');
        const auto* b = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < len; ++i) {
            // High half first: byte 0x4A gives '4', then 'A'.
            out[2 * i] = kHex[b[i] >> 4];
            out[2 * i + 1] = kHex[b[i] & 15];
        }
        return out;
    }
    switch (type) {
        case TDW_SQL_BIT: return Load<uint8_t>(data) ? "1" : "0";
        case TDW_SQL_STINYINT: return Number(Load<int8_t>(data));
        case TDW_SQL_UTINYINT: return Number(Load<uint8_t>(data));
        case TDW_SQL_SSMALLINT: return Number(Load<int16_t>(data));
        case TDW_SQL_USMALLINT: return Number(Load<uint16_t>(data));
        case TDW_SQL_SINTEGER: return Number(Load<int32_t>(data));
        case TDW_SQL_UINTEGER: return Number(Load<uint32_t>(data));
        case TDW_SQL_SBIGINT: return Number(Load<int64_t>(data));
        // Needs its own helper because values above the int64_t maximum do not fit Number; the
        // narrower unsigned types widen without loss.
        case TDW_SQL_UBIGINT: return Unsigned(Load<uint64_t>(data));
        case TDW_SQL_REAL: return Approximate(Load<float>(data));
        case TDW_SQL_FLOAT:
        case TDW_SQL_DOUBLE: return Approximate(Load<double>(data));
        case TDW_SQL_DECIMAL:
        case TDW_SQL_NUMERIC: return Load<TDWExactNumericType>(data).ToString();
        case TDW_SQL_TYPE_DATE: return Load<TDWDate>(data).ToString();
        case TDW_SQL_TYPE_TIME: {
            const TDWTime t = Load<TDWTime>(data);
            return t.ToString(SignificantFractionDigits(t.Fraction));
        }
        case TDW_SQL_TYPE_TIMESTAMP: {
            const TDWTimestamp t = Load<TDWTimestamp>(data);
            return t.ToString(SignificantFractionDigits(t.Fraction));
        }
        case TDW_SQL_GUID: {
            const SQLGUID g = Load<SQLGUID>(data);
            char buf[40];
            // 32 hex digits, 4 hyphens and the terminator take 37 of the 40 characters.
            std::snprintf(buf, sizeof(buf), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                          g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
            return buf;
        }
        default: break;
    }
    // One struct serves several interval types, so ToString is given the type code as well.
    if (IsYearMonthIntervalType(type)) return Load<TDWYearMonthInterval>(data).ToString(type);
    if (IsDaySecondIntervalType(type)) {
        const TDWDaySecondInterval v = Load<TDWDaySecondInterval>(data);
        // Types without a seconds field ask for zero fraction digits, whatever Fraction holds.
        return v.ToString(HasSeconds(type) ? SignificantFractionDigits(v.Fraction) : 0, type);
    }
    ThrowKit(KitError::InvalidSqlType, {simba_wstring(std::to_string(static_cast<int>(type)))});
}
}  // namespace

std::string TypeConverter::ConvertToString(const SqlData& value) {
    if (value.IsNull()) return std::string();
    return ToText(value.GetType(), value.GetBuffer(), value.GetLength());
}

// Either mark of NULL is enough, and both are tested before ToText, whose fixed-size branches read
// data unconditionally.
std::string TypeConverter::ConvertToString(const void* data, int64_t length, const SqlTypeMetadata& metadata) {
    if (data == nullptr || length == kNullCellLength) return std::string();
    return ToText(metadata.GetTDWType(), data, length);
}

}  // namespace Support
}  // namespace Simba
